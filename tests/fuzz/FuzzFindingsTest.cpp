// What fuzzing the readers of outside input found, replayed against the
// ordinary build: damaged copies of a real old catalogue (each a few bytes
// patched into Shelf.GAME) read in-process and through the tool's list and
// convert, the patches kept in findings/, and a hostile mail server.

#include "HostileServer.h"
#include "ReadThrough.h"
#include "SmtpClient.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sys/resource.h>

namespace {

constexpr int kPageSize = 4096; // Shelf.GAME's
// RDB$FORMATS' blob holding FLASH's format 1: on page 170 at 4004, the
// descriptors after the blob header (28 bytes) and the segment's length (2).
constexpr int kFlashFormat = 170 * kPageSize + 4004 + 28 + 2;
// Page 405 holds games 5 to 9 and free space from byte 80 to 2600.
constexpr int kGamesPage = 405;

void put16(QByteArray &file, qsizetype at, quint16 value)
{
    file[at] = char(value & 0xff);
    file[at + 1] = char(value >> 8);
}

void put32(QByteArray &file, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = char((value >> (8 * i)) & 0xff);
}

quint16 get16(const QByteArray &file, qsizetype at)
{
    return quint16(uchar(file[at]) | (uchar(file[at + 1]) << 8));
}

qsizetype pageAt(int page)
{
    return qsizetype(page) * kPageSize;
}

// The decompressed data of a record that is stored in one piece.
QByteArray recordData(const QByteArray &file, int page, int line)
{
    const qsizetype offset = pageAt(page) + get16(file, pageAt(page) + 24 + 4 * line);
    const qsizetype length = get16(file, pageAt(page) + 24 + 4 * line + 2);
    QByteArray out;
    for (qsizetype at = offset + 13; at < offset + length;) {
        const int control = static_cast<signed char>(file[at++]);
        if (control < 0)
            out.append(-control, file[at++]);
        else {
            out.append(file.mid(at, control));
            at += control;
        }
    }
    return out;
}

struct Header
{
    quint32 transaction = 7; // committed
    quint32 backPage = 0;
    quint16 backLine = 0;
    quint16 flags = 0;
    quint32 nextPage = 0; // with flags 8 (continues in a fragment)
    quint16 nextLine = 0;
};

// Writes a record (header, then data in literal runs) into the page's free
// space at offset, and points the slot at it.
void writeRecord(QByteArray &file, int page, int line, qsizetype offset, const Header &h, const QByteArray &data)
{
    QByteArray record(13, '\0');
    put32(record, 0, h.transaction);
    put32(record, 4, h.backPage);
    put16(record, 8, h.backLine);
    put16(record, 10, h.flags);
    record[12] = 1; // format
    if (h.flags & 8) {
        record.append(9, '\0');
        put32(record, 16, h.nextPage);
        put16(record, 20, h.nextLine);
    }
    for (qsizetype at = 0; at < data.size(); at += 127) {
        const QByteArray run = data.mid(at, 127);
        record.append(char(run.size()));
        record.append(run);
    }
    QVERIFY(offset >= 80 && offset + record.size() <= 2600);
    file.replace(pageAt(page) + offset, record.size(), record);
    put16(file, pageAt(page) + 24 + 4 * line, quint16(offset));
    put16(file, pageAt(page) + 24 + 4 * line + 2, quint16(record.size()));
}

void setSlotCount(QByteArray &file, int page, quint16 count)
{
    put16(file, pageAt(page) + 22, count);
}

// Game 5 is record 1 of page 405, game 6 record 4, game 7 record 7, game 8 record 9.
QByteArray gameData(const QByteArray &file, int line)
{
    return recordData(file, kGamesPage, line);
}

using Patch = std::function<void(QByteArray &)>;

struct ToolRun
{
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString err;
    qint64 ms = 0;
    long maxRssKb = 0;
};

} // namespace

class FuzzFindingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_shelf;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // The tool as a user runs it; its largest resident size from the kernel.
    ToolRun tool(const QStringList &arguments)
    {
        ToolRun run;
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(CATALOG_TOOL), arguments);
        // Far beyond what any of these files takes; only a hang reaches it.
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("did not end: ") + QString::fromLocal8Bit(process.readAllStandardError());
            return run;
        }
        run.ms = timer.elapsed();
        run.code = process.exitCode();
        run.status = process.exitStatus();
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        // The largest of the children waited for so far: a bound for this one.
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        run.maxRssKb = usage.ru_maxrss;
        return run;
    }

    void checkRun(const ToolRun &run, int expectedCode, const QString &expected, const char *step)
    {
        qInfo("%s: exit %d after %lld ms, largest child so far %ld MB", step, run.code, run.ms, run.maxRssKb / 1024);
        QVERIFY2(run.status == QProcess::NormalExit, qPrintable(QStringLiteral("%1 died of a signal: %2").arg(step, run.err)));
        QVERIFY2(run.code == expectedCode,
                 qPrintable(QStringLiteral("%1 ended with %2, not %3: %4").arg(step).arg(run.code).arg(expectedCode).arg(run.err)));
        QVERIFY2(run.err.count(expected) == 1,
                 qPrintable(QStringLiteral("%1 should say \"%2\" once: %3").arg(step, expected, run.err.left(2000))));
        QVERIFY2(run.maxRssKb < 256 * 1024, qPrintable(QStringLiteral("%1 took %2 MB").arg(step).arg(run.maxRssKb / 1024)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile shelf(QStringLiteral(OLD_CATALOGUES_DIR "/Shelf.GAME"));
        QVERIFY2(shelf.open(QIODevice::ReadOnly), "Shelf.GAME of the old catalogues cannot be read");
        m_shelf = shelf.readAll();
        QCOMPARE(m_shelf.size() % kPageSize, 0);
        QCOMPARE(gameData(m_shelf, 1).size(), 136); // game 5, as the patches expect it
        QVERIFY(QFileInfo(QStringLiteral(CATALOG_TOOL)).isExecutable());
    }

    void damagedCatalogue_data()
    {
        QTest::addColumn<Patch>("patch");
        QTest::addColumn<bool>("opens");        // the damage lies in the rows, not in what names them
        QTest::addColumn<QString>("message");   // said once, by the reader and by the tool
        QTest::addColumn<QString>("lostGame");  // what a salvage lists, for a damaged row

        // The last field's offset near 2^31: its end wrapped around in 32 bits.
        QTest::newRow("field offset wraps") << Patch([](QByteArray &f) { put32(f, kFlashFormat + 4 * 12 + 8, 0x7ffffffcu); })
                                            << false << QStringLiteral("The record format 1 of FLASH cannot be read") << QString();
        // FLA_POINTS declared a BIGINT one byte long: read eight bytes wide.
        QTest::newRow("field narrower than its type") << Patch([](QByteArray &f) {
            f[kFlashFormat + 2 * 12] = 19;
            put16(f, kFlashFormat + 2 * 12 + 2, 1);
        }) << false << QStringLiteral("The record format 1 of FLASH cannot be read") << QString();
        // Everything older than the oldest interesting transaction counts as committed.
        QTest::newRow("oldest interesting after the last") << Patch([](QByteArray &f) { put32(f, 28, 1000); })
                                                           << false << QStringLiteral("after the last one (20)") << QString();
        // One page's fault: once, not once for each of its 65,535 claimed slots.
        QTest::newRow("data page claims too many records") << Patch([](QByteArray &f) { setSlotCount(f, kGamesPage, 0xffff); })
                                                           << true << QStringLiteral("Data page 405 claims more records than it can hold")
                                                           << QStringLiteral("a game of unknown id");
        // A record shorter than its format: its thumbnail and movie would read as NULL.
        QTest::newRow("record shorter than its format") << Patch([](QByteArray &f) {
            writeRecord(f, kGamesPage, 1, 100, Header{}, gameData(f, 1).left(120));
        }) << true << QStringLiteral("Game 5 (page 405, record 1) could not be read: its record is 120 bytes long, but its format 1 makes it 136")
           << QStringLiteral("game 5");
        // An empty fragment that continues in itself.
        QTest::newRow("fragments in a loop") << Patch([](QByteArray &f) {
            setSlotCount(f, kGamesPage, 15);
            Header fragment;
            fragment.flags = 4 | 8;
            fragment.nextPage = kGamesPage;
            fragment.nextLine = 14;
            writeRecord(f, kGamesPage, 14, 400, fragment, {});
            Header game;
            game.flags = 8;
            game.nextPage = kGamesPage;
            game.nextLine = 14;
            writeRecord(f, kGamesPage, 4, 100, game, gameData(f, 4));
        }) << true << QStringLiteral("Game 6 (page 405, record 4) could not be read: Record 14 of data page 405 is reached twice")
           << QStringLiteral("game 6");
        // Two games whose newest versions were rolled back share one older version:
        // walked once for each row that names it, a chain costs as often as it is named.
        QTest::newRow("older version shared") << Patch([](QByteArray &f) {
            setSlotCount(f, kGamesPage, 15);
            Header older;
            older.flags = 2;
            writeRecord(f, kGamesPage, 14, 400, older, gameData(f, 7));
            Header rolledBack;
            rolledBack.transaction = 20; // dead
            rolledBack.backPage = kGamesPage;
            rolledBack.backLine = 14;
            writeRecord(f, kGamesPage, 7, 700, rolledBack, gameData(f, 7));
            writeRecord(f, kGamesPage, 9, 1000, rolledBack, gameData(f, 9));
        }) << true << QStringLiteral("Game 8 (page 405, record 9) could not be read: Record 14 of data page 405 is reached twice")
           << QStringLiteral("game 8");
        // Game 6 names game 5's movie: each row naming it would copy it again.
        QTest::newRow("two games name one movie") << Patch([](QByteArray &f) {
            QByteArray data = gameData(f, 4);
            data.replace(128, 8, gameData(f, 1).mid(128, 8));
            writeRecord(f, kGamesPage, 4, 100, Header{}, data);
        }) << true << QStringLiteral("Game 6 (page 405, record 4) could not be read: its FLA_SWF names a blob that another game names too")
           << QStringLiteral("game 6");
        // A version written by a transaction that never began.
        QTest::newRow("transaction after the last") << Patch([](QByteArray &f) {
            Header h;
            h.transaction = 5000;
            writeRecord(f, kGamesPage, 1, 100, h, gameData(f, 1));
        }) << true << QStringLiteral("Game 5 (page 405, record 1) could not be read: A record was written by transaction 5000")
           << QStringLiteral("game 5");
    }

    void damagedCatalogue()
    {
        QFETCH(Patch, patch);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        QFETCH(QString, lostGame);
        QByteArray damaged = m_shelf;
        patch(damaged);
        QCOMPARE(damaged.size(), m_shelf.size());

        // In-process: everything the file holds, read once; one message for the fault.
        const QString path = writeFile(QStringLiteral("Damaged.GAME"), damaged);
        QVERIFY(!path.isEmpty());
        const ods::ReadThrough totals = ods::readThrough(path);
        QCOMPARE(totals.opened && totals.flashOpened, opens);
        QVERIFY2(totals.errors.filter(message).size() == 1,
                 qPrintable(QStringLiteral("the reader should say \"%1\" once: %2").arg(message, totals.errors.join(u'\n').left(2000))));
        QVERIFY2(totals.blobBytes <= std::uint64_t(damaged.size()),
                 qPrintable(QStringLiteral("%1 blob bytes out of a file of %2").arg(totals.blobBytes).arg(damaged.size())));
        if (opens)
            QVERIFY2(totals.rows >= 25, qPrintable(QStringLiteral("only %1 games read past the damage").arg(totals.rows)));

        checkRun(tool({QStringLiteral("list"), path}), 1, message, "list");

        // A failed conversion writes nothing; a salvage converts the rest and lists the loss.
        const QString converted = m_dir.filePath(QStringLiteral("Converted.GAME"));
        QFile::remove(converted);
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        checkRun(tool({QStringLiteral("convert"), path, converted}), 1, message, "convert");
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        if (lostGame.isEmpty())
            return;
        const ToolRun salvage = tool({QStringLiteral("convert"), path, converted, QStringLiteral("--salvage")});
        checkRun(salvage, 3, message, "convert --salvage");
        QVERIFY2(salvage.err.contains(lostGame + QStringLiteral(" not converted")), qPrintable(salvage.err));
        QVERIFY(QFile::exists(converted));
        QFile::remove(converted);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    }

    // Inputs the fuzz target of the reader kept (findings/*.patch): a
    // fixture's name, then one "OFFSET HEXBYTES" line per change.
    void keptFindings_data()
    {
        QTest::addColumn<QString>("file");
        const QDir findings(QStringLiteral(FINDINGS_DIR));
        for (const QString &name : findings.entryList({QStringLiteral("*.patch")}, QDir::Files))
            QTest::newRow(qPrintable(name)) << findings.filePath(name);
        if (findings.entryList({QStringLiteral("*.patch")}, QDir::Files).isEmpty())
            QTest::newRow("none kept") << QString();
    }

    void keptFindings()
    {
        QFETCH(QString, file);
        if (file.isEmpty())
            return;
        QFile patchFile(file);
        QVERIFY(patchFile.open(QIODevice::ReadOnly | QIODevice::Text));
        const QList<QByteArray> lines = patchFile.readAll().split('\n');
        QFile fixture(QStringLiteral(OLD_CATALOGUES_DIR "/") + QString::fromUtf8(lines.value(0).trimmed()));
        QVERIFY2(fixture.open(QIODevice::ReadOnly), qPrintable(fixture.fileName()));
        QByteArray damaged = fixture.readAll();
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() != 2)
                continue;
            const qsizetype offset = parts[0].toLongLong();
            damaged.replace(offset, parts[1].size() / 2, QByteArray::fromHex(parts[1]));
        }
        const QString path = writeFile(QStringLiteral("Finding.GAME"), damaged);
        const ods::ReadThrough totals = ods::readThrough(path);
        QVERIFY(totals.blobBytes <= std::uint64_t(damaged.size()));
        const ToolRun listed = tool({QStringLiteral("list"), path});
        qInfo("list: exit %d after %lld ms", listed.code, listed.ms);
        QVERIFY2(listed.status == QProcess::NormalExit && (listed.code == 0 || listed.code == 1), qPrintable(listed.err));
        QVERIFY2(listed.code == 0 || !listed.err.trimmed().isEmpty(), "list failed without a message");
    }

    // A mail server that sends continuation lines without end: the client
    // stops at a reply's upper bound instead of reading until its time-out.
    void endlessReply()
    {
        HostileServer server;
        bool greeted = false;
        server.serve([&]() {
            if (!greeted) {
                greeted = true;
                return QByteArray("220-mx.example\r\n");
            }
            return QByteArray(4096, 'x').prepend("220-").append("\r\n");
        });
        SmtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        QVERIFY(!client.connectToHost());
        QCOMPARE(client.errorString(), QStringLiteral("The server's reply is too long"));
        client.abort();
        const std::uint64_t sent = server.finish();
        // What the client read before it stopped, and what the socket buffers held.
        QVERIFY2(sent < 16 * 1024 * 1024, qPrintable(QStringLiteral("the server sent %1 bytes").arg(sent)));
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(FuzzFindingsTest)
#include "FuzzFindingsTest.moc"
