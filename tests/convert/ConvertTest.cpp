/*
 * Runs ConvertCatalogueJob on catalogue fixtures written by older engines and checks both what it
 * returns and what it leaves on disk. The convert helper builds a job from encoded paths and the
 * fixture credentials, runs it and hands back its Result. Each test copies a fixture into its own
 * QTemporaryDir, so the exact listing from entries shows every file the job created, kept or
 * removed. Successful runs are compared row by row with differenceFromExpected. Failures are
 * checked through the Result's error text and a byte-for-byte comparison with the input. The cases
 * cover in-place and side-by-side output, a name that is not UTF-8, a taken backup name, leftovers
 * of a killed run, cancelling, salvage and rejected input.
 */
#include "TestEnvironment.h"
#include "CatalogueFixture.h"
#include "ConvertCatalogueJob.h"
#include "EngineFileName.h"
#include "OldCatalogues.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CatalogueFixture;
using namespace OldCatalogues;

// Converting catalogues that the genuine older engines wrote into the
// current format: every row as the old engine read it, the original kept, and
// nothing left half done.
class ConvertTest : public QObject
{
    Q_OBJECT

    static ConvertCatalogueJob::Result convert(const QString &oldPath, const QString &newPath = {},
                                               ConvertCatalogueJob::Options options = {})
    {
        // An empty newPath encodes to an empty byte array, which asks for in-place conversion with
        // the original kept beside it. Default Options leave salvage off.
        ConvertCatalogueJob job(QFile::encodeName(oldPath), QFile::encodeName(newPath), kUser, kPassword, options);
        // Every test reads result() straight after run(), so run() is treated as returning only
        // once the job has finished.
        job.run();
        return job.result();
    }
    static QStringList entries(const QTemporaryDir &dir)
    {
        // Hidden and System are included so that dot-files or other odd leftovers also show up and
        // fail the exact-list comparisons. Sorting by name fixes the order of the expected lists.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    // Each row names a fixture without its .GAME suffix. The same name is the key for expected()
    // and differenceFromExpected.
    void convertsInPlaceKeepingTheOriginal_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("ODS 11.2, 4 KB pages") << "Shelf";
        QTest::newRow("ODS 11.2, 8 KB pages") << "Shelf8k";
        QTest::newRow("ODS 10.1 (Firebird 1.5)") << "Shelf15";
    }
    void convertsInPlaceKeepingTheOriginal()
    {
        QFETCH(QString, catalogue);
        QTemporaryDir dir;
        const QString path = dir.filePath(catalogue + ".GAME");
        QVERIFY(copyTo(catalogue + ".GAME", path));
        // Taken before the run so that the kept original can be compared byte for byte afterwards.
        const QByteArray original = bytesOf(path);

        const ConvertCatalogueJob::Result result = convert(path);
        QVERIFY2(result.ok, qPrintable(result.error));
        // The count of converted games must equal the count of expected rows, with none lost and
        // none left out.
        QCOMPARE(result.games, expected(catalogue).size());
        QVERIFY(result.lostGames.isEmpty());
        QVERIFY(result.notCarried.isEmpty());
        QCOMPARE(QFile::decodeName(result.keptOriginal), path + ".orig");
        QCOMPARE(bytesOf(path + ".orig"), original);
        // Exactly two files remain: the converted catalogue under the old name and the kept
        // original. No temporary file is left.
        QCOMPARE(entries(dir), QStringList({catalogue + ".GAME", catalogue + ".GAME.orig"}));

        const QString difference = differenceFromExpected(path, catalogue);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // The schema of a new catalogue: the thumbnail procedure and the counter's index.
        Session session(path);
        // Calling the procedure and reading FLA_TUMB back proves the procedure exists in the
        // converted schema and writes that column.
        session.exec("EXECUTE PROCEDURE FLASH_UTUMB(?, ?)", {1, QByteArray("new picture")});
        QCOMPARE(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").toByteArray(), QByteArray("new picture"));
        // The index is looked up by name in the system table, so the count is 1 only if it was
        // declared under that name.
        QCOMPARE(session.value("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME='FLASH_POINTS'").toInt(), 1);
    }

    // Every write of the new catalogue reaches the disk before the engine goes on.
    void theNewCatalogueKeepsForcedWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", path));
        // fbstat -h prints the database header, whose Attributes line shows "force write" only
        // when forced writes are on.
        QVERIFY2(convert(path).ok, "conversion failed");
        QProcess stat;
        stat.start("fbstat", {"-h", path});
        // Waits at most 60000 ms, one minute, so a stuck fbstat fails the test instead of hanging
        // it.
        QVERIFY(stat.waitForFinished(60000));
        const QString header = QString::fromLocal8Bit(stat.readAllStandardOutput());
        QVERIFY2(header.contains(QRegularExpression("Attributes\\s+force write")), qPrintable(header));
    }

    void convertsIntoAnotherFileLeavingTheOldOne()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", old));
        const QByteArray original = bytesOf(old);
        const QString converted = dir.filePath("New.GAME");
        // A non-empty newPath sends the result to that file. Nothing is kept as .orig because the
        // old file is neither moved nor written, as the byte check that follows shows.
        const ConvertCatalogueJob::Result result = convert(old, converted);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.keptOriginal.isEmpty());
        QCOMPARE(bytesOf(old), original);
        QCOMPARE(entries(dir), QStringList({"New.GAME", "Shelf.GAME"}));
        const QString difference = differenceFromExpected(converted, "Shelf");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // An existing file is never replaced.
        const QByteArray before = bytesOf(converted);
        // A second run to the same target must fail before it writes anything: the error says
        // "already exists" and the target's bytes stay as they were.
        const ConvertCatalogueJob::Result again = convert(old, converted);
        QVERIFY(!again.ok);
        QVERIFY2(again.error.contains("already exists"), qPrintable(again.error));
        QCOMPARE(bytesOf(converted), before);
    }

    // The Windows program's names are Windows-1252 bytes, not UTF-8: the file
    // converts under its own name and keeps its original beside it.
    void aNameThatIsNotUtf8Converts()
    {
        QTemporaryDir dir;
        // The name is built as raw bytes, and the file is renamed with ::rename, because a QString
        // path could not hold it.
        const QByteArray native = QFile::encodeName(dir.path()) + "/Caf\xe9.GAME";
        QVERIFY(copyTo("Shelf.GAME", dir.filePath("plain")));
        QCOMPARE(::rename(QFile::encodeName(dir.filePath("plain")).constData(), native.constData()), 0);
        // The job is built from the byte path directly rather than through convert(), which would
        // pass it through a QString.
        ConvertCatalogueJob job(native, {}, kUser, kPassword, {});
        job.run();
        QVERIFY2(job.result().ok, qPrintable(job.result().error));
        QCOMPARE(job.result().keptOriginal, native + ".orig");
        struct stat st {};
        // ::stat on the raw bytes shows that the .orig exists and has the same size as the
        // fixture.
        QCOMPARE(::stat((native + ".orig").constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), QFileInfo(fixture("Shelf.GAME")).size());
        QStringList names; // as bytes: QDir leaves out names that are not UTF-8
        if (DIR *d = ::opendir(QFile::encodeName(dir.path()).constData())) {
            while (const dirent *e = ::readdir(d)) {
                // Skipping names that start with '.' drops "." and ".." along with any hidden
                // file. Each remaining name is hex-encoded so that bytes which are not valid text
                // still compare exactly.
                if (e->d_name[0] != '.')
                    names << QString::fromLatin1(QByteArray(e->d_name).toHex());
            }
            ::closedir(d);
        }
        names.sort();
        QCOMPARE(names, QStringList({QString::fromLatin1(QByteArray("Caf\xe9.GAME").toHex()),
                                     QString::fromLatin1(QByteArray("Caf\xe9.GAME.orig").toHex())}));
        // The catalogue is opened through the path that EngineFileName derives from the raw bytes,
        // since dir.filePath cannot express this name.
        const EngineFileName engineName(native);
        const QString difference = differenceFromExpected(engineName.path(), "Shelf");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Another file already named NAME.GAME.orig stays; the original goes beside it.
    void aTakenOrigNameIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", path));
        QFile taken(path + ".orig");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone else's file");
        taken.close();
        // keptOriginalPath is static and can be asked before the run. With NAME.orig taken, it
        // yields NAME.orig.2, and the run must then use that same name.
        QCOMPARE(QFile::decodeName(ConvertCatalogueJob::keptOriginalPath(QFile::encodeName(path))), path + ".orig.2");
        const ConvertCatalogueJob::Result result = convert(path);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(QFile::decodeName(result.keptOriginal), path + ".orig.2");
        // The unrelated file keeps its contents untouched.
        QCOMPARE(bytesOf(path + ".orig"), QByteArray("someone else's file"));
        QCOMPARE(bytesOf(path + ".orig.2"), bytesOf(fixture("Shelf.GAME")));
    }

    // What a killed run leaves (a temporary file, a second name of the old
    // file) is taken care of by the next run.
    void whatAKilledRunLeftIsTakenCareOf()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", path));
        // temporaryPath gives the name a run writes to before the result is moved into place.
        const QByteArray temporary = ConvertCatalogueJob::temporaryPath(QFile::encodeName(path));
        // Checked in any letter case, the temporary name never carries the .GAME suffix.
        QVERIFY(!temporary.endsWith(".GAME") && !temporary.toLower().endsWith(".game"));
        {
            QFile left(QFile::decodeName(temporary));
            QVERIFY(left.open(QIODevice::WriteOnly));
            // 100000 bytes of 'x' act as a half-written temporary file. The inner scope closes it
            // before the run starts.
            left.write(QByteArray(100000, 'x'));
        }
        // A hard link makes NAME.orig a second name of the very same file.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".orig").constData()), 0);
        const ConvertCatalogueJob::Result result = convert(path);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(QFile::decodeName(result.keptOriginal), path + ".orig");
        // Afterwards the temporary file is gone, and the linked .orig is reused rather than a
        // .orig.2 being made, since it already is the old file.
        QCOMPARE(entries(dir), QStringList({"Shelf.GAME", "Shelf.GAME.orig"}));
        QCOMPARE(bytesOf(path + ".orig"), bytesOf(fixture("Shelf.GAME")));
        const QString difference = differenceFromExpected(path, "Shelf");
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void cancellingLeavesTheOldFileAlone_data()
    {
        QTest::addColumn<qint64>("afterBytes"); // cancel once this many blob bytes are copied
        QTest::newRow("at the first game") << qint64(0);
        // 3 << 20 is 3145728 bytes, so this row cancels partway through copying the large blob.
        QTest::newRow("in the middle of the large movie") << qint64(3 << 20);
    }
    void cancellingLeavesTheOldFileAlone()
    {
        QFETCH(qint64, afterBytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", path));
        ConvertCatalogueJob job(QFile::encodeName(path), {}, kUser, kPassword, {});
        // The job is the connection's context object, so the lambda runs on this thread while
        // run() is still going. Only the third argument, the count of blob bytes copied, is used.
        // With afterBytes at 0, the very first progress report cancels the job.
        connect(&job, &ConvertCatalogueJob::progress, &job, [&](int, int, qint64 bytes, qint64, int) {
            if (bytes >= afterBytes)
                job.cancel();
        });
        job.run();
        QVERIFY(job.result().cancelled);
        QVERIFY(!job.result().ok);
        // After cancelling, only the old file remains: no temporary file and no .orig.
        QCOMPARE(entries(dir), QStringList({"Shelf.GAME"}));
        QCOMPARE(bytesOf(path), bytesOf(fixture("Shelf.GAME")));
    }

    // A damaged old file: the conversion refuses, naming the game; salvage
    // converts every game it can read and lists the others.
    void salvageConvertsWhatCanBeRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Shelf.GAME");
        QVERIFY(copyTo("Shelf.GAME", path));
        // Pages in the middle of the file hold movies: zeroed, they are of no type.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Rounds the file's midpoint down to a 4096-byte boundary. For a 10000000-byte file,
            // 5000000 / 4096 is 1220, giving offset 4997120.
            f.seek(f.size() / 2 / 4096 * 4096);
            // Four 4096-byte pages are overwritten with zeros.
            f.write(QByteArray(4 * 4096, '\0'));
        }
        const QByteArray damaged = bytesOf(path);
        const ConvertCatalogueJob::Result refused = convert(path);
        QVERIFY(!refused.ok);
        // Without salvage, the error starts with "game ", naming the game that could not be read,
        // and the damaged file is left exactly as it was.
        QVERIFY2(refused.error.startsWith("game "), qPrintable(refused.error));
        QCOMPARE(entries(dir), QStringList({"Shelf.GAME"}));
        QCOMPARE(bytesOf(path), damaged);

        ConvertCatalogueJob::Options salvage;
        salvage.salvage = true;
        const ConvertCatalogueJob::Result result = convert(path, {}, salvage);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(!result.lostGames.isEmpty());
        QList<int> lost;
        for (const ConvertCatalogueJob::LostGame &game : result.lostGames) {
            // Each lost game must carry an FLA_ID and a non-empty reason. If the id is missing,
            // the reason becomes the failure message.
            QVERIFY2(game.flaId.has_value(), qPrintable(game.reason));
            QVERIFY(!game.reason.isEmpty());
            lost << *game.flaId;
        }
        // Converted games plus lost ones must together account for every expected game.
        QCOMPARE(result.games + lost.size(), expected("Shelf").size());
        // Salvage still keeps the damaged input, unchanged, as the original.
        QCOMPARE(bytesOf(path + ".orig"), damaged);
        // The lost ids are passed on so that differenceFromExpected skips those games.
        const QString difference = differenceFromExpected(path, "Shelf", lost);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Bad input: a message that names the problem, and nothing written anywhere.
    void badInputWritesNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("says");
        QTest::newRow("not a Firebird file") << "text" << "not a Firebird database";
        QTest::newRow("an on-disk structure nobody knows") << "ods" << "on-disk structure 13.";
        QTest::newRow("truncated") << "truncate" << "";
        QTest::newRow("a database without FLASH") << "fbtest" << "FLASH";
        QTest::newRow("already in the current format") << "current" << "current format";
    }
    void badInputWritesNothing()
    {
        QFETCH(QString, damage);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString path = dir.filePath("Bad.GAME");
        if (damage == "fbtest") {
            // A Firebird database that has no FLASH table.
            QVERIFY(copyTo("fbtest20.fdb", path));
        } else if (damage == "current") {
            // Writes a catalogue that is already in the current format, holding one game.
            create(path, {{1, "kept", 1, {}, "FWS"}});
        } else {
            QVERIFY(copyTo("Shelf.GAME", path));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (damage == "text") {
                f.resize(0);
                f.write("root:x:0:0:root:/root:/bin/bash\n");
            } else if (damage == "ods") {
                f.seek(18);
                f.write(QByteArray("\x0d\x80", 2)); // ODS 13
            } else {
                // Keeps only the first third of the file.
                f.resize(f.size() / 3);
            }
        }
        const QByteArray before = bytesOf(path);
        const ConvertCatalogueJob::Result inPlace = convert(path);
        QVERIFY(!inPlace.ok);
        QVERIFY(!inPlace.error.isEmpty());
        QVERIFY2(inPlace.error.contains(says), qPrintable(inPlace.error));
        // Only the failure and the unchanged folder are checked here, not the wording of the
        // error. No New.GAME may appear.
        const ConvertCatalogueJob::Result elsewhere = convert(path, dir.filePath("New.GAME"));
        QVERIFY(!elsewhere.ok);
        QCOMPARE(entries(dir), QStringList({"Bad.GAME"}));
        QCOMPARE(bytesOf(path), before);
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(ConvertTest)
#include "ConvertTest.moc"
