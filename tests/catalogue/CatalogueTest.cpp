/*
 * Tests the catalogue's data layer against real database files. It covers ClientDataSet's cached
 * rows, its editing, applying and refreshing, names stored as Windows-1252 or UTF-8, movies read
 * on demand, a stored procedure, and the file locks that mark a catalogue as attached. Each case
 * creates a fresh file through CatalogueFixture::create in one temporary directory and opens it
 * through Open, which connects and then opens the data set. Session and isql read the file back
 * separately from the cache. A process-wide flock() replacement lets one case make the next lock
 * request fail with a chosen errno.
 */
#include "AnsiText.h"
#include "CatalogueFixture.h"
#include "ClientAttachment.h"
#include "ClientDataSet.h"
#include "DataSource.h"
#include "EngineRelease.h"
#include "FileTools.h"
#include "ProcessTree.h"
#include "SqlQuery.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

using namespace CatalogueFixture;

// The errno that the next flock() call of this process fails with, 0 for none:
// the failures a network file system gives, which a local disk never does.
static int g_failNextFlock = 0;

// Replaces the C library's flock for any code in this process that calls it by that name. An armed
// failure is taken once; every other call goes straight to the kernel's flock through syscall, so
// locking otherwise behaves as usual.
extern "C" int flock(int fd, int operation)
{
    // std::exchange reads and clears in one step, so an armed error fails exactly one call.
    if (const int error = std::exchange(g_failNextFlock, 0)) {
        errno = error;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

class CatalogueTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the files so that each case gets its own catalogue in the shared directory: c1.GAME,
    // c2.GAME and so on.
    int m_serial = 0;

    QString newPath() { return m_dir.filePath(QStringLiteral("c%1.GAME").arg(++m_serial)); }

    // Members are built in declaration order, so the connection exists and is configured before
    // the data set is given it, and they are destroyed in reverse, data set first. The UUID in the
    // connection name lets two Open objects on one file live at once.
    struct Open
    {
        SqlConnection connection;
        ClientDataSet data;
        explicit Open(const QString &path)
            : connection(QStringLiteral("test-") + QUuid::createUuid().toString()), data(connection)
        {
            connection.setParam(QStringLiteral("Database"), path);
            connection.setParam(QStringLiteral("User_Name"), kUser);
            connection.setParam(QStringLiteral("Password"), kPassword);
            connection.Open();
            data.Open();
        }
        QStringList names()
        {
            QStringList out;
            for (int i = 0; i < data.RecordCount(); ++i)
                out << data.nameAt(i);
            return out;
        }
    };

private slots:
    // Points 5, 12 and 0 come back ordered 12, 5, 0. The data set starts on the first row, and
    // FLA_ID reads as the text "2" through AsString.
    void rowsComeMostPlayedFirst()
    {
        const QString path = create(newPath(), {{1, "five", 5, {}, "a"}, {2, "twelve", 12, {}, "b"},
                                                {3, "zero", 0, {}, "c"}});
        Open open(path);
        QCOMPARE(open.names(), (QStringList{"twelve", "five", "zero"}));
        QCOMPARE(open.data.currentIndex(), 0);
        QCOMPARE(open.data.FieldByName("FLA_POINTS").AsInteger(), 12);
        QCOMPARE(open.data.FieldByName("FLA_ID").AsString(), QStringLiteral("2"));
    }

    // A data set on a connection that was never opened counts as empty and inactive, and reading a
    // field or refreshing throws DataError. An opened data set with no rows has current index -1.
    void emptyAndClosedDataSets()
    {
        SqlConnection connection(QStringLiteral("closed"));
        ClientDataSet closed(connection);
        QVERIFY(closed.IsEmpty());
        QVERIFY(!closed.Active());
        QVERIFY_THROWS_EXCEPTION(DataError, closed.FieldByName("FLA_ID").AsString());
        QVERIFY_THROWS_EXCEPTION(DataError, closed.Refresh());

        Open open(create(newPath()));
        QVERIFY(open.data.Active());
        QVERIFY(open.data.IsEmpty());
        QCOMPARE(open.data.currentIndex(), -1);
    }

    void nullCounterReadsZero()
    {
        // A null counter reads as 0 through AsInteger, yet still reports IsNull.
        Open open(create(newPath(), {{7, "nothing yet", QVariant(), {}, "x"}}));
        QCOMPARE(open.data.FieldByName("FLA_POINTS").AsInteger(), 0);
        QVERIFY(open.data.FieldByName("FLA_POINTS").IsNull());
    }

    void namesAreDecodedAndCut_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii") << QByteArray("Pac Man") << QStringLiteral("Pac Man");
        QTest::newRow("utf-8") << QByteArray("Caf\xc3\xa9") << QStringLiteral("Café");
        // The bytes of this row are not valid UTF-8, so they are read as Windows-1252.
        QTest::newRow("windows-1252") << QByteArray("Caf\xe9 \x80") << QStringLiteral("Café €");
    }
    void namesAreDecodedAndCut()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        Open open(create(newPath(), {{1, stored, 0, {}, "x"}}));
        QCOMPARE(open.data.FieldByName("FLA_NAME").AsString(), shown);
    }

    // A 150-character name is cut to 100 characters as soon as it is posted, and the column in the
    // file then holds 100 characters.
    void longNamesAreCutToTheColumn()
    {
        const QString path = create(newPath(), {{1, "old", 0, {}, "x"}});
        {
            Open open(path);
            open.data.Edit();
            open.data.FieldByName("FLA_NAME").SetAsString(QString(150, QLatin1Char('n')));
            open.data.Post();
            QCOMPARE(open.data.FieldByName("FLA_NAME").AsString(), QString(100, QLatin1Char('n')));
            QCOMPARE(open.data.ApplyUpdates(0), 0);
        }
        Session session(path);
        QCOMPARE(session.value("SELECT CHAR_LENGTH(FLA_NAME) FROM FLASH").toInt(), 100);

        // A multi-byte character is never split at the cut.
        const QByteArray cut = AnsiText::encode(QString(99, QLatin1Char('a')) + QStringLiteral("Ж"), 100);
        QCOMPARE(cut, QByteArray(99, 'a'));
    }

    // The Windows program reads names as Windows-1252: a name goes to the file
    // that way whenever every character has a byte there, as UTF-8 otherwise.
    void namesAreWrittenAsWindows1252WherePossible_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("Café") << QStringLiteral("Café") << QByteArray("Caf\xe9") << QStringLiteral("Café");
        QTest::newRow("Déjà vu") << QStringLiteral("Déjà vu") << QByteArray("D\xe9j\xe0 vu") << QStringLiteral("Déjà vu");
        QTest::newRow("euro sign") << QStringLiteral("5 € off") << QByteArray("5 \x80 off") << QStringLiteral("5 € off");
        QTest::newRow("Cyrillic") << QStringLiteral("Тетрис") << QStringLiteral("Тетрис").toUtf8()
                                  << QStringLiteral("Тетрис");
        // Each é has a Windows-1252 byte, so cutting to 100 characters also gives 100 bytes.
        QTest::newRow("100 characters, not 100 bytes")
            << QString(150, QChar(0xE9)) << QByteArray(100, '\xe9') << QString(100, QChar(0xE9));
    }
    void namesAreWrittenAsWindows1252WherePossible()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, stored);
        QFETCH(QString, readBack);
        const QString path = create(newPath(), {{1, "old", 0, {}, "x"}});
        {
            Open open(path);
            open.data.Edit(); // a rename
            open.data.FieldByName("FLA_NAME").SetAsString(name);
            open.data.Post();
            open.data.Insert(); // a new game
            open.data.FieldByName("FLA_ID").SetAsInteger(2);
            open.data.FieldByName("FLA_NAME").SetAsString(name);
            open.data.Post();
            // ApplyUpdates(0) returns 0 here because both the rename and the insert were written;
            // the refused insert in the clash case returns 1.
            QCOMPARE(open.data.ApplyUpdates(0), 0);
            QCOMPARE(open.data.FieldByName("FLA_NAME").AsString(), readBack);
        }
        // The bytes in the file, as another program reads them.
        QProcess isql;
        // The cast to CHARACTER SET OCTETS makes isql print the stored bytes as hex, with no
        // character-set conversion. SET LIST ON puts each value on its own line, led by the column
        // name B.
        isql.start("isql-fb", {"-q", "-u", kUser, "-p", kPassword, path});
        QVERIFY(isql.waitForStarted());
        isql.write("SET LIST ON;\nSELECT CAST(FLA_NAME AS VARCHAR(100) CHARACTER SET OCTETS) AS B "
                   "FROM FLASH ORDER BY FLA_ID;\n");
        isql.closeWriteChannel();
        QVERIFY(isql.waitForFinished(60000));
        QStringList hex;
        for (const QByteArray &line : isql.readAllStandardOutput().split('\n')) {
            // mid(1).trimmed() drops the column name and its padding, leaving only the hex.
            if (line.startsWith("B "))
                hex << QString::fromLatin1(line.mid(1).trimmed());
        }
        // Both rows, the renamed one and the inserted one, must hold exactly these bytes, in
        // upper-case hex as isql prints them.
        const QString expected = QString::fromLatin1(stored.toHex().toUpper());
        QCOMPARE(hex, (QStringList{expected, expected}));

        Open again(path);
        QCOMPARE(again.names(), (QStringList{readBack, readBack}));
    }

    void maxOfAnEmptyTableReadsZero()
    {
        const QString path = create(newPath());
        Open open(path);
        SqlQuery q(open.connection);
        q.SetSQL("SELECT MAX(FLA_ID) AS FLA_ID FROM FLASH");
        q.Open();
        // MAX over no rows is NULL, which FieldAsInteger reads as 0.
        QCOMPARE(q.FieldAsInteger("FLA_ID"), 0);
    }

    void moviesAreReadFromTheFileOnDemand()
    {
        // 3 MiB whose bytes cycle through all 256 values, because 7 is odd, so a truncated or
        // reordered read differs from the original.
        QByteArray big(3 * 1024 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7);
        Open open(create(newPath(), {{1, "big", 1, {}, big}, {2, "empty", 0, {}, ""},
                                     {3, "null", 0, {}, {}, true}}));
        // Each read returns the current row's movie; the rows named empty and null both read back
        // as an empty array.
        QCOMPARE(open.data.ReadBlob("FLA_SWF"), big);
        open.data.setCurrentIndex(1);
        QVERIFY(open.data.ReadBlob("FLA_SWF").isEmpty());
        open.data.setCurrentIndex(2);
        QVERIFY(open.data.ReadBlob("FLA_SWF").isEmpty());
    }

    // The counter is raised by a direct statement while the cache keeps the
    // old value: a later rename or delete still finds the row by its identity
    // and leaves the raised counter alone.
    void changesAfterTheCounterWasRaisedInTheFile()
    {
        // Game first starts with 3 points and is raised twice in the file to 5, while the cache
        // still shows 3. After the rename and the delete, Refresh shows the one remaining game
        // with 5, so the rename did not write the cached 3 back.
        const QString path = create(newPath(), {{1, "first", 3, {}, "a"}, {2, "second", 1, {}, "b"}});
        Open open(path);
        SqlQuery counter(open.connection);
        counter.SetSQL("UPDATE FLASH SET FLA_POINTS=FLA_POINTS+1 WHERE FLA_ID=?");
        counter.SetParams({1});
        counter.ExecSQL();
        counter.ExecSQL();
        QCOMPARE(open.data.FieldByName("FLA_POINTS").AsInteger(), 3); // cache unchanged

        open.data.Edit();
        open.data.FieldByName("FLA_NAME").SetAsString("renamed");
        open.data.Post();
        QCOMPARE(open.data.ApplyUpdates(0), 0);

        open.data.setCurrentIndex(1);
        open.data.Delete();
        QCOMPARE(open.data.ApplyUpdates(0), 0);
        open.data.Refresh();
        QCOMPARE(open.names(), QStringList{"renamed"});
        QCOMPARE(open.data.FieldByName("FLA_POINTS").AsInteger(), 5);
    }

    void refusedChangeDoesNotStayPending()
    {
        const QString path = create(newPath(), {{1, "one", 2, {}, "a"}});
        Open open(path);
        // Records each rowsReset signal, so the reload after the refusal can be seen.
        QSignalSpy reset(&open.data, &ClientDataSet::rowsReset);
        open.data.Insert();
        open.data.FieldByName("FLA_ID").SetAsInteger(1); // clashes with the primary key
        open.data.FieldByName("FLA_NAME").SetAsString("clash");
        open.data.FieldByName("FLA_POINTS").SetAsInteger(0);
        open.data.WriteBlob("FLA_SWF", "zz");
        open.data.Post();
        // Until it is applied, the posted clash appears in the cache as a second row.
        QCOMPARE(open.data.RecordCount(), 2);
        // The one refused insert counts 1. It is then dropped from the pending changes, and the
        // cache is reloaded from the file.
        QCOMPARE(open.data.ApplyUpdates(0), 1);
        QVERIFY(!open.data.hasPendingChanges());
        QCOMPARE(open.names(), QStringList{"one"}); // the cache shows the file again
        QVERIFY(reset.count() >= 1);

        // A later change is written on its own.
        open.data.Edit();
        open.data.FieldByName("FLA_NAME").SetAsString("still works");
        open.data.Post();
        QCOMPARE(open.data.ApplyUpdates(0), 0);
        open.data.Refresh();
        QCOMPARE(open.names(), QStringList{"still works"});
    }

    // Only the columns that were set hold values; FLA_TUMB, never set, must be NULL in the file.
    void insertWritesEveryColumn()
    {
        const QString path = create(newPath());
        Open open(path);
        open.data.Insert();
        open.data.FieldByName("FLA_ID").SetAsInteger(1);
        open.data.FieldByName("FLA_NAME").SetAsString("new game");
        open.data.FieldByName("FLA_POINTS").SetAsInteger(0);
        open.data.WriteBlob("FLA_SWF", "FWS\x08movie");
        open.data.Post();
        QCOMPARE(open.data.ApplyUpdates(0), 0);
        QCOMPARE(open.data.ReadBlob("FLA_SWF"), QByteArray("FWS\x08movie"));
        Session session(path);
        QCOMPARE(session.value("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=1").toByteArray(),
                 QByteArray("FWS\x08movie"));
        QVERIFY(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").isNull());
    }

    // Delete while a row is being inserted only drops the new row. The state returns to Browse,
    // the current row is again game two at index 1, and nothing is pending.
    void deleteWhileInsertingOnlyCancelsTheInsert()
    {
        const QString path = create(newPath(), {{1, "one", 2, {}, "a"}, {2, "two", 1, {}, "b"}, {3, "three", 0, {}, "c"}});
        Open open(path);
        open.data.setCurrentIndex(1);
        open.data.Insert();
        open.data.FieldByName("FLA_ID").SetAsInteger(4);
        open.data.Delete();
        QCOMPARE(open.data.state(), ClientDataSet::State::Browse);
        QCOMPARE(open.names(), (QStringList{"one", "two", "three"}));
        QCOMPARE(open.data.FieldByName("FLA_ID").AsInteger(), 2);
        QVERIFY(!open.data.hasPendingChanges());
        QCOMPARE(open.data.ApplyUpdates(0), 0);
        Session session(path);
        QCOMPARE(session.value("SELECT COUNT(*) FROM FLASH").toInt(), 3);
    }

    void refreshStaysOnTheSameGame_data()
    {
        QTest::addColumn<QString>("change"); // made in the file behind the cache
        QTest::addColumn<QString>("current"); // the game current afterwards
        // Game three has 1 point; raised to 9 it moves to the top, and Refresh follows it by
        // identity. When it is deleted, index 2 no longer exists and the current row becomes two,
        // the last one.
        QTest::newRow("re-sorted") << "UPDATE FLASH SET FLA_POINTS=9 WHERE FLA_ID=3" << "three";
        QTest::newRow("gone: the same position") << "DELETE FROM FLASH WHERE FLA_ID=3" << "two";
    }
    void refreshStaysOnTheSameGame()
    {
        QFETCH(QString, change);
        QFETCH(QString, current);
        const QString path = create(newPath(), {{1, "one", 3, {}, "a"}, {2, "two", 2, {}, "b"}, {3, "three", 1, {}, "c"}});
        Open open(path);
        open.data.setCurrentIndex(2);
        Session(path).exec(change);
        open.data.Refresh();
        QCOMPARE(open.data.FieldByName("FLA_NAME").AsString(), current);
    }

    // The delete leaves a pending change, so Refresh throws DataError. The cache keeps its one
    // remaining row instead of reloading both.
    void refreshWithPendingChangesFails()
    {
        Open open(create(newPath(), {{1, "one", 0, {}, "a"}, {2, "two", 0, {}, "b"}}));
        open.data.Delete();
        QVERIFY(open.data.hasPendingChanges());
        QVERIFY_THROWS_EXCEPTION(DataError, open.data.Refresh());
        QCOMPARE(open.data.RecordCount(), 1);
    }

    void storedProcedureStoresTheThumbnail()
    {
        const QString path = create(newPath(), {{4, "g", 0, {}, "a"}});
        Open open(path);
        // The procedure's parameter names are listed here and each is set by name before the call;
        // the stored thumbnail only shows in the cache after a Refresh.
        StoredProc proc(open.connection, "FLASH_UTUMB", {"FLA_ID", "FLA_TUMB"});
        proc.SetParam("FLA_ID", 4);
        proc.SetParam("FLA_TUMB", QByteArray("\xff\xd8jpeg"));
        proc.ExecProc();
        open.data.Refresh();
        QCOMPARE(open.data.thumbnailAt(0), QByteArray("\xff\xd8jpeg"));
    }

    void locateFindsById()
    {
        Open open(create(newPath(), {{1, "a", 3, {}, "a"}, {9, "b", 1, {}, "b"}}));
        // The DataSource is parented to the data set and is deleted with it. A successful Locate
        // emits DataChange once. Failed locates, by an absent id and by text that is not a number,
        // leave the current row unchanged.
        QSignalSpy change(new DataSource(open.data, &open.data), &DataSource::DataChange);
        QVERIFY(open.data.Locate("FLA_ID", "9"));
        QCOMPARE(open.data.currentIndex(), 1);
        QCOMPARE(change.count(), 1);
        QVERIFY(!open.data.Locate("FLA_ID", "5"));
        QVERIFY(!open.data.Locate("FLA_ID", "nine"));
        QCOMPARE(open.data.currentIndex(), 1);
    }

    void attachedFileIsLockedAgainstOthers()
    {
        const QString path = create(newPath());
        // The probe sees the attachment's lock only while the Open object lives, even though the
        // holder is this same process.
        QVERIFY(!FileTools::isLockedByAnotherHolder(path));
        {
            Open open(path);
            QVERIFY(FileTools::isLockedByAnotherHolder(path));
        }
        QVERIFY(!FileTools::isLockedByAnotherHolder(path));
    }

    // An attach that meets its file held waits for as long as this process
    // alone holds it (the engine giving up a file it detached a moment ago,
    // which takes seconds on a loaded machine), and gives up at once when
    // another process holds it.
    void attachingWaitsForThisProcessOnly_data()
    {
        QTest::addColumn<bool>("heldHere");
        QTest::newRow("held by this process") << true;
        QTest::newRow("held by another process") << false;
    }
    void attachingWaitsForThisProcessOnly()
    {
        QFETCH(bool, heldHere);
        const QString path = create(newPath());
        const QByteArray native = QFile::encodeName(path);
        int fd = -1;
        QProcess holder;
        if (heldHere) {
            // O_CLOEXEC keeps this descriptor, and with it the lock, out of any program this
            // process starts.
            fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // With no failure armed, the flock replacement passes the request to the kernel, so
            // this takes a real lock.
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        } else {
            // The flock utility takes an exclusive lock and runs cat, which waits on its open
            // input, so the lock is held until the write channel is closed.
            holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), path, QStringLiteral("cat")});
            QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
            QTRY_VERIFY2_WITH_TIMEOUT(FileTools::lockHolders(native).value_or(QList<qint64>()).contains(holder.processId()),
                                      "flock never took the file", 30000);
        }
        // The count of refusals met while this process held the file; only the increase after this
        // baseline matters.
        const int refusedBefore = EngineRelease::ownHoldRefusals();
        bool attached = false;
        QString why;
        // The attach runs on its own thread because it keeps retrying while this thread holds the
        // lock, and this thread must stay free to release it.
        std::unique_ptr<QThread> attaching(QThread::create([&] {
            ClientAttachment at(path, kUser, kPassword);
            attached = at.isAttached();
            why = at.refusal();
        }));
        attaching->start();
        if (heldHere) {
            // Far more tries than a fixed number of them once allowed.
            QTRY_VERIFY_WITH_TIMEOUT(EngineRelease::ownHoldRefusals() - refusedBefore > 150 || attaching->isFinished(),
                                     60000);
            QVERIFY2(!attaching->isFinished(), qPrintable(QStringLiteral("gave up while this process held the file: ") + why));
            ::close(fd);
            QVERIFY2(attaching->wait(60000), "still waiting after the file was given up");
            QVERIFY2(attached, qPrintable(why));
        } else {
            QVERIFY2(attaching->wait(60000), "still waiting while another process holds the file");
            QVERIFY(!attached);
            QVERIFY2(why.contains(QLatin1String("already opened")), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("held by process %1, flock").arg(holder.processId())), qPrintable(why));
            // A file held by another process adds nothing to this process's refusal count.
            QCOMPARE(EngineRelease::ownHoldRefusals(), refusedBefore);
            // Closing cat's input ends it, which lets flock exit and release the lock.
            holder.closeWriteChannel();
            QVERIFY(ProcessTree::ended(holder, 30000));
        }
    }

    // A program started while a catalogue is open does not keep it: once
    // closed, the catalogue is free although the program still runs.
    void aProgramStartedMeanwhileDoesNotKeepTheCatalogue()
    {
        const QString path = create(newPath());
        QProcess child;
        {
            Open open(path);
            child.start(QStringLiteral("cat"), QStringList());
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        }
        // When lockHolders gives no answer, value_or yields one element, so the empty check below
        // fails rather than passes.
        const QList<qint64> holders = FileTools::lockHolders(QFile::encodeName(path)).value_or(QList<qint64>{-1});
        QVERIFY2(holders.isEmpty(), qPrintable(QStringLiteral("%1 lock(s) left on the closed catalogue").arg(holders.size())));
        // The child is still running and its descriptors can be listed under /proc.
        const QByteArray childFds = QDir(QStringLiteral("/proc/%1/fd").arg(child.processId()))
                                        .entryInfoList(QDir::System | QDir::Files)
                                        .isEmpty()
                                        ? QByteArray()
                                        : QByteArray("listed");
        QVERIFY(!childFds.isEmpty());
        // A second attach while the child still runs shows that the file really is free.
        Open again(path); // attaches again while the program runs
        QCOMPARE(again.data.RecordCount(), 0);
        child.closeWriteChannel();
        QVERIFY(ProcessTree::ended(child, 30000));
    }

    void onlyAHeldLockCountsAsInUse_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("held");
        // EWOULDBLOCK answers a non-blocking request for a lock that someone else holds. EBADF and
        // ENOLCK say nothing about other holders, so in those cases the file must not count as in
        // use.
        QTest::newRow("held elsewhere") << EWOULDBLOCK << true;
        QTest::newRow("read-only descriptor on NFS") << EBADF << false;
        QTest::newRow("no locks left") << ENOLCK << false;
    }
    void onlyAHeldLockCountsAsInUse()
    {
        QFETCH(int, error);
        QFETCH(bool, held);
        const QString path = create(newPath());
        g_failNextFlock = error;
        QCOMPARE(FileTools::isLockedByAnotherHolder(path), held);
        QCOMPARE(g_failNextFlock, 0); // the probe did ask for the lock
        // With nothing armed, the real probe finds the file free.
        QVERIFY(!FileTools::isLockedByAnotherHolder(path));
    }

    void openingANonDatabaseFails()
    {
        const QString path = newPath();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a database");
        f.close();
        SqlConnection connection(QStringLiteral("bad"));
        connection.setParam("Database", path);
        connection.setParam("User_Name", kUser);
        connection.setParam("Password", kPassword);
        // A file that is not a database makes Open throw DataError and leaves the connection
        // unconnected.
        QVERIFY_THROWS_EXCEPTION(DataError, connection.Open());
        QVERIFY(!connection.Connected());
    }
};

// The test's main is built without a GUI; the .moc include supplies the meta-object code for
// CatalogueTest.
JUMBLETOP_GUILESS_TEST_MAIN(CatalogueTest)
#include "CatalogueTest.moc"
