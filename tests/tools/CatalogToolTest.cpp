#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "FileTools.h"
#include "JpegCodec.h"
#include "OtherUser.h"
#include "TestEnvironment.h"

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

    struct Run
    {
        int code;
        QString out, err;
    };
    Run run(const QStringList &arguments)
    {
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool(arguments, outStream, errStream);
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    int games(const QString &catalogue)
    {
        return Session(catalogue).value("SELECT COUNT(*) FROM FLASH").toInt();
    }

private slots:
    void createsAddsAndLists()
    {
        const QString catalogue = path("Shelf.GAME");
        QCOMPARE(run({"create", catalogue}).code, 0);
        const QString a = writeFile("Space Maze.swf", "FWS\x08 maze");
        const QString b = writeFile("pong.SWF", QByteArray("CWS\x0a\x00\xff", 6));
        const Run added = run({"add", catalogue, a, b});
        QCOMPARE(added.code, 0);
        QVERIFY(added.out.contains("added 1 Space Maze"));
        QVERIFY(added.out.contains("added 2 pong"));
        Session session(catalogue);
        QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=2").toByteArray(),
                 QByteArray("CWS\x0a\x00\xff", 6));
        QCOMPARE(session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=1").toInt(), 0);
        QVERIFY(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").isNull());
    }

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
        QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=117").toByteArray(), QByteArray("FWS game 117"));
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
        const QString tool = QStringLiteral(CATALOG_TOOL);
        QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        QTemporaryDir dir;
        const QString catalogue = dir.filePath("Killed.GAME");
        QCOMPARE(run({"create", catalogue}).code, 0);
        QList<QByteArray> earlier;
        QStringList arguments{"add", catalogue};
        for (int i = 0; i < 3; ++i) {
            earlier << QByteArray("FWS") + QByteArray(200000 + i, char('a' + i));
            arguments << writeFile(QStringLiteral("early%1.swf").arg(i), earlier.last());
        }
        QCOMPARE(run(arguments).code, 0);

        auto movie = [](qsizetype size, unsigned seed) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char(((i + seed) * 2654435761u) >> 11);
            bytes.replace(0, 3, "FWS"); // the tool adds movies only
            return bytes;
        };
        // The tool commits the two together (far below its batch of 64 MB):
        // when the first one's last byte is written, the second one's 24 MB
        // still stand between it and the commit.
        const QString bigFile = writeFile("big.swf", movie(40 << 20, 0));
        const QString nextFile = writeFile("next.swf", movie(24 << 20, 7));
        QProcess child;
        child.start(tool, {"add", catalogue, bigFile, nextFile});
        QVERIFY(child.waitForStarted());
        // Killed by the number it started with, and only while it runs.
        const pid_t pid = pid_t(child.processId());
        QVERIFY(pid > 0);
        bool killed = false;
        QByteArray seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += child.readAllStandardError();
                for (const QByteArray &line : seen.split('\n')) {
                    const QRegularExpressionMatch m =
                        QRegularExpression(QStringLiteral("big.swf\\): ([0-9.]+) of ([0-9.]+) MB"))
                            .match(QString::fromUtf8(line));
                    if (!m.hasMatch())
                        continue;
                    const double done = m.captured(1).toDouble(), size = m.captured(2).toDouble();
                    if ((moment == "start") || (moment == "middle" && done >= 16 && done < size)
                        || (moment == "end" && done == size)) {
                        if (child.state() != QProcess::Running)
                            return true;
                        killed = ::kill(pid, SIGKILL) == 0;
                        return true;
                    }
                }
                return child.state() == QProcess::NotRunning;
            },
            300000));
        QVERIFY2(killed, seen.constData());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        seen += child.readAllStandardError();
        // Everything the tool said before it died: the second movie was not
        // written whole, so nothing of the add can have been committed.
        QVERIFY2(!seen.contains("next.swf): 24.0 of 24.0 MB"), seen.constData());
        QVERIFY2(!child.readAllStandardOutput().contains("added"), seen.constData());

        // Every earlier game is there, byte for byte; neither interrupted one.
        {
            Session session(catalogue);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=?", {i + 1}).toByteArray(), earlier[i]);
                QCOMPARE(session.value("SELECT CAST(FLA_NAME AS BLOB SUB_TYPE 0) FROM FLASH WHERE FLA_ID=?", {i + 1})
                             .toByteArray(),
                         QStringLiteral("early%1").arg(i).toUtf8());
            }
            QCOMPARE(session.value("SELECT COUNT(*) FROM FLASH").toInt(), 3);
        }
        // And the catalogue takes new games again.
        const Run again = run({"add", catalogue, writeFile("after.swf", "FWS after")});
        QCOMPARE(again.code, 0);
        QCOMPARE(games(catalogue), 4);
    }

    void listShowsEveryGame()
    {
        const QString catalogue = create(path("Listed.GAME"), {{3, "three", 7, "jpeg", "12345"}});
        const Run listed = run({"list", catalogue});
        QCOMPARE(listed.code, 0);
        QVERIFY2(listed.out.contains("3\t7\t4\t5\tthree"), qPrintable(listed.out));
    }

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
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says"); // part of the message, where it matters
        QTest::newRow("nothing") << QStringList{} << 2 << QString();
        QTest::newRow("unknown command") << QStringList{"drop", "x"} << 2 << QString();
        QTest::newRow("create without a file") << QStringList{"create"} << 2 << QString();
        QTest::newRow("create over a file") << QStringList{"create", "@existing"} << 1 << QString();
        QTest::newRow("add to a missing catalogue") << QStringList{"add", "@missing", "@movie"} << 1 << QString();
        QTest::newRow("add a missing movie") << QStringList{"add", "@existing", "@movie", "@missing"} << 1 << QString();
        QTest::newRow("add nothing") << QStringList{"add", "@existing"} << 2 << QString();
        QTest::newRow("list a missing catalogue") << QStringList{"list", "@missing"} << 1 << QString();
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
        const QString existing = create(dir.filePath("Existing.GAME"), {{1, "kept", 1, {}, "a"}});
        const QByteArray before = [&] {
            QFile f(existing);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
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
            holder.start("isql-fb", {"-q", "-u", kUser, "-p", kPassword, held});
            QVERIFY(holder.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(FileTools::isLockedByAnotherHolder(held), 20000);
        }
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
        QVERIFY(!result.err.isEmpty());
        QVERIFY2(result.err.contains(says), qPrintable(result.err));
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(20000));
        }
        QCOMPARE(games(held), 1);
        QVERIFY(!QFile::exists(dir.filePath("missing.GAME")));
        QFile after(existing);
        after.open(QIODevice::ReadOnly);
        QCOMPARE(after.readAll(), before);
    }

    // The real tool, run by a user who does not own the engine's shared lock
    // directory, still makes, fills and lists a catalogue; and the engine's
    // own lock on the file still turns it away while another process has it.
    void anotherUserWorksBesideTheSharedLockDirectory()
    {
        OtherUser user;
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
        QVERIFY(user.give(movie));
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
        QVERIFY2(listed.out.contains("\tMaze\n"), qPrintable(listed.out));
        // Its lock files went to a directory of its own.
        QVERIFY(!QDir(user.home() + QStringLiteral("/run/jumbletop-firebird")).isEmpty());

        {
            Session holder(catalogue); // this process attaches the file
            const Run refused = tool({"list", catalogue});
            QCOMPARE(refused.code, 1);
            QVERIFY2(refused.err.contains("in use by another process"), qPrintable(refused.err));
        }
    }

    void theDemoIsNotMadeTwice()
    {
        QTemporaryDir demoDir;
        QCOMPARE(run({"demo", demoDir.path()}).code, 0);
        const Run again = run({"demo", demoDir.path()});
        QCOMPARE(again.code, 1);
        QVERIFY(again.err.contains("already exists"));
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(CatalogToolTest)
#include "CatalogToolTest.moc"
