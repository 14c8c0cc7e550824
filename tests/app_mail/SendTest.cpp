// GMime's headers use names that Qt's keywords would rewrite: include it first.
#include <gmime/gmime.h>

#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FakeDnsServer.h"
#include "FakeSmtpServer.h"
#include "FileBytes.h"
#include "MainWindowTestBase.h"
#include "MimeReading.h"
#include "SwfMovie.h"

#include <QComboBox>
#include <QPushButton>
#include <QUrlQuery>
#include <QDir>
#include <QListView>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

using namespace CatalogueFixture;

namespace {

// The tick count the window reads; the tests move it.
quint32 g_tick = 0;
// The form's TickCount is pointed at this function in readyToSend, so setting g_tick chooses the
// "now" that the pause check and LastMailTick see.
quint32 testTick() { return g_tick; }

const QString kSent = QStringLiteral("Mail sent.");
const QString kError = QStringLiteral("Error sending email. Plaase verify your internet connection");

// The attachments of a delivered message by file name, in their order.
QList<std::pair<QString, QByteArray>> attachmentsOf(const QByteArray &message)
{
    // GMime must be initialised before parsing; calling it on each use lets any test call this
    // helper first.
    g_mime_init();
    QList<std::pair<QString, QByteArray>> out;
    GPtr<GMimeMessage> parsed = parse(message);
    if (!parsed)
        return out;
    GMimeObject *body = g_mime_message_get_mime_part(parsed.get());
    // Attachments sit in a multipart top-level body; a single-part or unparsable message gives an
    // empty list, which the callers' size checks then reject.
    if (!GMIME_IS_MULTIPART(body))
        return out;
    GMimeMultipart *multipart = GMIME_MULTIPART(body);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject *part = g_mime_multipart_get_part(multipart, i);
        // Only leaf parts directly under the top multipart count; nested multiparts are skipped,
        // and parts without a file name, such as the text body, are dropped at the next check.
        if (!GMIME_IS_PART(part))
            continue;
        if (const char *name = g_mime_part_get_filename(GMIME_PART(part)))
            out.append({QString::fromUtf8(name), decodedContent(part)});
    }
    return out;
}

} // namespace

// Each test drives TForm_Main through its Send button against a fake DNS server that answers MX
// with loopback and a fake SMTP server, then reads back the boxes recorded in m_dialogs, the
// form's state and what the fakes received.
class SendTest : public MainWindowTestBase
{
    Q_OBJECT

    std::unique_ptr<FakeDnsServer> m_dns;
    // Both servers are recreated in init, so recorded queries, connections, messages and scripted
    // replies never leak between tests.
    std::unique_ptr<FakeSmtpServer> m_smtp;

    // A window with a game playing and the mail settings filled in, mailing
    // through the fake DNS server to the fake exchanger on loopback.
    std::unique_ptr<TForm_Main> readyToSend(const QList<Game> &games = {{1, "game", 1, {}, SwfMovie::solidColour(Qt::red, 2).toSwf()}})
    {
        // The game must be started before sending, so Flash.swf exists on disk and the "No game
        // loaded!" check passes.
        create(appPath("Arcade.GAME"), games);
        auto form = showMain();
        if (!form)
            return nullptr;
        select(*form, "Arcade");
        form->G_TDblClick();
        form->TickCount = &testTick;
        form->Mail = {m_dns->serverText(), QStringLiteral("Ann Player"), QStringLiteral("ann@example.org")};
        form->MailOptions.smtpPort = m_smtp->port();
        form->MailOptions.dnsTimeoutMs = 3000;
        return form;
    }

    // No waiting here: the checks that refuse a send act during the click, so tests can inspect
    // boxes and state right after it.
    void send(TForm_Main &form, const QString &recipient)
    {
        form.Combo_Mail->setCurrentText(recipient);
        form.Button_SendClick();
    }

    // Sends and waits until the end handler has run.
    void sendAndWait(TForm_Main &form, const QString &recipient)
    {
        send(form, recipient);
        // The flag must already be set when the click returns; otherwise the wait below would pass
        // at once without the mail having finished.
        QVERIFY(form.MailInProgress);
        QTRY_VERIFY_WITH_TIMEOUT(!form.MailInProgress, 20000);
    }

private slots:
    void init()
    {
        // init runs before every test function and every data row, so each test starts with a
        // fresh place, the clock at 1000000 and new fake servers with empty queries, messages and
        // replies.
        freshPlace();
        g_tick = 1000000;
        m_dns = std::make_unique<FakeDnsServer>();
        QVERIFY(m_dns->listen());
        // One exchanger of preference 10 on loopback, where m_smtp listens.
        m_dns->mx = {{10, "127.0.0.1"}};
        m_smtp = std::make_unique<FakeSmtpServer>();
        // Port 0 lets the system pick a free port, read back later through port().
        QVERIFY(m_smtp->listen(QHostAddress::LocalHost, 0));
    }

    // boxAfter is the combo text after the click: the "no game" row keeps its capitals, while
    // later rows are already lowered, so the game check runs before the recipient is lowered and
    // the settings and address checks run after.
    void theChecksStopTheCommandInOrder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("boxAfter");
        QTest::newRow("no game") << "no game" << "Friend@Example.COM" << "No game loaded!"
                                 << "Friend@Example.COM";
        QTest::newRow("empty setting") << "no name" << "Friend@Example.COM"
                                       << "Please fill all fields from Settings window."
                                       << "friend@example.com";
        QTest::newRow("line break in the name")
            << "name with line break" << "friend@example.com"
            << "Please fill all fields from Settings window." << "friend@example.com";
        QTest::newRow("five characters") << "" << "a@b.c" << "Invalid mail address" << "a@b.c";
        QTest::newRow("line break in the recipient")
            << "" << "friend@example.com\r\nRCPT TO:<x@y.z>" << "Invalid mail address"
            << "friend@example.com\r\nrcpt to:<x@y.z>";
        // Only ASCII A to Z are lowered: "ÄB@C" becomes "Äb@c", keeping the Ä.
        QTest::newRow("only A to Z are lowered") << "" << "ÄB@C" << "Invalid mail address" << "Äb@c";
    }
    void theChecksStopTheCommandInOrder()
    {
        QFETCH(QString, setup);
        QFETCH(QString, recipient);
        QFETCH(QString, box);
        QFETCH(QString, boxAfter);
        auto form = readyToSend();
        QVERIFY(form);
        // Settings are emptied as well, so the game box showing alone proves the game check runs
        // before the settings check.
        if (setup == "no game") {
            delete form->FlashPlayer;
            form->Mail = {};
        } else if (setup == "no name") {
            form->Mail.SenderName.clear();
        } else if (setup == "name with line break") {
            form->Mail.SenderName = QStringLiteral("Ann\r\nBcc: everyone@example.net");
        }
        send(*form, recipient);
        // Each stop shows exactly one box, starts no worker, makes no DNS query and writes no
        // screenshot, so every check runs before any file is written.
        QCOMPARE(m_dialogs.texts(), QStringList{box});
        QCOMPARE(form->Combo_Mail->currentText(), boxAfter);
        QVERIFY(!form->MailInProgress);
        QVERIFY(!form->Relay);
        QVERIFY(m_dns->queries.isEmpty());
        QVERIFY(!QFile::exists(appPath("Flash.jpg")));
    }

    void blockedRecipientsAreIgnoredSilently_data()
    {
        QTest::addColumn<QString>("recipient");
        // A domain row and a personal-name row, both in mixed or lower case, are matched after
        // lowering.
        QTest::newRow("maker's domain") << "Sales@BrindleWood.example";
        QTest::newRow("personal name") << "tudor.brindle@example.org";
    }
    void blockedRecipientsAreIgnoredSilently()
    {
        QFETCH(QString, recipient);
        auto form = readyToSend();
        QVERIFY(form);
        send(*form, recipient);
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(!form->MailInProgress);
        // A blocked address is not added to the combo's history either.
        QCOMPARE(form->Combo_Mail->count(), 0);
        QVERIFY(!QFile::exists(appPath("Flash.jpg")));
    }

    void deliversWithTheChosenAttachments_data()
    {
        QTest::addColumn<bool>("withGame");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("screenshot") << false << QStringList{"Flash.jpg"};
        QTest::newRow("game and screenshot") << true << QStringList{"Flash.jpg", "Flash.swf"};
    }
    void deliversWithTheChosenAttachments()
    {
        QFETCH(bool, withGame);
        QFETCH(QStringList, files);
        auto form = readyToSend();
        QVERIFY(form);
        (withGame ? form->Radio_Game : form->Radio_Screenshot)->setChecked(true);
        g_tick = 4000; // a run that started soon after the computer: no pause before its first mail
        sendAndWait(*form, "Friend@Example.com");
        QCOMPARE(m_dialogs.texts(), QStringList{kSent});
        QCOMPARE(form->LastMailTick, 4000u);
        QCOMPARE(form->statusText(1), QStringLiteral("Mail sent. Wait two minutes before sending another one."));
        QCOMPARE(m_dns->queries.size(), 1);
        QCOMPARE(m_dns->queries.constFirst().name, QByteArray("example.com"));
        QCOMPARE(m_smtp->messages.size(), 1);
        const QByteArray message = m_smtp->messages.constFirst();
        QStringList attached;
        for (const QString &name : {QStringLiteral("Flash.jpg"), QStringLiteral("Flash.swf")}) {
            // A MIME filename parameter may be written with or without quotes, so both spellings
            // are accepted.
            if (message.contains("filename=" + name.toLatin1()) || message.contains("filename=\"" + name.toLatin1()))
                attached << name;
        }
        QCOMPARE(attached, files);
        if (withGame)
            QVERIFY(message.indexOf("Flash.jpg") < message.indexOf("Flash.swf"));
        QVERIFY(m_smtp->connections.constFirst().received.contains("RCPT TO:<friend@example.com>"));
        QVERIFY(message.contains("Subject: Jumbletop"));
        QVERIFY(message.contains("Hello,"));
        QVERIFY(message.contains("Ann Player (ann@example.org) sent you this mail using \"Jumbletop\" program."));
        QCOMPARE(form->Combo_Mail->count(), 1);
        // The recipient is stored once, lowered.
        QCOMPARE(form->Combo_Mail->itemText(0), QStringLiteral("friend@example.com"));
    }

    void attachmentsAreFoundWithoutRegardToCase()
    {
        // Working files an earlier run left in other letters: the writers
        // write into them, and the mail must find them the same way.
        QVERIFY(writeFile(appPath("flash.jpg"), "an old picture"));
        QVERIFY(writeFile(appPath("FLASH.SWF"), "an old movie"));
        const QByteArray movie = SwfMovie::solidColour(Qt::red, 2).toSwf();
        auto form = readyToSend({{1, "game", 1, {}, movie}});
        QVERIFY(form);
        sendAndWait(*form, "friend@example.com");
        QCOMPARE(m_dialogs.texts(), QStringList{kSent});
        QCOMPARE(m_smtp->messages.size(), 1);
        // Attachment names keep the "Flash" spelling though the files on disk are lower and upper
        // case.
        const auto attached = attachmentsOf(m_smtp->messages.constFirst());
        QCOMPARE(attached.size(), 2);
        QCOMPARE(attached[0].first, QStringLiteral("Flash.jpg"));
        QVERIFY(attached[0].second.startsWith("\xff\xd8"));
        // The screenshot was written into the existing flash.jpg, replacing the old text, and that
        // is what was mailed.
        QCOMPARE(attached[0].second, readAll(appPath("flash.jpg")));
        QCOMPARE(attached[1].first, QStringLiteral("Flash.swf"));
        QCOMPARE(attached[1].second, movie);
        // No file in new letters was created: only the two old names remain.
        QCOMPARE(QDir(m_appDir->path()).entryList({"flash*"}, QDir::Files, QDir::Name),
                 (QStringList{"FLASH.SWF", "flash.jpg"}));
    }

    void theGameOnScreenWhenSendWasClickedIsMailed()
    {
        const QByteArray red = SwfMovie::solidColour(Qt::red, 2).toSwf();
        const QByteArray blue = SwfMovie::solidColour(Qt::blue, 2).toSwf();
        auto form = readyToSend({{1, "red", 5, {}, red}, {2, "blue", 1, {}, blue}});
        QVERIFY(form);
        QCOMPARE(readAll(appPath("Flash.swf")), red);
        // Hold keeps the DNS answer back until answerHeld is called.
        m_dns->mode = FakeDnsServer::Mode::Hold;
        send(*form, "friend@example.com");
        QVERIFY(form->MailInProgress);
        // Waiting for the query ensures the game switch below happens while the lookup is pending.
        QTRY_COMPARE_WITH_TIMEOUT(m_dns->queries.size(), 1, 20000);

        // While the exchanger is looked up, the user starts the other game.
        form->PageControl->setCurrentIndex(0);
        form->G_C->setCurrentIndex(form->G_C->model()->index(1, 0));
        form->G_TDblClick();
        QCOMPARE(readAll(appPath("Flash.swf")), blue);

        m_dns->answerHeld();
        QTRY_VERIFY_WITH_TIMEOUT(!form->MailInProgress, 20000);
        QCOMPARE(m_dialogs.texts(), QStringList{kSent});
        QCOMPARE(m_smtp->messages.size(), 1);
        const auto attached = attachmentsOf(m_smtp->messages.constFirst());
        QCOMPARE(attached.size(), 2);
        QCOMPARE(attached[1].first, QStringLiteral("Flash.swf"));
        // The mailed movie is still red while the disk holds blue, so the movie was taken when
        // Send was clicked, before the lookup.
        QCOMPARE(attached[1].second, red);
    }

    void theTwoMinutePause_data()
    {
        QTest::addColumn<quint32>("delivered");
        QTest::addColumn<quint32>("now");
        QTest::addColumn<QString>("status"); // empty: the send goes ahead
        // Remaining wait is 120 s minus elapsed: 30000 ms elapsed leaves 90 s.
        QTest::newRow("30 s later") << 1000000u << 1030000u << "Wait 90 seconds before sending another mail.";
        // 119500 ms elapsed leaves 500 ms, shown rounded down as 0 seconds, and the send is still
        // refused.
        QTest::newRow("119.5 s later") << 1000000u << 1119500u << "Wait 0 seconds before sending another mail.";
        QTest::newRow("120 s later") << 1000000u << 1120000u << "";
        // Unsigned subtraction crosses the wrap: 0x00001000 − 0xFFFFF000 = 0x2000 = 8192 ms, so
        // 120 − 8.192 leaves 111.8 s, shown as 111.
        QTest::newRow("across the wrap") << 0xFFFFF000u << 0x00001000u
                                         << "Wait 111 seconds before sending another mail.";
    }
    void theTwoMinutePause()
    {
        QFETCH(quint32, delivered);
        QFETCH(quint32, now);
        QFETCH(QString, status);
        auto form = readyToSend();
        QVERIFY(form);
        g_tick = delivered;
        sendAndWait(*form, "friend@example.com");
        QCOMPARE(form->LastMailTick, delivered);
        // Cleared so the refused branch can check that no box was shown.
        m_dialogs.shown.clear();
        g_tick = now;
        send(*form, "friend@example.com");
        if (status.isEmpty()) {
            QVERIFY(form->MailInProgress);
            QTRY_VERIFY_WITH_TIMEOUT(!form->MailInProgress, 20000);
            QCOMPARE(m_smtp->messages.size(), 2);
        } else {
            QCOMPARE(form->statusText(1), status);
            QVERIFY(!form->MailInProgress);
            QVERIFY(m_dialogs.shown.isEmpty());
            QCOMPARE(m_smtp->messages.size(), 1);
        }
    }

    void aFailedMailStartsNoPauseAndIsStillRemembered()
    {
        auto form = readyToSend();
        QVERIFY(form);
        // Replies are keyed by command; RCPT is answered with a permanent rejection.
        m_smtp->replies.insert("RCPT", "550 5.1.1 No such user\r\n");
        sendAndWait(*form, "nobody@example.com");
        // The Windows program's sentence, then the real reason.
        QCOMPARE(m_dialogs.texts(), QStringList{kError + "\r\r127.0.0.1: 5.1.1 No such user"});
        QCOMPARE(m_dialogs.lastChoice, QStringLiteral("Open in my mail program"));
        // A failed mail leaves LastMailTick at 0, so no pause starts.
        QCOMPARE(form->LastMailTick, 0u);
        QCOMPARE(form->statusText(1), QStringLiteral("Could not send mail. Error:5.1.1 No such user"));
        // The address is remembered even though the mail failed.
        QCOMPARE(form->Combo_Mail->count(), 1);

        // Right away again, and to the same address in other letters: no pause,
        // and the list does not grow.
        m_smtp->replies.clear();
        m_dialogs.shown.clear();
        sendAndWait(*form, "NoBody@Example.com");
        QCOMPARE(m_dialogs.texts(), QStringList{kSent});
        QCOMPARE(form->Combo_Mail->count(), 1);
        // g_tick is still 1000000, the delivery tick, so elapsed is 0 and the full 120 seconds
        // remain.
        send(*form, "other@example.com"); // the delivered mail opened the pause
        QCOMPARE(form->statusText(1), QStringLiteral("Wait 120 seconds before sending another mail."));
        // A send refused by the pause does not add its address.
        QCOMPARE(form->Combo_Mail->count(), 1);
    }

    // A relay server that takes the connection and never answers: the bottom
    // bar offers Cancel instead of Send while the mail is on its way, and the
    // box names what happened.
    void aSilentRelayServer_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("box");
        QTest::newRow("Cancel in the bottom bar") << true << "Sending cancelled.";
        QTest::newRow("the time limit")
            << false << kError + "\r\r127.0.0.1: Timed out: the mail was not sent within 2 seconds";
    }
    void aSilentRelayServer()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, box);
        auto form = readyToSend();
        QVERIFY(form);
        FakeSmtpServer silent;
        // With no greeting the server never speaks, so the client waits forever for the first
        // line.
        silent.greeting.clear();
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        form->Mail.RelayHost = QStringLiteral("127.0.0.1");
        form->Mail.RelayPort = silent.port();
        // The limit is in seconds: 600 keeps the Cancel row from timing out, 2 makes the other row
        // end by time.
        form->Mail.SendTimeLimit = cancel ? 600 : 2;
        QVERIFY(form->Button_Send->isVisible());
        QVERIFY(!form->Button_CancelMail->isVisible());

        send(*form, "friend@example.com");
        QVERIFY(form->MailInProgress);
        QVERIFY(!form->Button_Send->isVisible());
        QVERIFY(form->Button_CancelMail->isVisible());
        // Cancel takes exactly the Send button's place in the bottom bar.
        QCOMPARE(form->Button_CancelMail->geometry(), form->Button_Send->geometry());
        // Cancelling only after the connection is accepted ensures the worker is blocked on the
        // silent server.
        QTRY_COMPARE_WITH_TIMEOUT(silent.connections.size(), 1, 20000);
        if (cancel)
            QTest::mouseClick(form->Button_CancelMail, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->MailInProgress, 60000);

        QCOMPARE(m_dialogs.texts(), QStringList{box});
        QVERIFY(m_dns->queries.isEmpty()); // the relay server stands in for the exchangers
        // No command was sent, since the client waits for the greeting first.
        QCOMPARE(silent.connections[0].received, QByteArray());
        QCOMPARE(form->LastMailTick, 0u);
        QVERIFY(form->Button_Send->isVisible());
        QVERIFY(!form->Button_CancelMail->isVisible());
    }

    // The second choice of the failure box: the desktop's mail program, found
    // by xdg-email as the desktop's handler of mailto, here a stand-in that
    // writes down what it was given.
    void openInMyMailProgram()
    {
        QTemporaryDir desktop;
        QVERIFY(desktop.isValid());
        const QString args = desktop.filePath("args");
        QVERIFY(QDir().mkpath(desktop.filePath("data/applications")));
        // The script writes to a temporary file and then renames it, so the test never sees a
        // half-written args file.
        QVERIFY(writeFile(desktop.filePath("stand-in-mail"),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + args.toUtf8() + "\"\n"));
        QVERIFY(QFile::setPermissions(desktop.filePath("stand-in-mail"), QFile::ReadOwner | QFile::ExeOwner));
        // The desktop entry claims mailto and passes the URL as one argument through %u.
        QVERIFY(writeFile(desktop.filePath("data/applications/stand-in-mail.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Stand-in mail\nExec="
                              + desktop.filePath("stand-in-mail").toUtf8()
                              + " %u\nMimeType=x-scheme-handler/mailto;\n"));
        auto form = readyToSend();
        QVERIFY(form);
        // mimeapps.list in the config home makes that entry the default mailto handler.
        QVERIFY(writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
                          "[Default Applications]\nx-scheme-handler/mailto=stand-in-mail.desktop\n"));
        // No desktop of a known kind and no MAILER: xdg-email asks the mailto handler.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", desktop.filePath("data").toUtf8());
        for (const char *name : {"XDG_CURRENT_DESKTOP", "MAILER", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
            qunsetenv(name);
        // Only XDG_DATA_HOME is put back when the test ends.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });

        m_smtp->replies.insert("RCPT", "550 5.1.1 No such user\r\n");
        // True answers the failure box with its mail-program choice.
        m_dialogs.choiceAnswers.enqueue(true);
        sendAndWait(*form, "friend@example.com");
        QCOMPARE(m_dialogs.texts(), QStringList{kError + "\r\r127.0.0.1: 5.1.1 No such user"});

        // The mail program runs apart from the test, so the file is polled for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(args), 30000);
        QFile recorded(args);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().split('\n');
        QVERIFY2(lines.size() >= 1 && lines[0].startsWith("mailto:"), lines.join(" | ").constData());
        const QUrl url(QString::fromUtf8(lines[0]));
        QCOMPARE(url.path(), QStringLiteral("friend@example.com"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Jumbletop"));
        const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
        QVERIFY2(body.startsWith("Hello,\r\n\r\nAnn Player (ann@example.org) sent you this mail"), qPrintable(body));
        // Attachments are passed as canonical paths, screenshot first, then movie.
        QCOMPARE(query.allQueryItemValues("attach", QUrl::FullyDecoded),
                 (QStringList{QFileInfo(appPath("Flash.jpg")).canonicalFilePath(),
                              QFileInfo(appPath("Flash.swf")).canonicalFilePath()}));
    }

    void oneMailAtATime()
    {
        auto form = readyToSend();
        QVERIFY(form);
        // Silent mode never answers, keeping the worker blocked in the lookup.
        m_dns->mode = FakeDnsServer::Mode::Silent; // the worker waits on the DNS server
        send(*form, "friend@example.com");
        QVERIFY(form->MailInProgress);
        send(*form, "second@example.com");
        // The second click is refused with a box and its address is not added to the history.
        QCOMPARE(m_dialogs.texts(), QStringList{"Sending mail. Please wait."});
        QCOMPARE(form->Combo_Mail->count(), 1);
        // Closing the window while the worker waits ends the worker, quietly.
        QPointer<TRelay> relay = form->Relay;
        QVERIFY(relay);
        form->close();
        // Closing the window stops the worker before close returns.
        QVERIFY(!relay->isRunning());
        form.reset();
        // Destroying the form destroys the worker too, so the QPointer becomes null.
        QVERIFY(!relay);
        // Waiting lets any late signal arrive; the count shows no further box was shown.
        QTest::qWait(200);
        QCOMPARE(m_dialogs.shown.size(), 1);
    }
};

JUMBLETOP_APP_TEST_MAIN(SendTest)
#include "SendTest.moc"
