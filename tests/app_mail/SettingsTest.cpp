#include "AppTestMain.h"
#include "FileBytes.h"
#include "LinkPasswords.h"
#include "MainWindowTestBase.h"
#include "SecretServiceSession.h"
#include "SettingsStore.h"
#include "Unit_Settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

// The settings kept between runs, as the main window loads and saves them.
class SettingsTest : public MainWindowTestBase
{
    Q_OBJECT

    static QStringList recipients(const TForm_Main &form)
    {
        QStringList out;
        for (int i = 0; i < form.Combo_Mail->count(); ++i)
            out << form.Combo_Mail->itemText(i);
        return out;
    }

    // Runs the settings dialog from its button and lets act() work on it.
    static void withSettingsDialog(TForm_Main &form, const std::function<void(TForm_Settings &)> &act)
    {
        QTimer::singleShot(0, &form, [act] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<TForm_Settings *>(w); dialog && dialog->isVisible())
                    act(*dialog);
            }
        });
        form.Button_SettingsClick();
    }

    std::unique_ptr<SecretServiceSession> m_secrets; // started once: libsecret keeps its bus

private slots:
    void init() { freshPlace(); }

    // The relay server is kept with the other settings; its password is kept
    // where the catalogue links' passwords are: in the desktop's Secret
    // Service, or, without one, in the settings file that only its owner reads.
    void relayServerAndItsPassword_data()
    {
        QTest::addColumn<bool>("secretService");
        QTest::newRow("no Secret Service") << false;
        QTest::newRow("Secret Service") << true;
    }
    void relayServerAndItsPassword()
    {
        QFETCH(bool, secretService);
        if (secretService && !m_secrets) {
            QString why;
            auto secrets = std::make_unique<SecretServiceSession>();
            QVERIFY2(secrets->start(&why), qPrintable(why));
            m_secrets = std::move(secrets);
        }
        LinkPasswords::setSecretServiceEnabled(secretService);
        const QString password = secretService ? QStringLiteral("in the keyring") : QStringLiteral("in the file");
        {
            auto form = showMain();
            QVERIFY(form);
            withSettingsDialog(*form, [&](TForm_Settings &dialog) {
                dialog.Edit_RelayHost->setText("smtp.example.net");
                dialog.Edit_RelayUser->setText("ann");
                dialog.Edit_RelayPassword->setText(password);
                dialog.Spin_RelayPort->setValue(2525);
                QTest::mouseClick(dialog.Button_OK, Qt::LeftButton);
            });
            QCOMPARE(form->Mail.RelayPassword, password);
            form->close();
        }
        const QString file = SettingsStore::defaultPath();
        QCOMPARE(QFileInfo(file).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(readAll(file).contains(password.toUtf8()), !secretService);
        SettingsStore key;
        QVERIFY(key.open());
        QCOMPARE(key.readText("RelayHost"), std::optional<QString>("smtp.example.net"));
        QCOMPARE(key.readInteger("RelayPort"), std::optional<qint32>(2525));
        QCOMPARE(key.readText("RelayEncryption"), std::optional<QString>("STARTTLS"));
        QCOMPARE(key.readText("RelayUser"), std::optional<QString>("ann"));
        QCOMPARE(LinkPasswords::lookup("smtp.example.net:2525", "ann", LinkPasswords::Kind::MailRelay),
                 std::optional<QString>(password));
        // Not the catalogue links' password of the same name.
        QCOMPARE(LinkPasswords::lookup("smtp.example.net:2525", "ann"), std::nullopt);

        // The next run finds it again when the dialog shows.
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->Mail.RelayHost, QStringLiteral("smtp.example.net"));
        QString shown;
        withSettingsDialog(*form, [&](TForm_Settings &dialog) {
            shown = dialog.Edit_RelayPassword->text();
            QTest::mouseClick(dialog.Button_Cancel, Qt::LeftButton);
        });
        QCOMPARE(shown, password);
    }

    void firstRunWritesAllNineValues()
    {
        {
            auto form = showMain();
            QVERIFY(form);
            QCOMPARE(form->Mail.DnsServer, QString::fromLatin1(DefaultDnsServer));
            QVERIFY(form->Mail.SenderName.isEmpty());
            QVERIFY(form->Mail.SenderMail.isEmpty());
            QCOMPARE(form->Combo_Mail->count(), 0);
            form->close();
        }
        SettingsStore key;
        QVERIFY(key.open());
        for (const char *name : {"Top", "Left", "Width", "Height"})
            QCOMPARE(key.valueType(name), std::optional(SettingsStore::Type::Integer));
        for (const char *name : {"DNS", "Name", "Mail", "Contacts", "Path"})
            QCOMPARE(key.valueType(name), std::optional(SettingsStore::Type::Text));
        QCOMPARE(key.readText("DNS"), std::optional<QString>(DefaultDnsServer));
        QCOMPARE(key.readText("Contacts"), std::optional<QString>(QString()));
    }

    void recipientsWithBlanksAndCommasSurviveARestart()
    {
        const QStringList kept = {"a friend@example.com", "b,c@example.com", "\"quoted\"@example.com",
                                  "plain@example.com"};
        {
            auto form = showMain();
            QVERIFY(form);
            form->Combo_Mail->addItems(kept);
            form->Mail = {"10.0.0.1:5353", "Ann, \"the\" Player", "ann@example.org"};
            form->close();
        }
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(recipients(*form), kept);
        QCOMPARE(form->Mail.DnsServer, QStringLiteral("10.0.0.1:5353"));
        QCOMPARE(form->Mail.SenderName, QStringLiteral("Ann, \"the\" Player"));
    }

    void storedValuesThatCannotBeUsed()
    {
        {
            SettingsStore key;
            key.open();
            key.writeText("Top", "12");     // text where a number belongs: skipped
            key.writeInteger("Width", 640); // ... and the values after it still load
            key.writeInteger("Height", 480);
            key.writeText("DNS", "");       // empty: the default is used
            key.writeText("Name", "Ann");
            QVERIFY(key.close());           // no "Contacts" at all
        }
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->size(), QSize(640, 480));
        QCOMPARE(form->Mail.DnsServer, QString::fromLatin1(DefaultDnsServer));
        QCOMPARE(form->Mail.SenderName, QStringLiteral("Ann"));
        QCOMPARE(form->Combo_Mail->count(), 0);
        form->close();
        SettingsStore key;
        QVERIFY(key.open());
        QCOMPARE(key.valueType("Top"), std::optional(SettingsStore::Type::Integer)); // written anew
        QCOMPARE(key.readText("DNS"), std::optional<QString>(DefaultDnsServer));
    }

    // The stored values of the wrong type are passed over one by one; the
    // values stored after them still load, and what is missing keeps the
    // window's own default.
    void eachStoredValueOfTheWrongTypeIsPassedOver()
    {
        QSize defaultSize;
        {
            auto form = showMain();
            QVERIFY(form);
            defaultSize = form->size();
            form->close();
        }
        const QByteArray stored = "{\"values\": ["
                                  "{\"name\": \"Top\", \"type\": \"text\", \"value\": \"100\"},"
                                  "{\"name\": \"Left\", \"type\": \"integer\", \"value\": 30},"
                                  "{\"name\": \"Width\", \"type\": \"integer\", \"value\": 1.5},"
                                  "{\"name\": \"Height\", \"type\": \"integer\", \"value\": 480},"
                                  "{\"name\": \"DNS\", \"type\": \"integer\", \"value\": 9},"
                                  "{\"name\": \"Name\", \"type\": \"text\", \"value\": \"Ann\"},"
                                  "{\"name\": \"Mail\", \"type\": \"text\", \"value\": \"ann@example.com\"},"
                                  "{\"name\": \"Contacts\", \"type\": \"text\", \"value\": \"\\\"b c\\\",d\"}"
                                  "]}";
        QVERIFY(writeFile(SettingsStore::defaultPath(), stored));
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->size(), QSize(defaultSize.width(), 480));
        QCOMPARE(form->Mail.DnsServer, QString::fromLatin1(DefaultDnsServer));
        QCOMPARE(form->Mail.SenderName, QStringLiteral("Ann"));
        QCOMPARE(form->Mail.SenderMail, QStringLiteral("ann@example.com"));
        QCOMPARE(recipients(*form), (QStringList{"b c", "d"}));
    }

    // How big the window was, as the user left it; where it stood is written
    // too (the window is centred at start).
    void theWindowsSizeSurvivesARestart()
    {
        {
            auto form = showMain();
            QVERIFY(form);
            form->move(-5, 40);
            form->resize(700, 500);
            QTRY_COMPARE(form->size(), QSize(700, 500));
            QTRY_COMPARE(form->frameGeometry().topLeft(), QPoint(-5, 40));
            form->close();
        }
        {
            SettingsStore key;
            QVERIFY(key.open());
            QCOMPARE(key.readInteger("Left"), std::optional<int>(-5));
            QCOMPARE(key.readInteger("Top"), std::optional<int>(40));
            QCOMPARE(key.readInteger("Width"), std::optional<int>(700));
            QCOMPARE(key.readInteger("Height"), std::optional<int>(500));
        }
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->size(), QSize(700, 500));
    }

    void theDialogChangesTheMailSettings()
    {
        {
            auto form = showMain();
            QVERIFY(form);
            form->Mail = {"1.2.3.4", "Ann", "ann@example.org"};
            withSettingsDialog(*form, [](TForm_Settings &dialog) {
                dialog.Edit_Name->setText("Changed");
                dialog.Button_Cancel->click();
            });
            QCOMPARE(form->Mail.SenderName, QStringLiteral("Ann"));
            withSettingsDialog(*form, [](TForm_Settings &dialog) {
                QCOMPARE(dialog.Edit_DNS->text(), QStringLiteral("1.2.3.4"));
                dialog.Edit_DNS->clear();
                dialog.Edit_Name->setText("  Bob  ");
                dialog.Button_OK->click();
            });
            QVERIFY(form->Mail.DnsServer.isEmpty());
            QCOMPARE(form->Mail.SenderName, QStringLiteral("  Bob  "));
            // Without a DNS server no mail can be sent for the rest of the run.
            form->G_TDblClick(); // nothing to play: the send stops at its first check
            form->Combo_Mail->setCurrentText("friend@example.com");
            form->Button_SendClick();
            QCOMPARE(m_dialogs.lastText(), QStringLiteral("No game loaded!"));
            form->close();
        }
        SettingsStore key;
        QVERIFY(key.open());
        QCOMPARE(key.readText("DNS"), std::optional<QString>(QString()));
        QCOMPARE(key.readText("Name"), std::optional<QString>("  Bob  "));
        auto form = showMain();
        QVERIFY(form);
        QCOMPARE(form->Mail.DnsServer, QString::fromLatin1(DefaultDnsServer));
    }

    void aDamagedStoreIsKeptAndTheUserIsTold()
    {
        const QString path = SettingsStore::defaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Cut short by a crash of some other writer: the recipients are in it.
        const QByteArray damaged = "{\"values\": [{\"name\": \"Contacts\", \"type\": \"text\", \"value\": \"ann@ex";
        QVERIFY(writeFile(path, damaged));
        {
            auto form = showMain();
            QVERIFY(form);
            QVERIFY(form->statusText(1).contains(QStringLiteral("damaged")));
            QVERIFY(form->statusText(1).contains(QStringLiteral("Jumbletop.conf.damaged")));
            QCOMPARE(form->Mail.DnsServer, QString::fromLatin1(DefaultDnsServer));
            QCOMPARE(form->Combo_Mail->count(), 0);
            form->Combo_Mail->addItem("bob@example.com");
            form->close();
        }
        QCOMPARE(readAll(path + ".damaged"), damaged);
        SettingsStore key;
        QVERIFY(key.open());
        QCOMPARE(key.readText("Contacts"), std::optional<QString>("bob@example.com"));

        // Said once: the next start finds a sound store and says nothing.
        auto form = showMain();
        QVERIFY(form);
        QVERIFY(form->statusText(1).isEmpty());
        QCOMPARE(recipients(*form), QStringList{"bob@example.com"});
    }

    // A fresh program finds the store damaged: whichever part of it opens the
    // store first sets it aside, and the window still tells the user, once.
    void aDamagedStoreFoundAtStartIsTold()
    {
        const QString path = SettingsStore::defaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray damaged = "{\"values\": [{\"name\": \"DNS\", \"type\": \"te";
        QVERIFY(writeFile(path, damaged));
        auto startAndReport = [] {
            QProcess child;
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start-and-report")});
            if (!child.waitForFinished(180000) || child.exitCode() != 0)
                return QStringLiteral("<the program did not start: %1>")
                    .arg(QString::fromLocal8Bit(child.readAllStandardError().right(2000)));
            return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(startAndReport(),
                 QStringLiteral("The settings were damaged; the defaults are used and the old file is kept as %1.")
                     .arg(path + ".damaged"));
        QCOMPARE(readAll(path + ".damaged"), damaged);
        QCOMPARE(startAndReport(), QString());
    }
};

namespace {

// A child of the test: the program's own start (the player's preparation
// before the application object, then the window), on whatever store the
// test left; prints the status bar's message line.
int startAndReport(int argc, char *argv[])
{
    FlashPlayer::prepareWebEngine();
    QApplication app(argc, argv);
    QTemporaryDir appDir;
    ScriptedDialogs dialogs;
    TForm_Main form(appDir.path() + QLatin1Char('/'), dialogs);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QTextStream(stdout) << form.statusText(1) << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--start-and-report") == 0)
        return startAndReport(argc, argv);
    TestEnvironment::Place place;
    int failures = 0;
    FlashPlayer::prepareWebEngine();
    {
        QApplication app(argc, argv);
        QTemporaryDir storage;
        FlashPlayer::setStorageDirectory(storage.path());
        installFontSubstitutes();
        {
            SettingsTest tc;
            QTEST_SET_MAIN_SOURCE_PATH
            failures = QTest::qExec(&tc, argc, argv);
        }
        FlashPlayer::releaseProfile();
    }
    return TestEnvironment::Place::exitCode(failures);
}
#include "SettingsTest.moc"
