#include "AppTestMain.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "FirebirdTestServer.h"
#include "LinkPasswords.h"
#include "MainWindowTestBase.h"
#include "ProcessTree.h"
#include "ServerCall.h"
#include "SettingsStore.h"
#include "SilentServerSetup.h"
#include "StallMeter.h"
#include "SwfMovie.h"
#include "TcpProxy.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QProcess>
#include <QStatusBar>
#include <QtTest>

#include <csignal>

using namespace CatalogueFixture;

using namespace SilentServerSetup;

// A shared catalogue whose server goes silent (a real Firebird server behind a
// proxy of the tests' own that stops forwarding without closing anything):
// every command that reaches the server is cut off in time, the window never
// stops answering, the catalogue is closed as a whole and told, and it opens
// again once the server answers.
class SilentServerTest : public MainWindowTestBase
{
    Q_OBJECT

    FirebirdTestServer m_server;
    std::unique_ptr<TcpProxy> m_proxy;
    QString m_catalogue;

    QString silentText() const
    {
        return QStringLiteral("The server 127.0.0.1 does not answer; the catalogue Club was closed.");
    }

private slots:
    void initTestCase()
    {
        const QString missing = FirebirdTestServer::missing();
        if (!missing.isEmpty())
            JUMBLETOP_SKIP_MISSING(missing);
        LinkPasswords::setSecretServiceEnabled(false);
        const QString why = startServer(m_server);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void init()
    {
        freshPlace();
        FlashPlayer::setRuffleDirectory(QString());
        static int serial = 0;
        m_catalogue = m_server.dataPath(QStringLiteral("Silent%1.GAME").arg(++serial));
        const QByteArray movie = SwfMovie::solidColour(Qt::blue, 24).toSwf();
        create(m_catalogue, {{1, "blue", 5, {}, movie}, {2, "red", 12, {}, movie}, {3, "green", 1, {}, movie}});
        QString why;
        m_proxy = shareBehindProxy(m_server, m_catalogue, &why);
        QVERIFY2(m_proxy, qPrintable(why));
        QString out, err;
        QTextStream o(&out), e(&err);
        const int code = runCatalogTool({"link", "Club",
                                         QStringLiteral("127.0.0.1/%1:%2").arg(m_proxy->port()).arg(m_catalogue),
                                         "--user", kPlayer, "--dir", m_appDir->path()},
                                        o, e, [](const QString &) { return std::optional<QString>(kPlayerPassword); });
        e.flush();
        QVERIFY2(code == 0, qPrintable(err));
        create(appPath("Local.GAME"), {{1, "local", 0, {}, movie}});
        SettingsStore key;
        key.open();
        key.writeInteger(QStringLiteral("ServerTimeout"), kTimeoutSeconds);
        key.close();
    }

    void cleanup() { m_proxy.reset(); }

    void eachCommandWhileTheServerIsSilent_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *command : {"open", "play", "F2", "rename", "delete", "F5", "add", "automatic thumbnail"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    void eachCommandWhileTheServerIsSilent()
    {
        QFETCH(QString, command);
        auto form = showMain();
        QVERIFY(form);
        // The window sets up the games' page after its first paint, the first
        // time with WebEngine's own start-up: that is no call to the server,
        // and would be measured with the command's.
        QVERIFY(QTest::qWaitFor([] { return FlashPlayer::isPrepared(); }, 30000));
        QCOMPARE(ServerCall::timeoutSeconds(), kTimeoutSeconds);
        if (command != "open") {
            select(*form, "Club");
            QVERIFY2(form->C_Fla.Active(), qPrintable(m_dialogs.texts().join('|')));
            QVERIFY(form->C_Fla.Locate("FLA_ID", "1"));
        }
        const QString movie = appPath("new.swf");
        {
            QFile file(movie);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SwfMovie::solidColour(Qt::red, 24).toSwf());
        }
        m_dialogs.inputAnswers.enqueue(QStringLiteral("renamed"));
        m_dialogs.confirmAnswers.enqueue(true);
        m_dialogs.filesAnswers.enqueue({movie});
        m_proxy->setMode(TcpProxy::Mode::Silent);
        const qsizetype boxesBefore = m_dialogs.shown.size();

        StallMeter meter;
        // F2 first reads the screen into a thumbnail, on the window's thread,
        // before anything reaches the server; the meter counts from the call.
        if (command == "F2")
            meter.countFrom([] { return ServerCall::windowCalls() > 0; });
        QElapsedTimer clock;
        clock.start();
        bool waitingShown = false;
        connect(ServerCall::notifier(), &ServerCall::Notifier::waiting, form.get(),
                [&](const QString &, bool waiting) { waitingShown = waitingShown || waiting; });
        // From the event loop, as the user's command would run.
        QTimer::singleShot(0, form.get(), [&, command] {
            TForm_Main &f = *form;
            if (command == "open") {
                select(f, "Club");
            } else if (command == "play") {
                f.G_TDblClick();
            } else if (command == "F2") {
                f.PageControl->setCurrentIndex(1);
                QTest::keyClick(&f, Qt::Key_F2);
            } else if (command == "rename") {
                f.Menu_RenameClick();
            } else if (command == "delete") {
                f.Menu_DeleteGameClick();
            } else if (command == "F5") {
                f.refreshSharedCatalogue();
            } else if (command == "add") {
                f.Addaflashgame1Click();
            } else {
                f.MakeThumbnail(1);
            }
        });
        const QString expected = command == "open"
                                     ? QStringLiteral("The server 127.0.0.1 does not answer")
                                     : silentText();
        QTRY_VERIFY_WITH_TIMEOUT(m_dialogs.texts().mid(boxesBefore).contains(expected), 15000);
        const qint64 told = clock.elapsed();
        QVERIFY2(told < 15000, qPrintable(QString::number(told)));
        QVERIFY2(told >= kTimeoutSeconds * 1000 - 500, qPrintable(QString::number(told)));
        // Once: no second box for the same silence.
        QTest::qWait(200);
        QCOMPARE(m_dialogs.texts().mid(boxesBefore).count(expected), 1);
        QVERIFY2(meter.largestStallMs() < kMaxHoldMs, qPrintable(QStringLiteral("the event loop stalled %1 ms (gap %4 ms), %2 ms "
                                                                         "after the command began (told after %3 ms)")
                                                             .arg(meter.largestStallMs())
                                                             .arg(meter.largestStallAt())
                                                             .arg(told)
                                                             .arg(meter.largestGapMs())));
        if (command != "add" && command != "automatic thumbnail")
            QVERIFY(waitingShown);

        // The catalogue is closed as a whole; the rest goes on.
        QVERIFY(!form->C_Fla.Active());
        QVERIFY(!form->Connection.Connected());
        // A failed opening leaves the entry chosen, as any failed opening does.
        QCOMPARE(form->Combo_Database->currentText(), command == "open" ? QStringLiteral("Club") : QString());
        QTRY_COMPARE_WITH_TIMEOUT(ServerCall::running(), 0, 5000);
        select(*form, "Local");
        QVERIFY(form->C_Fla.Active());

        // Choosing it again, once the server answers, attaches anew.
        m_proxy->setMode(TcpProxy::Mode::Pass);
        select(*form, "Club");
        QVERIFY2(form->C_Fla.Active(), qPrintable(m_dialogs.texts().join('|')));
        // Nothing that was cut off reached the file, and nothing was reported done.
        QCOMPARE(form->C_Fla.RecordCount(), 3);
        QVERIFY(form->C_Fla.Locate("FLA_ID", "1"));
        QCOMPARE(form->C_Fla.FieldByName("FLA_NAME").AsString(), QStringLiteral("blue"));
        QVERIFY(!m_dialogs.texts().join('|').contains("Game inserted in database"));
    }

    // Closing the window while a call hangs on the silent server ends the
    // command at once, with the settings written.
    void closingWhileACallHangs()
    {
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Club");
        QVERIFY(form->C_Fla.Active());
        m_proxy->setMode(TcpProxy::Mode::Silent);
        const QString settings = SettingsStore::defaultPath();
        QFile::remove(settings);
        QElapsedTimer clock;
        clock.start();
        qint64 closedAt = -1, returnedAt = -1;
        bool hanging = false;
        // Both from the event loop: the close comes while the play's counter hangs.
        QTimer::singleShot(0, form.get(), [&] {
            form->G_TDblClick();
            returnedAt = clock.elapsed();
        });
        QTimer::singleShot(1000, form.get(), [&] {
            hanging = ServerCall::windowCalls() > 0;
            closedAt = clock.elapsed();
            form->close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(returnedAt >= 0 && closedAt >= 0, 15000);
        QVERIFY(hanging);
        QVERIFY2(returnedAt - closedAt < 5000, qPrintable(QString::number(returnedAt - closedAt)));
        QVERIFY(QFileInfo::exists(settings));
        QTest::qWait(200);
        QVERIFY(!m_dialogs.texts().contains(silentText()));
        QTRY_COMPARE_WITH_TIMEOUT(ServerCall::running(), 0, 5000);
    }

    // The real program, ended by SIGTERM (a desktop's logout) while its
    // opening of the shared catalogue hangs on the silent server, well before
    // the deadline: it ends within 5 s, as its close box ends it (settings
    // written), with no box in the way, and leaves no process behind.
    void aSignalWhileACallHangsEndsTheRealProgram()
    {
        // Nothing is cut off by the deadline while the signal comes.
        SettingsStore key;
        QVERIFY(key.open());
        key.writeInteger(QStringLiteral("ServerTimeout"), 120);
        key.close();
        // A copy of the program in the test's program directory, which holds
        // the catalogues (the link "Club" and the local one) and so is its own.
        const QString exe = appPath(QStringLiteral("jumbletop"));
        QVERIFY(QFile::copy(QStringLiteral(JUMBLETOP_EXE), exe));
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", qEnvironmentVariable("XDG_CONFIG_HOME"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        // The login's password is in the settings store, as on a desktop without a Secret Service.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(exe, {});
        QVERIFY(program.waitForStarted(30000));
        const auto cleanUp = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(10000);
            }
        });
        const auto xdotool = [](const QStringList &arguments) {
            QProcess tool;
            tool.start("xdotool", arguments);
            tool.waitForFinished(20000);
            return QString::fromLatin1(tool.readAllStandardOutput()).trimmed().section('\n', 0, 0);
        };
        const auto window = [&] {
            return xdotool({"search", "--all", "--pid", QString::number(program.processId()), "--name",
                            "^Jumbletop 1.01$"});
        };
        QVERIFY2(QTest::qWaitFor([&] { return !window().isEmpty(); }, 60000), "the window did not show");

        m_proxy->setMode(TcpProxy::Mode::Silent);
        // The wheel over the catalogue box chooses its first entry, "Club", as
        // a click in its list would; tried again while the window settles.
        for (int tries = 0; tries < 8 && m_proxy->connections() == 0; ++tries) {
            xdotool({"mousemove", "--window", window(), "40", "10", "click", "1"}); // the "Select a game" page
            QTest::qWait(300);
            xdotool({"mousemove", "--window", window(), "300", "36", "click", "5"});
            if (QTest::qWaitFor([&] { return m_proxy->connections() > 0; }, 3000))
                break;
        }
        QVERIFY2(m_proxy->connections() > 0, "the program did not reach for the server");
        // The opening hangs in the silent connection.
        QTest::qWait(1000);
        QCOMPARE(program.state(), QProcess::Running);
        const QList<qint64> helpers = ProcessTree::descendants(program.processId());

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY2(program.waitForFinished(5000), "the program did not end within 5 s");
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        for (const qint64 helper : helpers)
            QTRY_VERIFY2_WITH_TIMEOUT(!ProcessTree::isRunning(helper), qPrintable(QString::number(helper)), 5000);
        // FormClose ran: the settings are written, the program's directory among them.
        SettingsStore written;
        QVERIFY(written.open());
        QCOMPARE(written.readText(QStringLiteral("Path")).value_or(QString()), m_appDir->path() + QLatin1Char('/'));
        QVERIFY(written.readInteger(QStringLiteral("Width")).has_value());
    }

    void theTimeoutIsTenSecondsUnlessSet()
    {
        QFile::remove(SettingsStore::defaultPath());
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(ServerCall::timeoutSeconds(), 10);
    }

    void cleanupTestCase() { m_server.stop(); }
};

JUMBLETOP_APP_TEST_MAIN(SilentServerTest)
#include "SilentServerTest.moc"
