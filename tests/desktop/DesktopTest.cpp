#include "DemoCatalogue.h"
#include "FileLocks.h"
#include "InstalledProgram.h"
#include "ProcessTree.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

// The desktop's side, as a user meets it after installing: an install of the
// build into a prefix of the test's own, its file types built into a MIME
// database there, and the desktop's own tools (xdg-mime, gio, bash) looking
// through XDG_DATA_DIRS at it. `gio open` on a catalogue starts the
// installed program as a double-click in a file manager does.
class DesktopTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_prefix;
    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_env;

    QString share() const { return m_prefix->filePath(QStringLiteral("share")); }
    QString program() const { return m_prefix->filePath(QStringLiteral("bin/jumbletop")); }
    QString dataDir() const { return m_home->filePath(QStringLiteral("data/jumbletop")); }

    // Runs a command with the desktop's environment; its standard output, or
    // a line saying how it failed.
    QString run(const QString &command, const QStringList &arguments, int *code = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(command, arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return QStringLiteral("%1 did not finish").arg(command);
        }
        if (code)
            *code = process.exitCode();
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        if (process.exitCode() != 0)
            return QStringLiteral("%1 %2 failed (%3): %4 %5")
                .arg(command, arguments.join(QLatin1Char(' ')))
                .arg(process.exitCode())
                .arg(out, QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return out;
    }

    // The installed program's processes, found by their executable: those
    // that gio starts are not the test's children.
    QList<qint64> programs() const
    {
        QList<qint64> found;
        const QString wanted = QFileInfo(program()).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted
                && ProcessTree::isRunning(pid))
                found << pid;
        }
        return found;
    }

    // Waits for the program's question box and answers it with Enter, its
    // default (Yes), as a user would; again until done() holds, as a key
    // that comes before the box takes input is lost.
    bool answerYes(qint64 pid, const std::function<bool()> &done, QString *seen)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 240000 && ProcessTree::isRunning(pid)) {
            const QString box = InstalledProgram::xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                                           QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                           QString::number(pid), QStringLiteral("--name"),
                                                           QStringLiteral("^Confirm$")})
                                    .section(QLatin1Char('\n'), 0, 0);
            if (!box.isEmpty()) {
                InstalledProgram::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
                InstalledProgram::xdotool({QStringLiteral("key"), QStringLiteral("--window"), box,
                                           QStringLiteral("Return")});
            }
            if (QTest::qWaitFor(done, box.isEmpty() ? 500 : 5000))
                return true;
        }
        *seen = InstalledProgram::xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                           QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                           QString::number(pid)});
        return false;
    }

    // `gio open` as a file manager's double-click: the program it starts
    // outlives it and keeps its output channels, so they go to a file and
    // not to a pipe that closes with gio.
    QString gioOpen(const QString &path)
    {
        const QString log = m_home->filePath(QStringLiteral("gio.log"));
        QProcess gio;
        gio.setProcessEnvironment(m_env);
        gio.setStandardOutputFile(log, QIODevice::Append);
        gio.setStandardErrorFile(log, QIODevice::Append);
        gio.start(QStringLiteral("gio"), {QStringLiteral("open"), path});
        if (!gio.waitForFinished(120000) || gio.exitCode() != 0) {
            QFile output(log);
            output.open(QIODevice::ReadOnly);
            return QStringLiteral("gio open %1 failed: %2").arg(path, QString::fromLocal8Bit(output.readAll()));
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdg-mime", "gio", "update-mime-database", "update-desktop-database", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                JUMBLETOP_SKIP_MISSING(QStringLiteral("%1 is missing").arg(QString::fromLatin1(tool)));
        }
        if (!QFile::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")))
            JUMBLETOP_SKIP_MISSING(QStringLiteral("bash-completion is missing"));
        m_prefix = std::make_unique<QTemporaryDir>();
        m_home = std::make_unique<QTemporaryDir>();
        m_env = QProcessEnvironment::systemEnvironment();
        int code = -1;
        QString out = run(QStringLiteral(JUMBLETOP_CMAKE), {QStringLiteral("--install"),
                                                            QStringLiteral(JUMBLETOP_BUILD_DIR),
                                                            QStringLiteral("--prefix"), m_prefix->path()},
                          &code);
        QVERIFY2(code == 0 && QFile::exists(program()), qPrintable(out));
        // What Debian's triggers do for the package, and a user after
        // installing into a home: the desktop's caches of types and programs.
        out = run(QStringLiteral("update-mime-database"), {share() + QStringLiteral("/mime")}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        out = run(QStringLiteral("update-desktop-database"), {share() + QStringLiteral("/applications")}, &code);
        QVERIFY2(code == 0, qPrintable(out));

        m_env.insert(QStringLiteral("XDG_DATA_DIRS"), share() + QStringLiteral(":/usr/share"));
        m_env.insert(QStringLiteral("PATH"), m_prefix->filePath(QStringLiteral("bin")) + QLatin1Char(':')
                                                 + m_env.value(QStringLiteral("PATH")));
        // As in a GNOME session, whose file manager asks GIO for a file's type.
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        m_env.insert(QStringLiteral("HOME"), m_home->path());
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home->filePath(QStringLiteral("cache")));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.remove(QStringLiteral("JUMBLETOP_RUFFLE_DIR")); // the installed Ruffle
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    void theDesktopKnowsCataloguesAndLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("catalogue") << "Arcade.GAME" << "application/x-jumbletop-catalogue";
        QTest::newRow("catalogue, small letters") << "arcade.game" << "application/x-jumbletop-catalogue";
        QTest::newRow("link") << "Club.GAMELINK" << "application/x-jumbletop-catalogue-link";
    }
    void theDesktopKnowsCataloguesAndLinks()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (name.endsWith(QLatin1String(".GAMELINK"))) {
            QFile link(path);
            QVERIFY(link.open(QIODevice::WriteOnly));
            link.write("# Jumbletop catalogue link\nServer=nas.local:/srv/games/Club.GAME\nUser=PLAYER\n");
        } else {
            QVERIFY(DemoCatalogue::create(path, QStringLiteral("SYSDBA"), QStringLiteral("quartzite")));
        }
        QCOMPARE(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), path}), type);
        QCOMPARE(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}),
                 QStringLiteral("org.brindlewood.Jumbletop.desktop"));
    }

    // bash-completion finds the tool's completion where it was installed.
    void bashCompletionLoadsTheToolsCompletion()
    {
        const QString script = QStringLiteral(
            "source /usr/share/bash-completion/bash_completion; __load_completion jumbletop-catalog; "
            "complete -p jumbletop-catalog; COMP_WORDS=(jumbletop-catalog ''); COMP_CWORD=1; "
            "_jumbletop_catalog jumbletop-catalog '' jumbletop-catalog; echo \"${COMPREPLY[*]}\"");
        const QString out = run(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
        QVERIFY2(out.contains(QStringLiteral("complete -F _jumbletop_catalog jumbletop-catalog")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("create add list convert demo thumbnails link share help")),
                 qPrintable(out));
    }

    // A double-click on a catalogue outside the data directory starts the
    // program, which asks to add it; Yes copies it in and opens it. A second
    // double-click, while the program runs, reaches that program: no second
    // one stays.
    void gioOpenStartsTheProgramAndASecondReachesIt()
    {
        if (::geteuid() == 0)
            m_env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        QTemporaryDir downloads;
        const QString first = downloads.filePath(QStringLiteral("Arcade.GAME"));
        const QString second = downloads.filePath(QStringLiteral("Puzzles.GAME"));
        QVERIFY(DemoCatalogue::create(first, QStringLiteral("SYSDBA"), QStringLiteral("quartzite")));
        QVERIFY(DemoCatalogue::create(second, QStringLiteral("SYSDBA"), QStringLiteral("quartzite")));
        auto stop = qScopeGuard([this] {
            for (qint64 pid : programs())
                ::kill(pid_t(pid), SIGTERM);
            if (!QTest::qWaitFor([this] { return programs().isEmpty(); }, 20000)) {
                for (qint64 pid : programs())
                    ::kill(pid_t(pid), SIGKILL);
            }
        });

        QString out = gioOpen(first);
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QList<qint64> running;
        QVERIFY2(QTest::qWaitFor([&] { return !(running = programs()).isEmpty(); }, 60000),
                 "gio open started no installed program");
        const qint64 pid = running.first();
        const QString copy = dataDir() + QStringLiteral("/Arcade.GAME");
        QString seen;
        QVERIFY2(answerYes(pid, [&] { return FileLocks::holders(copy).contains(pid); }, &seen),
                 qPrintable(QStringLiteral("the copy %1 is not open in the program; it shows windows %2")
                                .arg(copy, seen)));
        QVERIFY(!FileLocks::isHeld(first));

        out = gioOpen(second);
        QVERIFY2(out.isEmpty(), qPrintable(out));
        const QString secondCopy = dataDir() + QStringLiteral("/Puzzles.GAME");
        QVERIFY2(answerYes(pid, [&] { return FileLocks::holders(secondCopy).contains(pid); }, &seen),
                 qPrintable(QStringLiteral("the running program did not open %1; it shows windows %2")
                                .arg(secondCopy, seen)));
        QVERIFY2(QTest::qWaitFor([&] { return programs() == QList<qint64>{pid}; }, 30000),
                 qPrintable(QStringLiteral("programs running: %1").arg(programs().size())));
    }
};

JUMBLETOP_TEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
