/*
 * Checks where the program puts its data and what the install leaves under the prefix.
 * DataDirectory::choose and prepareDataDirectory run in process against temporary directories, one
 * pair per case. The desktop entry and the file list are read from JUMBLETOP_TEST_PREFIX. The last
 * case starts the installed binary in a fresh environment and leaves the game itself to
 * InstalledProgram::playsTheDemo.
 */
#include "DataDirectory.h"
#include "DataDirectorySetup.h"
#include "InstalledProgram.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The installed program, started as a user starts it: from the install
// prefix, with a home of its own that has never seen the program. It must
// make its data directory with the demo catalogue, open it, and play a game
// with the Ruffle files that were installed with it.
class InstallTest : public QObject
{
    Q_OBJECT

    const QString m_prefix = QStringLiteral(JUMBLETOP_TEST_PREFIX);

private slots:
    // Where the program keeps its catalogues.
    void choosesTheDataDirectory_data()
    {
        QTest::addColumn<QString>("catalogue"); // a file put beside the program, or none
        QTest::addColumn<bool>("readOnly");     // the program's directory has no write bit
        QTest::addColumn<bool>("besideProgram");
        // A catalogue beside a writable program makes the program's own directory the data
        // directory, and no home directory is made.
        QTest::newRow("a build with a catalogue") << "Arcade.GAME" << false << true;
        QTest::newRow("any letter case") << "arcade.game" << false << true;
        // Without a catalogue beside it, the data goes under the home's jumbletop/ directory,
        // which choose creates.
        QTest::newRow("no catalogue") << "" << false << false;
        // Only a name that ends in the catalogue suffix counts, so a trailing .txt falls back to
        // the home directory.
        QTest::newRow("not a catalogue") << "Arcade.GAME.txt" << false << false;
        // Even with a catalogue beside it, a program directory without the write bit sends the
        // data to the home directory.
        QTest::newRow("installed: not writable") << "Arcade.GAME" << true << false;
    }
    void choosesTheDataDirectory()
    {
        QFETCH(QString, catalogue);
        QFETCH(bool, readOnly);
        QFETCH(bool, besideProgram);
        QTemporaryDir program, home;
        if (!catalogue.isEmpty()) {
            QFile file(program.filePath(catalogue));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (readOnly)
            QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
        // Putting the write bit back lets QTemporaryDir remove the directory at the end, even when
        // a QVERIFY returns early.
        auto writable = qScopeGuard([&] {
            QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const DataDirectory::Choice first = DataDirectory::choose(program.path(), home.path());
        QVERIFY(first.error.isEmpty());
        const QString data = home.path() + QStringLiteral("/jumbletop/");
        // Both choices end in a slash: for example, the program directory /tmp/x gives /tmp/x/.
        QCOMPARE(first.path, besideProgram ? program.path() + QLatin1Char('/') : data);
        QCOMPARE(first.created, !besideProgram);
        QCOMPARE(QFileInfo(data).isDir(), !besideProgram);
        if (!besideProgram) {
            // A second start finds the home directory already there, so it returns the same path
            // but reports that nothing was created.
            const DataDirectory::Choice again = DataDirectory::choose(program.path(), home.path());
            QCOMPARE(again.path, data);
            QVERIFY(!again.created);
        }
    }

    // A plain file named jumbletop stops the directory from being made. choose then returns the
    // program's directory, with an error naming jumbletop and created left false, even though no
    // catalogue is there.
    void dataHomeThatCannotBeMadeFallsBackBesideTheProgram()
    {
        QTemporaryDir program, home;
        QFile blocker(home.filePath(QStringLiteral("jumbletop")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the directory should go
        const DataDirectory::Choice choice = DataDirectory::choose(program.path(), home.path());
        QCOMPARE(choice.path, program.path() + QLatin1Char('/'));
        QVERIFY(!choice.created);
        QVERIFY(choice.error.contains(QStringLiteral("jumbletop")));
    }

    // The demo catalogue comes with the first start only: a user who deletes
    // it does not get it back.
    void firstStartMakesTheDemoOnce()
    {
        QTemporaryDir program, home;
        // prepareDataDirectory finds the data home through XDG_DATA_HOME, not through a parameter,
        // so the test points that variable at its own temporary home.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString dir = prepareDataDirectory(program.path());
        QCOMPARE(dir, home.path() + QStringLiteral("/jumbletop/"));
        QVERIFY(QFileInfo(dir + QStringLiteral("Demo.GAME")).isFile());
        QVERIFY(QFile::remove(dir + QStringLiteral("Demo.GAME")));
        // A second start with the directory already in place returns the same path and does not
        // put the deleted demo back.
        QCOMPARE(prepareDataDirectory(program.path()), dir);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("Demo.GAME")));
        qunsetenv("XDG_DATA_HOME");
    }

    void installsEveryPart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "bin/jumbletop";
        QTest::newRow("catalogue tool") << "bin/jumbletop-catalog";
        QTest::newRow("ruffle") << "share/jumbletop/ruffle/ruffle.js";
        QTest::newRow("desktop entry") << "share/applications/org.brindlewood.Jumbletop.desktop";
        QTest::newRow("metainfo") << "share/metainfo/org.brindlewood.Jumbletop.metainfo.xml";
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/org.brindlewood.Jumbletop.svg";
        QTest::newRow("48 pixel icon") << "share/icons/hicolor/48x48/apps/org.brindlewood.Jumbletop.png";
        QTest::newRow("256 pixel icon") << "share/icons/hicolor/256x256/apps/org.brindlewood.Jumbletop.png";
        QTest::newRow("file types") << "share/mime/packages/org.brindlewood.Jumbletop.xml";
        QTest::newRow("bash completion") << "share/bash-completion/completions/jumbletop-catalog";
    }
    void installsEveryPart()
    {
        QFETCH(QString, path);
        // The message names the missing part, so one failing row shows which file the install left
        // out.
        QVERIFY2(QFileInfo(m_prefix + QLatin1Char('/') + path).isFile(), qPrintable(path));
    }

    void desktopEntryIsAGame()
    {
        QFile entry(m_prefix + QStringLiteral("/share/applications/org.brindlewood.Jumbletop.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        // Each needle begins with a newline so that it matches only at the start of a line.
        // Categories has no trailing newline, so more categories may follow Game;.
        QVERIFY(text.contains("\nCategories=Game;"));
        // The trailing newline requires the command to be exactly this, with nothing after %f.
        QVERIFY(text.contains("\nExec=jumbletop %f\n"));
        QVERIFY(text.contains(
            "\nMimeType=application/x-jumbletop-catalogue;application/x-jumbletop-catalogue-link;\n"));
        QVERIFY(text.contains("\nIcon=org.brindlewood.Jumbletop\n"));
    }

    // HOME and each XDG directory point into one temporary directory, so the program starts as it
    // would for a user who has never run it.
    void firstStartOpensTheDemoAndPlays()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString dataHome = home.filePath(QStringLiteral("data"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The installed program must find the Ruffle that was installed with it.
        env.remove(QStringLiteral("JUMBLETOP_RUFFLE_DIR"));
        // Under root, the web engine's sandbox is switched off through its environment variable.
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

        // The demo's expected path is the data home plus jumbletop/, the same directory that
        // choose creates when it falls back to the home.
        InstalledProgram::playsTheDemo(m_prefix + QStringLiteral("/bin/jumbletop"), env, home.path(),
                                       dataHome + QStringLiteral("/jumbletop/Demo.GAME"));
    }
};

JUMBLETOP_TEST_MAIN(InstallTest)
#include "InstallTest.moc"
