/*
 * Runs the catalogue tool two ways and checks its exit codes, its messages and every file it
 * leaves behind. In-process calls go through runCatalogTool, with string streams and, for link, a
 * password callback; other tests start the built executable as a child process. The kill tests
 * read the child's progress lines on standard error, send SIGKILL at a chosen moment, then reopen
 * the catalogue to show that earlier data survived. Several tests swap XDG_CONFIG_HOME and the
 * LinkPasswords secret-store switch, and must restore both before the next test starts. Bad-input
 * rows turn @-placeholders into real paths and compare file bytes before and after the run.
 */
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "FileLocks.h"
#include "CatalogueLink.h"
#include "FileBytes.h"
#include "JpegCodec.h"
#include "OldCatalogues.h"
#include "LinkPasswords.h"
#include "SecretServiceSession.h"
#include "SettingsStore.h"
#include "SmallDisk.h"
#include "OtherUser.h"
#include "ProcessTree.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace CatalogueFixture;

// jumbletop-catalog: what it makes, and that bad input changes nothing.
class CatalogToolTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Outcome of one tool invocation: the exit code and everything written to standard output and
    // standard error.
    struct Run
    {
        int code;
        QString out, err;
    };
    // Runs the tool inside this process and passes no password callback, so it covers only
    // commands that never ask for a password.
    Run run(const QStringList &arguments)
    {
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool(arguments, outStream, errStream);
        // QTextStream buffers its writes, so both streams are flushed before the strings are
        // copied; without this the captured output could be short or empty.
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }
    // Same as run, but with "link" put in front of the arguments and a callback that returns the
    // given password whatever it is asked, so the test never waits for input.
    Run link(const QStringList &arguments, const QString &password)
    {
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool(QStringList{"link"} + arguments, outStream, errStream,
                                        [password](const QString &) { return std::optional<QString>(password); });
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }
    // Created by the first row of linkLeavesNoCopyInTheSettingsFile that needs it, then kept for
    // the life of the test object so later rows reuse the same session.
    std::unique_ptr<SecretServiceSession> m_secrets;
    // m_dir lives as long as the test object, so files from different tests share one directory
    // and need different names.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Returns the full path of the new file, which the tests pass straight to the tool as an
    // argument.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // While it lives, link stores passwords in a settings store of its own
    // instead of the desktop's secret store.
    struct PasswordsInASettingsStore
    {
        QTemporaryDir config;
        // Members are built in declaration order, so the old value is read before the constructor
        // body changes the variable.
        QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        PasswordsInASettingsStore()
        {
            // SettingsStore::defaultPath follows XDG_CONFIG_HOME
            // (linkLeavesNoCopyInTheSettingsFile checks that it lands inside it), so the settings
            // file now sits in the temporary directory.
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
            LinkPasswords::setSecretServiceEnabled(false);
        }
        // Restores the variable and turns the secret store back on whatever it was before,
        // matching the state the other tests expect.
        ~PasswordsInASettingsStore()
        {
            qputenv("XDG_CONFIG_HOME", oldConfig);
            LinkPasswords::setSecretServiceEnabled(true);
        }
    };
    int games(const QString &catalogue)
    {
        // The Session is a temporary and ends with this statement, so nothing of it outlives the
        // call and later tool runs meet a file no one holds.
        return Session(catalogue).value("SELECT COUNT(*) FROM FLASH").toInt();
    }

private slots:
    // The program lists NAME.GAME and NAME.GAMELINK both as "NAME": the tool
    // makes neither beside the other (letters a to z in either case match).
    void aLinkAndALocalCatalogueNeverShareAName_data()
    {
        QTest::addColumn<QString>("existing");
        // Every "DIR" inside an argument is replaced by the row's temporary directory, for example
        // "DIR/Arcade.GAME" becomes that directory's Arcade.GAME.
        QTest::addColumn<QStringList>("arguments"); // "DIR" stands for the directory
        QTest::addColumn<bool>("refused");
        // Used only by the link rows; the create and demo rows never contact a server.
        const QString address = QStringLiteral("nas.local:/srv/games/Arcade.GAME");
        QTest::newRow("link beside a local catalogue")
            << "Arcade.GAME" << QStringList{"link", "Arcade", address, "--user", "PLAYER", "--dir", "DIR"} << true;
        QTest::newRow("link beside a local catalogue in other case")
            << "arcade.game" << QStringList{"link", "ARCADE", address, "--user", "PLAYER", "--dir", "DIR"} << true;
        QTest::newRow("link beside another name")
            << "Puzzle.GAME" << QStringList{"link", "Arcade", address, "--user", "PLAYER", "--dir", "DIR"} << false;
        QTest::newRow("create beside a link") << "Arcade.GAMELINK" << QStringList{"create", "DIR/Arcade.GAME"} << true;
        // Both halves of the name differ in case ("ARCADE.gamelink" against "arcade.GAME"), so the
        // clash must be found with case folded on the name and on the extension.
        QTest::newRow("create beside a link in other case")
            << "ARCADE.gamelink" << QStringList{"create", "DIR/arcade.GAME"} << true;
        QTest::newRow("create beside another link") << "Puzzle.GAMELINK" << QStringList{"create", "DIR/Arcade.GAME"}
                                                    << false;
        // demo writes Demo.GAME (see theDemoHasRealMoviesAndPictures), so an existing
        // demo.GAMELINK has the same name once case is ignored, and the demo must refuse.
        QTest::newRow("demo beside a link named Demo") << "demo.GAMELINK" << QStringList{"demo", "DIR"} << true;
    }
    void aLinkAndALocalCatalogueNeverShareAName()
    {
        QFETCH(QString, existing);
        QFETCH(QStringList, arguments);
        QFETCH(bool, refused);
        // A directory of the row's own, so the only files in it are the existing one and whatever
        // the tool writes; the count of two below depends on that.
        QTemporaryDir dir;
        // Keeps any password the link rows save out of the desktop's store and out of the real
        // configuration directory.
        const PasswordsInASettingsStore passwords;
        {
            QFile file(dir.filePath(existing));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The same link-style text is written whatever the file is called; the refusal rows
            // expect the tool to stop on the name alone.
            file.write("Server=nas.local:/srv/games/Other.GAME\nUser=PLAYER\n");
        }
        for (QString &argument : arguments)
            argument.replace(QLatin1String("DIR"), dir.path());
        // Counts password prompts: a refusal must come before the tool asks anything.
        int asked = 0;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool(arguments, outStream, errStream, [&](const QString &) {
            ++asked;
            return std::optional<QString>(QStringLiteral("pw"));
        });
        outStream.flush();
        errStream.flush();
        // Only regular files are listed, so a refusal may leave the directory itself but no file.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        if (refused) {
            QCOMPARE(code, 1);
            QVERIFY2(err.contains("choose another name"), qPrintable(err));
            // The message has to name the clashing file by its full path, so the user can find it.
            QVERIFY2(err.contains(QDir(dir.path()).filePath(existing)), qPrintable(err));
            QCOMPARE(files, QStringList{existing});
            QCOMPARE(asked, 0);
            // A refused link must not even create the settings file, which would otherwise hold a
            // password for a link that was never written.
            QVERIFY(!QFileInfo::exists(SettingsStore::defaultPath()));
        } else {
            QVERIFY2(code == 0, qPrintable(err));
            // The existing file plus the one the tool made: a .GAMELINK for the link row, a .GAME
            // for the create row.
            QCOMPARE(files.size(), 2);
        }
    }

    // A password kept in the settings file (linked while the desktop had no
    // secret store) must not stay there in clear once `link` hands the same
    // login's password to the Secret Service. Other logins' copies stay.
    void linkLeavesNoCopyInTheSettingsFile_data()
    {
        QTest::addColumn<QString>("earlierAddress");
        QTest::addColumn<QString>("earlierUser");
        QTest::addColumn<bool>("copyRemoved");
        // "nas.local/3050" and "nas.local" with no port count as one server: an address without a
        // port is stored with port 3050, as linkOnAFullDiskLeavesNoPiece shows.
        QTest::newRow("same server and user") << "nas.local/3050:/srv/old/Arcade.GAME" << "PLAYER" << true;
        // A different path on the same server with the same user is still the same login; the path
        // plays no part in which copy is removed.
        QTest::newRow("same server, port left out") << "nas.local:/srv/games/Puzzle.GAME" << "PLAYER" << true;
        QTest::newRow("another user on that server") << "nas.local:/srv/games/Arcade.GAME" << "GUEST" << false;
        QTest::newRow("the user on another server") << "attic.local:/srv/games/Arcade.GAME" << "PLAYER" << false;
    }
    void linkLeavesNoCopyInTheSettingsFile()
    {
        QFETCH(QString, earlierAddress);
        QFETCH(QString, earlierUser);
        QFETCH(bool, copyRemoved);
        QTemporaryDir config, data;
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        // The guard also runs when a QVERIFY or QCOMPARE returns early, so a failing row cannot
        // leave the environment changed for the next test.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CONFIG_HOME", oldConfig);
            LinkPasswords::setSecretServiceEnabled(true);
        });
        const QString settingsFile = SettingsStore::defaultPath();
        // Makes sure the test only ever reads and writes a settings file inside its own temporary
        // directory.
        QVERIFY(settingsFile.startsWith(config.path()));

        // Linked earlier on a desktop without a secret store.
        LinkPasswords::setSecretServiceEnabled(false);
        const QString earlierPassword = QStringLiteral("kept-in-clear-1");
        // With the secret store off, this earlier link's password goes into the settings file in
        // clear, as the next line confirms.
        QCOMPARE(link({"Earlier", earlierAddress, "--user", earlierUser, "--dir", data.path()}, earlierPassword).code,
                 0);
        QVERIFY(readAll(settingsFile).contains(earlierPassword.toUtf8()));
        // Only the link file is removed; its password stays in the settings file, which is the
        // leftover the later link must deal with.
        QVERIFY(QFile::remove(data.filePath("Earlier.GAMELINK")));

        // Now the session runs one (started once: libsecret keeps its bus).
        QString why;
        if (!m_secrets) {
            auto secrets = std::make_unique<SecretServiceSession>();
            // If start fails, the local pointer is dropped and m_secrets stays empty, so a later
            // row tries to start a session again.
            QVERIFY2(secrets->start(&why), qPrintable(why));
            m_secrets = std::move(secrets);
        }
        LinkPasswords::setSecretServiceEnabled(true);
        const QString password = QStringLiteral("into-the-keyring-2");
        const Run linked = link({"Arcade", "nas.local:/srv/games/Arcade.GAME", "--user", "PLAYER", "--dir", data.path()},
                                password);
        QCOMPARE(linked.code, 0);
        QVERIFY2(linked.out.contains("the password is in the desktop's secret store"), qPrintable(linked.out + linked.err));
        // Standard error must be completely empty, which rules out any warning about the old copy.
        QCOMPARE(linked.err, QString());

        const QByteArray settings = readAll(settingsFile);
        // The new password must never be written to the file, even though the store was off for
        // the earlier link.
        QVERIFY(!settings.contains(password.toUtf8()));
        // The earlier copy is gone exactly when the two logins match: removed for the same server
        // and user, kept for another user or another server.
        QCOMPARE(settings.contains(earlierPassword.toUtf8()), !copyRemoved);
        // Looked up through a different path on the same server, which still finds the new
        // password because only server and user are compared.
        QCOMPARE(LinkPasswords::lookup(CatalogueLink::fromAddress("nas.local:/x.GAME", &why)->server(), "PLAYER"),
                 std::optional<QString>(password));
        // Whatever stays in the file is still read back for its own login.
        if (!copyRemoved) {
            // The secret store is turned off again, so the earlier login's password is looked up
            // the same way it was saved.
            LinkPasswords::setSecretServiceEnabled(false);
            QCOMPARE(LinkPasswords::lookup(CatalogueLink::fromAddress(earlierAddress, &why)->server(), earlierUser),
                     std::optional<QString>(earlierPassword));
        }
    }

    // Two movies added in one call get ids 1 and 2 in argument order, and their names come from
    // the file names without the extension, whatever its case.
    void createsAddsAndLists()
    {
        const QString catalogue = path("Shelf.GAME");
        QCOMPARE(run({"create", catalogue}).code, 0);
        const QString a = writeFile("Space Maze.swf", "FWS\x08 maze");
        // The length is given because the literal holds a zero byte; without it QByteArray would
        // stop copying there. The stored bytes must match exactly, zero byte included.
        const QString b = writeFile("pong.SWF", QByteArray("CWS\x0a\x00\xff", 6));
        const Run added = run({"add", catalogue, a, b});
        QCOMPARE(added.code, 0);
        QVERIFY(added.out.contains("added 1 Space Maze"));
        QVERIFY(added.out.contains("added 2 pong"));
        Session session(catalogue);
        QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=2").toByteArray(),
                 QByteArray("CWS\x0a\x00\xff", 6));
        // A newly added game starts with no plays and no thumbnail.
        QCOMPARE(session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=1").toInt(), 0);
        QVERIFY(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").isNull());
    }

    // 230 files in one add: each file gets one "added" line on standard output, and a progress
    // line on standard error names the last one, "adding 230 of 230 (game 230.swf)".
    void manyFilesAreAddedInBatches()
    {
        const QString catalogue = path("Bulk.GAME");
        QCOMPARE(run({"create", catalogue}).code, 0);
        QStringList arguments{"add", catalogue};
        for (int i = 1; i <= 230; ++i)
            arguments << writeFile(QStringLiteral("game %1.swf").arg(i), "FWS game " + QByteArray::number(i));
        const Run added = run(arguments);
        QCOMPARE(added.code, 0);
        QCOMPARE(added.out.count(QStringLiteral("added ")), 230);
        QVERIFY(added.err.contains(QStringLiteral("adding 230 of 230 (game 230.swf)")));
        Session session(catalogue);
        QCOMPARE(session.value("SELECT COUNT(*) FROM FLASH").toInt(), 230);
        // A game from the middle of the run, checked to show that a file was neither skipped nor
        // moved to another id.
        QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=117").toByteArray(), QByteArray("FWS game 117"));
        // Casting to BLOB SUB_TYPE 0 reads the name as raw bytes, so the stored name is compared
        // byte for byte: "game 230", without ".swf".
        QCOMPARE(session.value("SELECT CAST(FLA_NAME AS BLOB SUB_TYPE 0) FROM FLASH WHERE FLA_ID=230").toByteArray(),
                 QByteArray("game 230"));
    }

    // A real process killed at several moments of a real add of a large movie
    // and a second one in the same transaction: the catalogue opens again with
    // every game added before intact and neither of the interrupted ones.
    void aKilledAddKeepsEveryEarlierGame_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("as the movie starts") << "start";
        QTest::newRow("in the middle of the movie") << "middle";
        QTest::newRow("after its last byte, before the commit") << "end";
    }
    void aKilledAddKeepsEveryEarlierGame()
    {
        QFETCH(QString, moment);
        // CATALOG_TOOL holds the path of the built executable, which must be runnable before a
        // child process can be started.
        const QString tool = QStringLiteral(CATALOG_TOOL);
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        QTemporaryDir dir;
        // Builds repeatable bytes that change from one position to the next; the seed makes the
        // two movies differ from each other.
        auto movie = [](qsizetype size, unsigned seed) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char(((i + seed) * 2654435761u) >> 11);
            // The first three bytes are overwritten so the file passes the tool's movie check,
            // without changing its size.
            bytes.replace(0, 3, "FWS"); // the tool adds movies only
            return bytes;
        };
        // The tool commits the two together (far below its batch of 64 MB):
        // when the first one's last byte is written, the second one's 24 MB
        // still stand between it and the commit.
        const QString bigFile = writeFile("big.swf", movie(40 << 20, 0));
        const QString nextFile = writeFile("next.swf", movie(24 << 20, 7));
        QList<QByteArray> earlier;
        QStringList earlierFiles;
        // Three small games: "FWS" followed by 200,000, 200,001 and 200,002 copies of 'a', 'b' and
        // 'c', which makes them 200,003 to 200,005 bytes long.
        for (int i = 0; i < 3; ++i) {
            earlier << QByteArray("FWS") + QByteArray(200000 + i, char('a' + i));
            earlierFiles << writeFile(QStringLiteral("early%1.swf").arg(i), earlier.last());
        }

        // On a loaded machine the tool may get past the moment before this
        // test reads its line; the add then finished whole, which shows
        // nothing, and it is tried again on a new catalogue.
        QString catalogue;
        QProcess child;
        QByteArray seen;
        bool killed = false;
        // Up to three attempts. killed becomes true only when the kill call succeeds, and that
        // ends the loop.
        for (int attempt = 1; !killed; ++attempt) {
            if (attempt > 3)
                QFAIL(qPrintable(QStringLiteral("the tool finished before the kill three times; it last said:\n")
                                 + QString::fromUtf8(seen)));
            // A fresh catalogue for every attempt, because an add that finished before the kill
            // has already committed both movies and would spoil the count of three.
            catalogue = dir.filePath(QStringLiteral("Killed%1.GAME").arg(attempt));
            QCOMPARE(run({"create", catalogue}).code, 0);
            // The earlier games are added by a separate run that finishes first, so they are
            // committed before the child starts.
            QCOMPARE(run(QStringList{"add", catalogue} + earlierFiles).code, 0);
            seen.clear();
            child.start(tool, {"add", catalogue, bigFile, nextFile});
            QVERIFY(child.waitForStarted());
            // Killed by the number it started with, and only while it runs.
            const pid_t pid = pid_t(child.processId());
            QVERIFY(pid > 0);
            // The lambda is polled for up to 300,000 ms and returns true once it has decided to
            // kill, or once the child has ended without reaching the moment.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Output arrives in pieces, so it is added to seen and the whole buffer is
                    // split again on every poll. A half-written line cannot match, because the
                    // pattern needs the closing " MB".
                    seen += child.readAllStandardError();
                    for (const QByteArray &line : seen.split('\n')) {
                        const QRegularExpressionMatch m =
                            QRegularExpression(QStringLiteral("big.swf\\): ([0-9.]+) of ([0-9.]+) MB"))
                                .match(QString::fromUtf8(line));
                        if (!m.hasMatch())
                            continue;
                        const double done = m.captured(1).toDouble(), size = m.captured(2).toDouble();
                        // "start" kills on the first progress line of the big movie; "middle"
                        // needs at least 16 MB done and less than the whole; "end" needs done
                        // equal to the total, with the second movie still to write.
                        if ((moment == "start") || (moment == "middle" && done >= 16 && done < size)
                            || (moment == "end" && done == size)) {
                            // The child has already ended, so no kill is sent; killed stays false
                            // and the checks below decide whether to try again.
                            if (child.state() != QProcess::Running)
                                return true;
                            // SIGKILL cannot be caught, so the tool gets no chance to clean up or
                            // commit. A failed kill call leaves killed false.
                            killed = ::kill(pid, SIGKILL) == 0;
                            return true;
                        }
                    }
                    // The child ended without reaching the moment; the wait stops and the attempt
                    // is judged below.
                    return child.state() == QProcess::NotRunning;
                },
                300000));
            QVERIFY2(ProcessTree::ended(child, 30000), "the tool did not end after the kill");
            // An attempt without a kill is only acceptable when the tool finished cleanly; any
            // other ending fails the test instead of being retried.
            if (!killed)
                QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                         qPrintable(QStringLiteral("the tool ended on its own before the moment: ") + QString::fromUtf8(seen)));
        }
        // The loop only ends after a successful kill, so the child must have died by the signal.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Collects whatever the tool wrote between the last poll and its death, so the next check
        // sees all of it.
        seen += child.readAllStandardError();
        // Everything the tool said before it died: the second movie was not
        // written whole, so nothing of the add can have been committed.
        QVERIFY2(!seen.contains("next.swf): 24.0 of 24.0 MB"), seen.constData());
        // "added" lines are printed only once the add is done, so none may appear.
        QVERIFY2(!child.readAllStandardOutput().contains("added"), seen.constData());

        // Every earlier game is there, byte for byte; neither interrupted one.
        {
            // The session is scoped so its attachment ends before the tool runs again below.
            Session session(catalogue);
            for (int i = 0; i < 3; ++i) {
                // The earlier games hold ids 1 to 3 and must come back byte for byte, names
                // included.
                QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=?", {i + 1}).toByteArray(), earlier[i]);
                QCOMPARE(session.value("SELECT CAST(FLA_NAME AS BLOB SUB_TYPE 0) FROM FLASH WHERE FLA_ID=?", {i + 1})
                             .toByteArray(),
                         QStringLiteral("early%1").arg(i).toUtf8());
            }
            // Exactly three rows: no part of either interrupted movie was kept.
            QCOMPARE(session.value("SELECT COUNT(*) FROM FLASH").toInt(), 3);
        }
        // And the catalogue takes new games again.
        const Run again = run({"add", catalogue, writeFile("after.swf", "FWS after")});
        QCOMPARE(again.code, 0);
        QCOMPARE(games(catalogue), 4);
    }

    void listShowsEveryGame()
    {
        // The list columns are id, times played, thumbnail size, movie size and name: the row {3,
        // "three", 7, "jpeg", "12345"} lists as 3, 7, 4 (bytes of "jpeg"), 5 (bytes of "12345"),
        // three.
        const QString catalogue = create(path("Listed.GAME"), {{3, "three", 7, "jpeg", "12345"}});
        const Run listed = run({"list", catalogue});
        QCOMPARE(listed.code, 0);
        QVERIFY2(listed.out.contains("3\t7\t4\t5\tthree"), qPrintable(listed.out));
    }

    // The demo catalogue must hold at least five games; the first has a movie header and a
    // thumbnail that decodes as a 200 × 150 JPEG.
    void theDemoHasRealMoviesAndPictures()
    {
        QTemporaryDir demoDir;
        QCOMPARE(run({"demo", demoDir.path()}).code, 0);
        const QString catalogue = demoDir.filePath("Demo.GAME");
        QVERIFY(games(catalogue) >= 5);
        Session session(catalogue);
        const QByteArray swf = session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=1").toByteArray();
        QVERIFY(swf.startsWith("FWS"));
        const QImage thumb =
            JpegCodec::decode(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").toByteArray());
        QCOMPARE(thumb.size(), QSize(200, 150));
    }

    void badInputChangesNothing_data()
    {
        // Exit code 2 marks wrong or missing arguments, 1 a failure on the files named; every row
        // must leave all files as they were.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        // An empty string is contained in any message, so in those rows only the code and a
        // non-empty standard error are checked.
        QTest::addColumn<QString>("says"); // part of the message, where it matters
        QTest::newRow("nothing") << QStringList{} << 2 << QString();
        QTest::newRow("unknown command") << QStringList{"drop", "x"} << 2 << QString();
        QTest::newRow("create without a file") << QStringList{"create"} << 2 << QString();
        QTest::newRow("create over a file") << QStringList{"create", "@existing"} << 1 << QString();
        QTest::newRow("add to a missing catalogue") << QStringList{"add", "@missing", "@movie"} << 1 << QString();
        // The first movie is valid and only the second is missing; the unchanged bytes checked
        // below show the valid one was not added either.
        QTest::newRow("add a missing movie") << QStringList{"add", "@existing", "@movie", "@missing"} << 1 << QString();
        QTest::newRow("add nothing") << QStringList{"add", "@existing"} << 2 << QString();
        QTest::newRow("list a missing catalogue") << QStringList{"list", "@missing"} << 1 << QString();
        // A movie file given where a catalogue is expected.
        QTest::newRow("list a file that is no catalogue") << QStringList{"list", "@movie"} << 1 << QString();
        QTest::newRow("demo into a missing directory") << QStringList{"demo", "@missing"} << 1 << QString();
        QTest::newRow("add a file that is not a movie")
            << QStringList{"add", "@existing", "@movie", "@text"} << 1 << "not a Flash movie";
        QTest::newRow("add a catalogue in use") << QStringList{"add", "@held", "@movie"} << 1
                                                << "@held is in use by another process";
        QTest::newRow("list a catalogue in use") << QStringList{"list", "@held"} << 1
                                                 << "@held is in use by another process";
    }
    void badInputChangesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // The one-game catalogue whose bytes must be the same after every row.
        const QString existing = create(dir.filePath("Existing.GAME"), {{1, "kept", 1, {}, "a"}});
        const QByteArray before = [&] {
            QFile f(existing);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // The movie file holds only the three header letters.
        QFile movie(dir.filePath("movie.swf"));
        movie.open(QIODevice::WriteOnly);
        movie.write("FWS");
        movie.close();
        QFile text(dir.filePath("passwd"));
        text.open(QIODevice::WriteOnly);
        text.write("root:x:0:0:root:/root:/bin/bash\n");
        text.close();
        // Attached by another process, which the engine's lock on the file shows.
        const QString held = create(dir.filePath("Held.GAME"), {{1, "held", 1, {}, "FWS"}});
        QProcess holder;
        if (arguments.contains("@held")) {
            // isql-fb attaches the catalogue and then waits for commands on its standard input,
            // which keeps the file held until that input is closed.
            holder.start("isql-fb", {"-q", "-u", kUser, "-p", kPassword, held});
            QVERIFY(holder.waitForStarted());
            // Waits up to 20 s until the engine's lock on the file can be seen, so the tool meets
            // a held file and does not run before the attach.
            QTRY_VERIFY_WITH_TIMEOUT(FileLocks::isHeld(held), 20000);
        }
        // The expected message has its placeholder filled in as well, so it names the same full
        // path the tool reports.
        says.replace("@held", held);
        for (QString &a : arguments) {
            a.replace("@held", held);
            a.replace("@text", text.fileName());
            a.replace("@existing", existing);
            a.replace("@missing", dir.filePath("missing.GAME"));
            a.replace("@movie", movie.fileName());
        }
        const Run result = run(arguments);
        QCOMPARE(result.code, code);
        // Every failing row writes something to standard error, even when no text is expected.
        QVERIFY(!result.err.isEmpty());
        QVERIFY2(result.err.contains(says), qPrintable(result.err));
        // Only the @held rows start isql-fb. Closing its input ends it, which frees the file for
        // games(held) below.
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(20000));
        }
        // The held catalogue still holds its one game, whether or not it was attached.
        QCOMPARE(games(held), 1);
        // The missing path is never created, not by create, add, list or demo.
        QVERIFY(!QFile::exists(dir.filePath("missing.GAME")));
        QFile after(existing);
        after.open(QIODevice::ReadOnly);
        // The existing catalogue is compared byte for byte with its state before the run.
        QCOMPARE(after.readAll(), before);
    }

    // The real tool, run by a user who does not own the engine's shared lock
    // directory, still makes, fills and lists a catalogue; and the engine's
    // own lock on the file still turns it away while another process has it.
    void anotherUserWorksBesideTheSharedLockDirectory()
    {
        OtherUser user;
        // An empty string means the other account is ready; otherwise it gives the reason, and the
        // test is skipped.
        const QString why = user.prepare();
        if (!why.isEmpty())
            JUMBLETOP_SKIP_MISSING(why);
        const QString catalogue = user.home() + QStringLiteral("/Shelf.GAME");
        const QString movie = user.home() + QStringLiteral("/Maze.swf");
        {
            QFile f(movie);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("FWS\x08 maze");
        }
        // The file is handed over with user.give so the other account can read it for the add
        // below.
        QVERIFY(user.give(movie));
        // Runs the built tool as the other user, waits up to two minutes, and then reads both
        // output channels.
        auto tool = [&](const QStringList &arguments) {
            QProcess process;
            user.start(process, QStringLiteral(CATALOG_TOOL), arguments);
            process.waitForFinished(120000);
            return Run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
        };
        for (const QStringList &arguments :
             {QStringList{"create", catalogue}, QStringList{"add", catalogue, movie}}) {
            const Run done = tool(arguments);
            QVERIFY2(done.code == 0, qPrintable(done.err));
        }
        const Run listed = tool({"list", catalogue});
        QCOMPARE(listed.code, 0);
        // The name is the last column, so a tab comes before it and a newline after it.
        QVERIFY2(listed.out.contains("\tMaze\n"), qPrintable(listed.out));
        // Its lock files went to a directory of its own.
        QVERIFY(!QDir(user.home() + QStringLiteral("/run/jumbletop-firebird")).isEmpty());

        {
            // This process holds the catalogue through its own Session, and the other user's run
            // must report it as in use with code 1. The block's end closes the session.
            Session holder(catalogue); // this process attaches the file
            const Run refused = tool({"list", catalogue});
            QCOMPARE(refused.code, 1);
            QVERIFY2(refused.err.contains("in use by another process"), qPrintable(refused.err));
        }
    }

    // An old catalogue is shown through the on-disk reader, without touching it.
    void listShowsAnOldCatalogue()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("Shelf.GAME");
        // The catalogue is a copy of a stored fixture file, so the original fixture is never
        // touched.
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", old));
        const Run listed = run({"list", old});
        QCOMPARE(listed.code, 0);
        const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
        // One header line plus one line for each game the fixture is known to hold.
        QCOMPARE(lines.size(), 1 + OldCatalogues::expected("Shelf").size());
        QCOMPARE(lines.first(), QStringLiteral("id\tplayed\tthumbnail\tmovie\tname"));
        QVERIFY2(listed.out.contains("\n1\t320\t8192\t900\tMoon Lander Gold Edition\n"), qPrintable(listed.out));
        // The old format is listed anyway, with a warning on standard error that names its on-disk
        // structure and suggests the convert command.
        QVERIFY2(listed.err.contains("on-disk structure 11.2") && listed.err.contains("jumbletop-catalog convert"),
                 qPrintable(listed.err));
        // Listing must leave the old file byte-identical to the fixture.
        QCOMPARE(OldCatalogues::bytesOf(old), OldCatalogues::bytesOf(OldCatalogues::fixture("Shelf.GAME")));
    }

    void convertsAnOldCatalogue()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("Shelf.GAME");
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", old));
        // Conversion to a second path: the report names the source and its 32 games, and progress
        // counts up to game 32 of 32.
        const Run elsewhere = run({"convert", old, dir.filePath("Copy.GAME")});
        QVERIFY2(elsewhere.code == 0, qPrintable(elsewhere.err));
        QVERIFY2(elsewhere.out.contains(QStringLiteral("converted %1: 32 games").arg(old)), qPrintable(elsewhere.out));
        QVERIFY2(elsewhere.err.contains("converting game 32 of 32"), qPrintable(elsewhere.err));
        QString difference = OldCatalogues::differenceFromExpected(dir.filePath("Copy.GAME"), "Shelf");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // With one argument, conversion happens in place and the original stays beside it with
        // ".orig" added.
        const Run inPlace = run({"convert", old});
        QVERIFY2(inPlace.code == 0, qPrintable(inPlace.err));
        QVERIFY2(inPlace.out.contains(QStringLiteral("the original is kept as %1.orig").arg(old)), qPrintable(inPlace.out));
        difference = OldCatalogues::differenceFromExpected(old, "Shelf");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(OldCatalogues::bytesOf(old + ".orig"), OldCatalogues::bytesOf(OldCatalogues::fixture("Shelf.GAME")));
        // Converted, it lists through the engine like any catalogue.
        const Run listed = run({"list", old});
        QCOMPARE(listed.code, 0);
        // A converted catalogue lists without any warning, unlike the old file above.
        QVERIFY(listed.err.isEmpty());
        QVERIFY(listed.out.contains("\n1\t320\t8192\t900\tMoon Lander Gold Edition\n"));
    }

    void salvageListsTheGamesItCouldNotRead()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("Shelf.GAME");
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", old));
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Rounds the middle of the file down to a multiple of 4096: for a 1,000,000-byte file,
            // 500,000 / 4096 = 122, and 122 × 4096 = 499,712. Sixteen KiB of zeros are written
            // from there.
            f.seek(f.size() / 2 / 4096 * 4096);
            f.write(QByteArray(4 * 4096, '\0'));
        }
        const QByteArray damaged = OldCatalogues::bytesOf(old);
        const Run refused = run({"convert", old});
        QCOMPARE(refused.code, 1);
        // Without --salvage one unreadable game stops the conversion, and the message says nothing
        // was converted.
        QVERIFY2(refused.err.contains(QRegularExpression("game \\d+: .*; nothing converted")), qPrintable(refused.err));
        QCOMPARE(OldCatalogues::bytesOf(old), damaged);
        // Hidden files are listed too, so no temporary or partial file may be left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Shelf.GAME"});

        const Run salvaged = run({"convert", "--salvage", old});
        // Exit code 3 marks a conversion that finished with games left out, each one reported on
        // standard error.
        QCOMPARE(salvaged.code, 3);
        QVERIFY2(salvaged.err.contains(QRegularExpression("game \\d+ not converted: ")), qPrintable(salvaged.err));
        QVERIFY2(salvaged.out.contains("converted " + old), qPrintable(salvaged.out));
        // The damaged original is kept byte for byte under ".orig".
        QCOMPARE(OldCatalogues::bytesOf(old + ".orig"), damaged);
    }

    void convertingBadInputWritesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no file") << QStringList{"convert"} << 2 << QString();
        // Convert takes at most a source and a target, so three file arguments are an argument
        // error.
        QTest::newRow("three files") << QStringList{"convert", "@old", "@new", "@new"} << 2 << QString();
        QTest::newRow("a missing file") << QStringList{"convert", "@missing"} << 1 << "no such catalogue file";
        QTest::newRow("not a Firebird file") << QStringList{"convert", "@text"} << 1 << "not a Firebird database";
        QTest::newRow("an unknown on-disk structure") << QStringList{"convert", "@ods13"} << 1 << "on-disk structure 13.";
        // The message starts with the truncated file's path.
        QTest::newRow("a truncated file") << QStringList{"convert", "@truncated", "@new"} << 1 << "@truncated: ";
        // A real Firebird database without a FLASH table is not a catalogue.
        QTest::newRow("no table FLASH") << QStringList{"convert", "@fbtest"} << 1 << "FLASH";
        QTest::newRow("already current") << QStringList{"convert", "@current"} << 1 << "current format";
        QTest::newRow("onto an existing file") << QStringList{"convert", "@old", "@current"} << 1
                                               << "already exists; not replaced";
        QTest::newRow("list an unknown on-disk structure") << QStringList{"list", "@ods13"} << 1 << "on-disk structure 13.";
    }
    void convertingBadInputWritesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // Each placeholder maps to one file of the row's directory; all of them are made for every
        // row, so any row can be checked against all of them.
        QMap<QString, QString> files{{"@old", dir.filePath("Old.GAME")},       {"@text", dir.filePath("Text.GAME")},
                                     {"@ods13", dir.filePath("Future.GAME")},  {"@truncated", dir.filePath("Cut.GAME")},
                                     {"@fbtest", dir.filePath("Employee.GAME")}, {"@current", dir.filePath("Now.GAME")}};
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", files["@old"]));
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", files["@ods13"]));
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", files["@truncated"]));
        QVERIFY(OldCatalogues::copyTo("fbtest20.fdb", files["@fbtest"]));
        create(files["@current"], {{1, "now", 1, {}, "FWS"}});
        {
            QFile f(files["@text"]);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("root:x:0:0:root:/root:/bin/bash\n");
        }
        {
            // Two bytes at offset 18 are overwritten; the @ods13 rows expect the tool to report
            // on-disk structure 13.
            QFile f(files["@ods13"]);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(18);
            f.write(QByteArray("\x0d\x80", 2));
        }
        {
            QFile f(files["@truncated"]);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Keeps the first third of the copied catalogue.
            QVERIFY(f.resize(f.size() / 3));
        }
        // Snapshot of every file's bytes and of the directory listing, hidden files included,
        // taken before the run.
        QMap<QString, QByteArray> before;
        for (const QString &file : files)
            before.insert(file, OldCatalogues::bytesOf(file));
        const QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Placeholders of the map are replaced first, then the two paths that do not exist before
        // the run.
        for (QString &a : arguments) {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                a.replace(it.key(), it.value());
            a.replace("@new", dir.filePath("New.GAME"));
            a.replace("@missing", dir.filePath("Missing.GAME"));
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            says.replace(it.key(), it.value());
        const Run result = run(arguments);
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.contains(says), qPrintable(result.err));
        // No file may appear or disappear, hidden ones included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), present);
        for (const QString &file : files)
            QCOMPARE(OldCatalogues::bytesOf(file), before.value(file));
    }

    // The real tool converting in place, killed at several moments read from
    // its progress: the old file stays under its own name, or the new complete
    // catalogue is there with the original kept; never neither, never half a
    // file under the catalogue's name. The next run finishes the work.
    void aKilledConversionLosesNothing_data()
    {
        QTest::addColumn<QString>("moment"); // a pattern of the progress line to kill at
        // The match is counted from the start of the output: 3 with "\(id 6\): " means the third
        // progress line about game 6.
        QTest::addColumn<int>("occurrence"); // the how-manieth line that matches
        QTest::addColumn<bool>("beforeTheRename"); // the old file must still be the catalogue
        QTest::newRow("reading the old file") << "^reading " << 1 << true;
        QTest::newRow("at the first game") << "^converting game 1 of" << 1 << true;
        QTest::newRow("in the middle of the 6 MB movie") << "\\(id 6\\): " << 3 << true;
        QTest::newRow("after the last game") << "^converting game 32 of 32" << 1 << true;
        QTest::newRow("checking") << "^checking" << 1 << true;
        QTest::newRow("keeping the original and renaming") << "^keeping the original" << 1 << false;
    }
    void aKilledConversionLosesNothing()
    {
        QFETCH(QString, moment);
        QFETCH(int, occurrence);
        QFETCH(bool, beforeTheRename);
        const QString tool = QStringLiteral(CATALOG_TOOL);
        QTemporaryDir dir;
        const QString catalogue = dir.filePath("Killed.GAME");
        QVERIFY(OldCatalogues::copyTo("Shelf.GAME", catalogue));
        const QByteArray original = OldCatalogues::bytesOf(catalogue);
        QProcess child;
        // One argument, so the tool converts in place and renames at the end.
        child.start(tool, {"convert", catalogue});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        const QRegularExpression at(moment);
        bool killed = false;
        QByteArray seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += child.readAllStandardError();
                // The whole output is split again on every poll, so the count starts from zero
                // each time and the same line is never counted twice.
                int matching = 0;
                for (const QByteArray &line : seen.split('\n')) {
                    if (at.match(QString::fromUtf8(line)).hasMatch() && ++matching == occurrence) {
                        // killed records that the moment was reached, even when the child had
                        // already ended and no signal was sent.
                        if (child.state() != QProcess::NotRunning)
                            ::kill(pid_t(pid), SIGKILL);
                        killed = true;
                        return true;
                    }
                }
                return child.state() == QProcess::NotRunning;
            },
            300000));
        // Fails when the tool ended without ever printing the moment.
        QVERIFY2(killed, seen.constData());
        // In the last row the tool may have ended on its own before the kill.
        QVERIFY2(ProcessTree::ended(child, 30000), "the tool did not end after the kill");
        if (beforeTheRename) {
            // Before the rename the kill must have hit the running tool.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            // The renames take a moment only: the tool may have finished
            // before the kill arrived, and then it must have finished well.
            QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 0,
                     qPrintable(child.readAllStandardError()));
        }

        QVERIFY2(QFileInfo(catalogue).isFile(), "the catalogue's name is gone");
        // Byte equality with the original shows the catalogue's name still points to the old file.
        const bool stillOld = OldCatalogues::bytesOf(catalogue) == original;
        if (beforeTheRename)
            QVERIFY(stillOld);
        // Once the new file has taken the name, the old one must be kept as ".orig" and the new
        // one must be a complete conversion.
        if (!stillOld) {
            // The rename happened: the new catalogue is complete, the original kept.
            QCOMPARE(OldCatalogues::bytesOf(catalogue + ".orig"), original);
            const QString difference = OldCatalogues::differenceFromExpected(catalogue, "Shelf");
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
        // The only catalogue in the folder is this one, whatever was left.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name == "Killed.GAME" || !name.toLower().endsWith(".game"), qPrintable(name));

        // The next run finishes the work and leaves nothing else behind.
        if (stillOld) {
            // The old file is still in place, so a new conversion must finish the job by itself.
            const Run again = run({"convert", catalogue});
            QVERIFY2(again.code == 0, qPrintable(again.err));
            const QString difference = OldCatalogues::differenceFromExpected(catalogue, "Shelf");
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
        // Whichever path was taken, the folder ends with exactly the converted catalogue and the
        // original, and no leftover.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Killed.GAME", "Killed.GAME.orig"}));
        QCOMPARE(OldCatalogues::bytesOf(catalogue + ".orig"), original);
    }

    // link writes its one file into the directory it is given: the real tool,
    // started with a data home of the test's own, leaves that home as it was.
    void linkWritesOnlyIntoTheDirectoryGiven_data()
    {
        QTest::addColumn<bool>("dirExists");
        QTest::addColumn<int>("code");
        QTest::newRow("into a directory") << true << 0;
        QTest::newRow("into a missing directory") << false << 1;
    }
    // The real tool runs with HOME and both XDG homes inside root; a link file may appear only in
    // the given directory, and the data home must stay empty.
    void linkWritesOnlyIntoTheDirectoryGiven()
    {
        QFETCH(bool, dirExists);
        QFETCH(int, code);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("data"));
        QVERIFY(QDir(root.path()).mkpath("config"));
        const QString dir = root.filePath("links");
        if (dirExists)
            QVERIFY(QDir(root.path()).mkpath("links"));

        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.path());
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        // With no session bus address the tool cannot reach the desktop's secret store.
        env.remove("DBUS_SESSION_BUS_ADDRESS"); // the password goes to the settings store
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(CATALOG_TOOL), {"link", "Club", "server.example:/srv/Club.GAME", "--user",
                                                  "PLAYER", "--dir", dir});
        QVERIFY(tool.waitForStarted());
        // The password arrives on standard input, and closing the channel then gives the tool end
        // of input.
        tool.write("secret\n");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(60000));
        QVERIFY2(tool.exitCode() == code, tool.readAllStandardError().constData());

        QCOMPARE(QFileInfo::exists(QDir(dir).filePath("Club.GAMELINK")), code == 0);
        QCOMPARE(QDir(root.filePath("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // A missing target directory is not created; the tool fails with code 1 instead.
        QCOMPARE(QFileInfo::exists(dir), dirExists);
    }

    // A link that does not fit on the disk is not written at all, and the
    // tool says why.
    void linkOnAFullDiskLeavesNoPiece_data()
    {
        // Either nothing at all is left free, or exactly one page.
        QTest::addColumn<qint64>("free"); // bytes left on the disk
        QTest::newRow("no room") << qint64(0);
        QTest::newRow("room for the link") << qint64(SmallDisk::kPage);
    }
    void linkOnAFullDiskLeavesNoPiece()
    {
        QFETCH(qint64, free);
        SmallDisk disk(32);
        if (!disk.isMounted())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
        // Fills the small disk until only `free` bytes are left.
        QVERIFY(disk.fill(free));
        // Passwords go to the temporary settings store, so the test needs no secret store and the
        // only writes are the link file and that store.
        const PasswordsInASettingsStore passwords;

        const Run linked =
            link({"Club", "server.example:/srv/Club.GAME", "--user", "PLAYER", "--dir", disk.path()}, "secret");
        const QString file = disk.filePath("Club.GAMELINK");
        if (free == 0) {
            QCOMPARE(linked.code, 1);
            // The message is compared whole: the program name, the full path of the link and the
            // reason, ending with a newline.
            QCOMPARE(linked.err, QStringLiteral("jumbletop-catalog: Could not save %1: the disk is full\n").arg(file));
            // Only the filler remains, so no partial or temporary link file was left on the disk.
            QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({".filler"}));
        } else {
            QVERIFY2(linked.code == 0, qPrintable(linked.err));
            QString why;
            const std::optional<CatalogueLink> read = CatalogueLink::readFile(file, &why);
            QVERIFY2(read, qPrintable(why));
            // The link is read back to show it was written whole; the address it was given,
            // without a port, is stored with port 3050.
            QCOMPARE(read->address(), QStringLiteral("server.example/3050:/srv/Club.GAME"));
        }
    }

    void theDemoIsNotMadeTwice()
    {
        QTemporaryDir demoDir;
        QCOMPARE(run({"demo", demoDir.path()}).code, 0);
        // The second demo into the same directory must refuse, with code 1, because Demo.GAME
        // already exists.
        const Run again = run({"demo", demoDir.path()});
        QCOMPARE(again.code, 1);
        QVERIFY(again.err.contains("already exists"));
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(CatalogToolTest)
#include "CatalogToolTest.moc"
