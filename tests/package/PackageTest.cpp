/*
 * Checks a built Debian package the way a user would receive it. initTestCase finds the single
 * jumbletop .deb in the configured directory and extracts it with dpkg-deb into a temporary root.
 * Every later test reads either that root or the package's control fields, so each one depends on
 * initTestCase having set m_package and filled m_root. The static run helper starts each external
 * tool (dpkg, dpkg-deb, apt-get, ldd, sh, the unpacked binaries) and returns its exit code and
 * output, and field and packagesIn build on it to read control fields. The final test hands the
 * unpacked program to InstalledProgram under an isolated environment, then checks that nothing was
 * written beside the binaries.
 */
#include "TestEnvironment.h"
#include "InstalledProgram.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The Debian package as a user gets it: unpacked into a throw-away root, its
// Depends resolved by apt against this machine's archive, and the program
// started from that root with a home that has never seen it.
class PackageTest : public QObject
{
    Q_OBJECT

    QString m_package;
    // Tree the package is extracted into. Paths from installed() are relative to it, and
    // QTemporaryDir deletes it with the test object.
    QTemporaryDir m_root;

    // Outcome of one external process. exitCode stays -1 on a timeout, a failure to start or a
    // crash, so any check for 0 fails in those cases.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Starts the program directly, with no shell, and waits up to timeoutMs. If waitForFinished
    // returns false (a timeout or a start error), the process is killed and given 5 s to go, and
    // only an error message is kept. Otherwise both streams are decoded with the local 8-bit
    // codec.
    static Run run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
    {
        QProcess process;
        process.start(program, arguments);
        Run result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            result.err = program + QStringLiteral(" did not finish");
            return result;
        }
        // exitCode() means nothing after a crash, so a crash is reported as -1 instead.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // Reads one control field with `dpkg-deb -f`. If dpkg-deb prints nothing, the result is an
    // empty string, which every caller's comparison then rejects.
    QString field(const QString &name) const
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_package, name}).out.trimmed();
    }

    // The names in a relation field, alternatives included, without versions.
    QStringList packagesIn(const QString &relation) const
    {
        QStringList names;
        // Splitting on both ',' and '|' makes alternatives count as names. The first word then
        // drops a version constraint, and the text before ':' drops an architecture qualifier. For
        // example, "a (>= 1.0), b:any | c" gives a, b and c.
        for (const QString &alternative : field(relation).split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
            names << alternative.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        return names;
    }

    // path is relative to the package root, written as it appears inside the .deb (no leading
    // slash).
    QString installed(const QString &path) const { return m_root.path() + QLatin1Char('/') + path; }

private slots:
    void initTestCase()
    {
        // The directory comes from the build through JUMBLETOP_TEST_PACKAGE_DIR.
        const QDir dir(QStringLiteral(JUMBLETOP_TEST_PACKAGE_DIR));
        const QStringList debs = dir.entryList({QStringLiteral("jumbletop_*.deb")}, QDir::Files);
        // Exactly one match is required, so a leftover .deb of another version fails here instead
        // of being tested by mistake.
        QCOMPARE(debs.size(), 1);
        m_package = dir.filePath(debs.first());
        QVERIFY(m_root.isValid());
        // -x only extracts files. It runs no maintainer scripts and leaves the dpkg database
        // alone.
        const Run unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, m_root.path()});
        QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.err));
    }

    void nameCarriesTheVersion()
    {
        // The package must be built for this machine's architecture. For example, version 1.2 on
        // amd64 must be named jumbletop_1.2_amd64.deb, and its control fields must agree.
        const QString arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
        QCOMPARE(QFileInfo(m_package).fileName(),
                 QStringLiteral("jumbletop_%1_%2.deb").arg(QStringLiteral(JUMBLETOP_TEST_VERSION), arch));
        QCOMPARE(field(QStringLiteral("Package")), QStringLiteral("jumbletop"));
        QCOMPARE(field(QStringLiteral("Version")), QStringLiteral(JUMBLETOP_TEST_VERSION));
        QCOMPARE(field(QStringLiteral("Architecture")), arch);
    }

    // One row per shipped file. The flag says whether the file must carry the executable bit; data
    // files must not.
    void shipsEveryPart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "usr/bin/jumbletop" << true;
        QTest::newRow("catalogue tool") << "usr/bin/jumbletop-catalog" << true;
        QTest::newRow("ruffle") << "usr/share/jumbletop/ruffle/ruffle.js" << false;
        QTest::newRow("ruffle's MIT licence") << "usr/share/jumbletop/ruffle/LICENSE_MIT" << false;
        QTest::newRow("desktop entry") << "usr/share/applications/org.brindlewood.Jumbletop.desktop" << false;
        QTest::newRow("metainfo") << "usr/share/metainfo/org.brindlewood.Jumbletop.metainfo.xml" << false;
        QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/org.brindlewood.Jumbletop.svg" << false;
        QTest::newRow("48 pixel icon") << "usr/share/icons/hicolor/48x48/apps/org.brindlewood.Jumbletop.png" << false;
        QTest::newRow("file types") << "usr/share/mime/packages/org.brindlewood.Jumbletop.xml" << false;
        QTest::newRow("bash completion") << "usr/share/bash-completion/completions/jumbletop-catalog" << false;
        QTest::newRow("program's manual") << "usr/share/man/man1/jumbletop.1.gz" << false;
        QTest::newRow("tool's manual") << "usr/share/man/man1/jumbletop-catalog.1.gz" << false;
        QTest::newRow("copyright") << "usr/share/doc/jumbletop/copyright" << false;
        QTest::newRow("changelog") << "usr/share/doc/jumbletop/changelog.gz" << false;
    }
    // QFileInfo::isExecutable reflects the current user's permission on the extracted file.
    void shipsEveryPart()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(path));
        QCOMPARE(file.isExecutable(), executable);
    }

    // Ruffle runs inside the program, so its licence travels with it.
    void copyrightNamesWhatItShips()
    {
        QFile copyright(installed(QStringLiteral("usr/share/doc/jumbletop/copyright")));
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        const QByteArray text = copyright.readAll();
        QVERIFY(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
        // The Ruffle directory needs its own Files stanza with the dual licence. The MIT text must
        // be included in full (its continuation lines start with a space), while Apache-2.0 is
        // only referred to in the system's common-licenses directory.
        QVERIFY(text.contains("\nFiles: usr/share/jumbletop/ruffle/*\n"));
        QVERIFY(text.contains("\nLicense: MIT or Apache-2.0\n"));
        QVERIFY(text.contains("\nLicense: MIT\n Permission is hereby granted"));
        QVERIFY(text.contains("/usr/share/common-licenses/Apache-2.0"));
    }

    // The manual of the tool covers each of its commands with an example.
    void toolManualCoversEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        // Each command the tool offers needs a row here; a new command added without one goes
        // unchecked.
        for (const char *command : {"create", "add", "list", "demo", "thumbnails", "convert", "link", "share"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    void toolManualCoversEveryCommand()
    {
        QFETCH(QString, command);
        // The path is passed as $0 and quoted, so the shell never splits or expands it.
        const Run page = run(QStringLiteral("sh"),
                             {QStringLiteral("-c"), QStringLiteral("zcat \"$0\""),
                              installed(QStringLiteral("usr/share/man/man1/jumbletop-catalog.1.gz"))});
        QCOMPARE(page.exitCode, 0);
        // Man source escapes hyphens as \-, so the searched text is built with "\\-". A command
        // counts as listed if it appears after .BI or after ".B jumbletop\-catalog".
        QVERIFY2(page.out.contains(QStringLiteral(".BI ") + command) || page.out.contains(QStringLiteral(".B jumbletop\\-catalog ") + command),
                 "no entry in COMMANDS or SYNOPSIS");
        // An example must start a line: plainly, behind sudo, or behind `xvfb-run -a`.
        QVERIFY2(page.out.contains(QStringLiteral("\njumbletop\\-catalog ") + command)
                     || page.out.contains(QStringLiteral("\nsudo jumbletop\\-catalog ") + command)
                     || page.out.contains(QStringLiteral("\nxvfb\\-run \\-a jumbletop\\-catalog ") + command),
                 "no example");
    }

    // Both programs, the package and the metainfo say the same version.
    void oneVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("program") << "jumbletop";
        QTest::newRow("catalogue tool") << "jumbletop-catalog";
    }
    void oneVersion()
    {
        QFETCH(QString, program);
        const QString version = field(QStringLiteral("Version"));
        // Runs the extracted binary, whose libraries come from the system. Its output must be
        // exactly "name version\n", for example "jumbletop-catalog 1.2\n".
        const Run printed = run(installed(QStringLiteral("usr/bin/") + program), {QStringLiteral("--version")}, 30000);
        QCOMPARE(printed.exitCode, 0);
        QCOMPARE(printed.out, program + QLatin1Char(' ') + version + QLatin1Char('\n'));

        QFile metainfo(installed(QStringLiteral("usr/share/metainfo/org.brindlewood.Jumbletop.metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        // The metainfo needs a release element carrying the package's version. It is read once per
        // data row.
        QVERIFY(QString::fromUtf8(metainfo.readAll()).contains(QStringLiteral("<release version=\"%1\"").arg(version)));
    }

    // Every library the binaries link is found once the Depends are installed.
    void linkedLibrariesResolve_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("program") << "usr/bin/jumbletop";
        QTest::newRow("catalogue tool") << "usr/bin/jumbletop-catalog";
    }
    void linkedLibrariesResolve()
    {
        QFETCH(QString, program);
        // ldd prints "not found" beside every shared library it cannot resolve.
        const Run ldd = run(QStringLiteral("ldd"), {installed(program)});
        QCOMPARE(ldd.exitCode, 0);
        QVERIFY2(!ldd.out.contains(QStringLiteral("not found")), qPrintable(ldd.out));
    }

    // What the program loads without a link: each file comes from a package
    // that Depends names.
    void dependsOnWhatNoLinkShows_data()
    {
        QTest::addColumn<QString>("path");
        // The Qt paths come from the Qt this test is built against.
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        QTest::newRow("web engine's helper process")
            << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
        QTest::newRow("Qt SQL's Firebird driver") << plugins + QStringLiteral("/sqldrivers/libqsqlibase.so");
        // Rows with '*' are glob patterns, which dpkg -S matches against every installed path.
        QTest::newRow("embedded engine") << QStringLiteral("*/firebird/3.0/plugins/libEngine12.so");
        QTest::newRow("engine's character sets") << QStringLiteral("*/firebird/3.0/intl/libfbintl.so");
        QTest::newRow("engine's messages") << QStringLiteral("*/firebird/3.0/firebird.msg");
        QTest::newRow("window font") << QStringLiteral("*/LiberationSans-Regular.ttf");
    }
    void dependsOnWhatNoLinkShows()
    {
        QFETCH(QString, path);
        // dpkg -S fails when no installed package owns the path, so the file must already be on
        // this machine.
        const Run owner = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), path});
        QVERIFY2(owner.exitCode == 0, qPrintable(path + QStringLiteral(": ") + owner.err));
        // dpkg -S prints "package: path". Cutting at the first ':' also drops a multiarch
        // qualifier: "libfoo:amd64: /x" gives "libfoo".
        const QString package = owner.out.section(QLatin1Char(':'), 0, 0).trimmed();
        QVERIFY2(packagesIn(QStringLiteral("Depends")).contains(package), qPrintable(package + QStringLiteral(" is not in Depends")));
    }

    // The server serves catalogues to other computers; a player needs none.
    void asksForNoFirebirdServer()
    {
        // The server may appear in none of the three relations. The Description must instead tell
        // the reader where to install it.
        for (const QString &relation : {QStringLiteral("Depends"), QStringLiteral("Recommends"), QStringLiteral("Suggests")})
            QVERIFY2(!packagesIn(relation).contains(QStringLiteral("firebird3.0-server")), qPrintable(relation));
        const QString description = field(QStringLiteral("Description"));
        QVERIFY(description.contains(QStringLiteral("install firebird3.0-server")));
        QVERIFY(description.contains(QStringLiteral("the machine that serves them")));
    }

    // apt resolves every Depends from this machine's archive, as it would
    // for `apt install ./jumbletop_....deb`.
    void dependsAreInstallable()
    {
        // -s only simulates the install, and Debug::NoLocking lets it run without apt's lock. An
        // absolute path makes apt treat the argument as a local file, not a package name.
        const Run apt = run(QStringLiteral("apt-get"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("Debug::NoLocking=1"),
                                                        QStringLiteral("install"), QFileInfo(m_package).absoluteFilePath()});
        QVERIFY2(apt.exitCode == 0, qPrintable(apt.out + apt.err));
        // Either apt plans to install the package, or an identical version is already installed.
        QVERIFY2(QRegularExpression(QStringLiteral("(?m)^Inst jumbletop ")).match(apt.out).hasMatch()
                     || apt.out.contains(QStringLiteral("jumbletop is already the newest version")),
                 qPrintable(apt.out));
    }

    // The unpacked program, started as a user starts it, makes the demo
    // catalogue in ~/.local/share/jumbletop and plays a game of it with the
    // Ruffle it came with. Everything it writes stays in the fresh home.
    void installedProgramPlaysTheDemo()
    {
        // Every directory the program may write to lives under this temporary home, so it is
        // removed afterwards.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        const QString temporary = home.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(temporary));
        // The runtime directory is made private to its owner (mode 0700), the mode XDG runtime
        // directories are expected to have.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime); // the engine's lock directory goes here
        env.insert(QStringLiteral("TMPDIR"), temporary);
        // These are unset so that no inherited setting points the program away from the fresh home
        // or the extracted files.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "FIREBIRD_LOCK", "JUMBLETOP_RUFFLE_DIR"})
            env.remove(QString::fromLatin1(name));
        // The X11 platform plugin is forced.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt WebEngine will not start its sandbox as root, so the sandbox is turned off only in
        // that case.
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

        // The catalogue is expected at its default place under the fresh home.
        InstalledProgram::playsTheDemo(installed(QStringLiteral("usr/bin/jumbletop")), env, home.path(),
                                       home.filePath(QStringLiteral(".local/share/jumbletop/Demo.GAME")));
        // After a failure the program may have left files anywhere, so the final check is skipped.
        if (QTest::currentTestFailed())
            return;
        // Nothing was written beside the installed program.
        QCOMPARE(QDir(installed(QStringLiteral("usr/bin"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("jumbletop"), QStringLiteral("jumbletop-catalog")}));
    }
};

// The test environment's macro supplies main() for this test class.
JUMBLETOP_TEST_MAIN(PackageTest)
#include "PackageTest.moc"
