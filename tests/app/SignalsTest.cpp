#include "CatalogueFixture.h"
#include "FakeDnsServer.h"
#include "FileBytes.h"
#include "FileLocks.h"
#include "InstalledProgram.h"
#include "ProcessTree.h"
#include "SwfMovie.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace CatalogueFixture;
using InstalledProgram::xdotool;

// The installed program, ended from outside as a desktop or a terminal ends
// it: it must close as its close box closes it (settings written, mail worker
// stopped, catalogue detached), soon, with exit status 0, and leave none of
// WebEngine's helper processes behind.
class SignalsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;

    QString programDir() const { return m_home->filePath("program"); }
    QString settingsPath() const { return m_home->filePath("config/Brindlewood/Jumbletop.conf"); }

    // A copy of the program, so that its directory (where it keeps its
    // catalogues and working files) is one of the test's own.
    bool start(bool ownProcessGroup)
    {
        const QString exe = QDir(programDir()).filePath("jumbletop");
        if (!QFile::exists(exe) && !QFile::copy(QStringLiteral(JUMBLETOP_EXE), exe))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home->filePath("config"));
        env.insert("XDG_DATA_HOME", m_home->filePath("data"));
        env.insert("XDG_CACHE_HOME", m_home->filePath("cache"));
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(env);
        m_program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program->setStandardOutputFile(QProcess::nullDevice());
        if (ownProcessGroup) // as a shell starts a command in the foreground
            m_program->setChildProcessModifier([] { ::setpgid(0, 0); });
        m_program->start(exe, {});
        if (!m_program->waitForStarted(30000))
            return false;
        // The window is up, and the program listens for the signals.
        return QTest::qWaitFor([this] { return catchesEndSignals() && !windowId().isEmpty(); }, 60000);
    }

    bool catchesEndSignals() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_program->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:")) {
                const quint64 caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
                const quint64 wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
                return (caught & wanted) == wanted;
            }
        }
        return false;
    }

    QString windowId() const
    {
        // Both must hold (xdotool's default is either): other programs' main
        // windows have the same title.
        return xdotool({"search", "--all", "--pid", QString::number(m_program->processId()), "--name",
                        "^Jumbletop 1.01$"})
            .section('\n', 0, 0);
    }
    // A click at a point of the main window's client area.
    void click(int x, int y, int repeat = 1) const
    {
        xdotool({"mousemove", "--window", windowId(), QString::number(x), QString::number(y), "click",
                 "--repeat", QString::number(repeat), "--delay", "80", "1"});
    }
    QSize windowSize() const
    {
        const QString shell = xdotool({"getwindowgeometry", "--shell", windowId()});
        QSize size;
        for (const QString &line : shell.split('\n')) {
            if (line.startsWith("WIDTH="))
                size.setWidth(line.mid(6).toInt());
            if (line.startsWith("HEIGHT="))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }

    void writeSettings(const QJsonArray &values)
    {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        QVERIFY(writeFile(settingsPath(), QJsonDocument(QJsonObject{{"values", values}}).toJson()));
    }
    QJsonValue setting(const QString &name) const
    {
        const QJsonArray values = QJsonDocument::fromJson(readAll(settingsPath())).object().value("values").toArray();
        for (const QJsonValue &value : values) {
            if (value.toObject().value("name").toString() == name)
                return value.toObject().value("value");
        }
        return {};
    }

    // Opens the one catalogue and double-clicks its first card, as a user would.
    void playFirstGame()
    {
        const QString catalogue = QDir(programDir()).filePath("Arcade.GAME");
        const auto open = [&] { return FileLocks::isHeld(catalogue); };
        const auto playing = [this] { return QFile::exists(QDir(programDir()).filePath("Flash.swf")); };
        // Each step is tried again until its effect shows: a click may reach
        // a window still being drawn.
        for (int tries = 0; tries < 8 && !playing(); ++tries) {
            if (!open()) {
                click(40, 10); // the "Select a game" page
                QTest::qWait(300);
                // The wheel over the catalogue box chooses its first entry, as a
                // click in its list would, with no list to wait for.
                xdotool({"mousemove", "--window", windowId(), "300", "36", "click", "5"});
                // Open once the engine holds the catalogue; its cards are laid
                // out in the moment after.
                if (!QTest::qWaitFor(open, 3000))
                    continue;
                QTest::qWait(300);
            }
            click(100, 120, 2); // the first card
            // Each play counts: the next try only once this one surely missed.
            if (QTest::qWaitFor(playing, 15000))
                break;
        }
        QVERIFY(playing());
    }

    // The game under way: its red stage fills the play area on the screen,
    // far more of it than any card's picture could.
    bool gameShows() const
    {
        const QString window = windowId();
        return QTest::qWaitFor([&] { return InstalledProgram::pixelsOf(window, Qt::red) > 60000; }, 60000);
    }

    // Ends the program with the signal, sent to it alone or to its process
    // group (Ctrl+C in a terminal), and checks that it closed as it should.
    void endAndCheck(int signalNumber, bool toGroup)
    {
        const QList<qint64> helpers = ProcessTree::descendants(m_program->processId());
        const qint64 pid = m_program->processId();
        QCOMPARE(::kill(toGroup ? -pid : pid, signalNumber), 0);
        QVERIFY2(m_program->waitForFinished(60000), "the program did not end");
        QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->exitCode(), 0);
        for (qint64 helper : helpers) {
            const QByteArray command = readAll(QStringLiteral("/proc/%1/cmdline").arg(helper)).replace('\0', ' ');
            QTRY_VERIFY2_WITH_TIMEOUT(!ProcessTree::isRunning(helper), command.constData(), 30000);
        }
        // FormClose ran: the settings are written, the program's directory
        // among them (beside the program when it holds a catalogue, otherwise
        // in the data home).
        const QStringList appDirs = {programDir() + QLatin1Char('/'), m_home->filePath("data/jumbletop/")};
        QVERIFY2(appDirs.contains(setting("Path").toString()), qPrintable(setting("Path").toString()));
        QVERIFY(setting("Width").isDouble());
    }

    static void endSignalsTable()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("toGroup");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT to the process group") << int(SIGINT) << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    }
private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(programDir()));
    }
    void cleanup()
    {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(10000);
        }
        m_program.reset();
    }

    // No catalogue open: before anything attached the engine.
    void withNoCatalogue_data() { endSignalsTable(); }
    void withNoCatalogue()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, toGroup);
        QVERIFY(start(toGroup));
        endAndCheck(signalNumber, toGroup);
    }

    // A game playing: the engine has attached the catalogue and the player runs.
    void withAGamePlaying_data() { endSignalsTable(); }
    void withAGamePlaying()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, toGroup);
        create(QDir(programDir()).filePath("Arcade.GAME"),
               {{1, "game", 0, {}, SwfMovie::solidColour(Qt::red, 2).toSwf()}});
        QVERIFY(start(toGroup));
        playFirstGame();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(gameShows());
        endAndCheck(signalNumber, toGroup);
        // The catalogue was detached: this process may attach it now.
        Session session(QDir(programDir()).filePath("Arcade.GAME"));
        QCOMPARE(session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID = 1").toInt(), 1);
    }

    // A mail waiting on its DNS server: the worker is stopped, the recipient
    // is remembered.
    void withAMailUnderWay()
    {
        FakeDnsServer dns;
        QVERIFY(dns.listen());
        dns.mode = FakeDnsServer::Mode::Hold;
        writeSettings({QJsonObject{{"name", "DNS"}, {"type", "text"}, {"value", dns.serverText()}},
                       QJsonObject{{"name", "Name"}, {"type", "text"}, {"value", "Ann"}},
                       QJsonObject{{"name", "Mail"}, {"type", "text"}, {"value", "ann@example.org"}}});
        create(QDir(programDir()).filePath("Arcade.GAME"),
               {{1, "game", 0, {}, SwfMovie::solidColour(Qt::red, 2).toSwf()}});
        QVERIFY(start(false));
        playFirstGame();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(gameShows());
        // The recipient box and "Send" in the strip along the page's bottom.
        // Again until the mail is under way: a click may reach a window still
        // being laid out. The typed text replaces what an earlier try left.
        const QSize size = windowSize();
        for (int tries = 0; tries < 10 && dns.queries.isEmpty(); ++tries) {
            click(280, size.height() - 32);
            xdotool({"key", "--window", windowId(), "ctrl+a"});
            xdotool({"type", "--window", windowId(), "friend@example.com"});
            click(size.width() - 514 + 429, size.height() - 32);
            (void)QTest::qWaitFor([&] { return !dns.queries.isEmpty(); }, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(dns.queries.size(), 1, 30000);
        endAndCheck(SIGTERM, false);
        QCOMPARE(setting("Contacts").toString(), QStringLiteral("friend@example.com"));
    }
};

JUMBLETOP_TEST_MAIN(SignalsTest)
#include "SignalsTest.moc"
