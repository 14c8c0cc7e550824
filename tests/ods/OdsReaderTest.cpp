/*
 * Tests a direct reader of Firebird database files (namespace ods) against fixtures made by older
 * engines and against files that the shipped engine writes during the test. probeFile and
 * OdsDatabase::open are checked on headers, foreign data and patched version fields. readAllGames
 * and readEverything walk the FLASH rows and stream every blob, and their results are compared
 * with expected TSV files or with what the engine returns through SQL. PageImage loads a copy of a
 * file as raw pages, so damage can be made at known page types and offsets before the file is read
 * again. When JT_ODS_WRITER is set, main runs writeAndRollBack instead of the tests, so the test
 * binary is also the writer child of deadWriterLeavesNothingVisible.
 */
#include "TestEnvironment.h"
#include "CatalogueFixture.h"
#include "OdsReader.h"

#include <ibase.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <map>

using namespace ods;

namespace {

// Fixtures are read in place from OLD_CATALOGUES_DIR; tests that damage a file work on a copy made
// by copyOf.
QString fixture(const QString &name)
{
    return QStringLiteral(OLD_CATALOGUES_DIR "/") + name;
}

// One game as a line of *.expected.tsv: id, name hex, points, then length
// and SHA-256 of the thumbnail and of the movie ("NULL" for NULL).
QString lineOf(std::int32_t id, const std::optional<QByteArray> &name, std::optional<std::int32_t> points,
               const QString &tumb, const QString &swf)
{
    // The name is written as hex of its raw bytes, so any byte value compares exactly. tumb and
    // swf each already hold two tab-separated columns from streamed, which gives seven columns in
    // all.
    return QStringList{QString::number(id), name ? QString::fromLatin1(name->toHex()) : QStringLiteral("NULL"),
                       points ? QString::number(*points) : QStringLiteral("NULL"), tumb, swf}
        .join(QLatin1Char('\t'));
}

// Length and checksum of a blob streamed in reads of the given sizes, in turn.
QString streamed(OdsDatabase &db, const BlobRef &ref, const QList<int> &readSizes, QString *failure)
{
    // A null blob gives the same "NULL\tNULL" pair as blobColumns, so NULL blobs match
    // engineLines.
    if (ref.isNull())
        return QStringLiteral("NULL\tNULL");
    OdsError error;
    auto stream = db.openBlob(ref, &error);
    if (!stream) {
        *failure = error.message;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads cycle through readSizes, which must not be empty: with {1, 7, 1000, 4093, 3} they ask
    // for 1, 7, 1000, 4093, 3, 1, 7 bytes and so on until read returns 0. The 70000-byte buffer
    // fits the largest request, 65536.
    QByteArray buffer(70000, '\0');
    std::int64_t total = 0;
    for (int i = 0;; ++i) {
        const int want = readSizes[i % readSizes.size()];
        // A negative count is an error and 0 is the end. A read that returns more than was asked
        // also fails.
        const std::int64_t n = stream->read(buffer.data(), want);
        if (n < 0) {
            *failure = stream->error().message;
            return {};
        }
        if (n == 0)
            break;
        if (n > want) {
            *failure = QStringLiteral("read more than asked");
            return {};
        }
        hash.addData(QByteArrayView(buffer.constData(), qsizetype(n)));
        total += n;
    }
    // The streamed bytes must add up to the size the stream declares, so a stream that ends early
    // is caught.
    if (total != stream->size()) {
        *failure = QStringLiteral("streamed %1 bytes of %2").arg(total).arg(stream->size());
        return {};
    }
    return QStringLiteral("%1\t%2").arg(total).arg(QString::fromLatin1(hash.result().toHex()));
}

// Collects FLASH rows by id in a std::map, so the lines come out in id order whatever order the
// pages give, matching the sorted expected file. Any row that is not a plain Row, a blob failure
// or a duplicate id ends the read with *failure set. failure must start empty, because it is
// tested after the blobs.
QStringList readAllGames(OdsDatabase &db, const QList<int> &readSizes, QString *failure)
{
    OdsError error;
    if (!db.openFlash(&error)) {
        *failure = error.message;
        return {};
    }
    std::map<std::int32_t, QString> byId;
    FlashRow row;
    for (;;) {
        const auto step = db.nextFlashRow(&row, &error);
        if (step == OdsDatabase::Step::End)
            break;
        // BadRow and Failed both end the read here, unlike readEverything, which goes on after a
        // BadRow.
        if (step != OdsDatabase::Step::Row) {
            *failure = error.message;
            return {};
        }
        const QString tumb = streamed(db, row.tumb, readSizes, failure);
        const QString swf = streamed(db, row.swf, readSizes, failure);
        // Both blobs are streamed before the check, so a failure in the thumbnail can be
        // overwritten by one in the movie; any failure still ends the read.
        if (!failure->isEmpty())
            return {};
        if (byId.count(row.flaId)) {
            *failure = QStringLiteral("game %1 seen twice").arg(row.flaId);
            return {};
        }
        byId[row.flaId] = lineOf(row.flaId, row.name, row.points, tumb, swf);
    }
    QStringList lines;
    for (const auto &[id, line] : byId)
        lines << line;
    return lines;
}

// Everything a reader of the file would meet: every row and every blob,
// streamed. Returns each problem's message; rows counts the rows read.
struct Outcome
{
    // Messages in the order they occurred: open, table, row and blob errors.
    QStringList messages;
    int rows = 0;
    // Rows the reader skipped as unreadable; each one also adds a message.
    int badRows = 0;
    // True only when nextFlashRow reported End, not after Failed or when the loop cap ran out.
    bool ended = false;
};
// Never stops at a damaged row or blob. A BadRow is counted and skipped, and a blob that cannot be
// opened or read adds its message before the next blob. Only Failed or End end the row loop.
Outcome readEverything(const QString &path)
{
    Outcome out;
    OdsError error;
    auto db = OdsDatabase::open(path, &error);
    if (!db) {
        out.messages << error.message;
        return out;
    }
    if (!db->openFlash(&error)) {
        out.messages << error.message;
        return out;
    }
    FlashRow row;
    QByteArray buffer(65536, '\0');
    // Far more than the fixtures hold: a reader that never ends fails here.
    for (int i = 0; i < 100000; ++i) {
        const auto step = db->nextFlashRow(&row, &error);
        if (step == OdsDatabase::Step::End) {
            out.ended = true;
            break;
        }
        if (step == OdsDatabase::Step::Failed) {
            out.messages << error.message;
            break;
        }
        if (step == OdsDatabase::Step::BadRow) {
            ++out.badRows;
            out.messages << error.message;
            continue;
        }
        ++out.rows;
        for (const BlobRef *ref : {&row.tumb, &row.swf}) {
            if (ref->isNull())
                continue;
            auto stream = db->openBlob(*ref, &error);
            if (!stream) {
                out.messages << error.message;
                continue;
            }
            // Each blob is read until 0 or an error, capped at 100000 reads, so a stream that
            // never ends stops the test instead of hanging it.
            for (int reads = 0; reads < 100000; ++reads) {
                const auto n = stream->read(buffer.data(), buffer.size());
                if (n < 0)
                    out.messages << stream->error().message;
                if (n <= 0)
                    break;
            }
        }
    }
    return out;
}

// The file's pages, for tests that damage them where the engine put them.
struct PageImage
{
    // The whole file in memory. Edits change only these bytes and reach the disk through save.
    QByteArray bytes;
    // Taken from bytes 16 and 17 of the first page, little-endian: 4096 is stored as 0x00 0x10.
    int pageSize = 0;
    // Counts whole pages only; a trailing partial page is not counted.
    int count() const { return int(bytes.size() / pageSize); }
    unsigned char *page(int n) { return reinterpret_cast<unsigned char *>(bytes.data()) + qsizetype(n) * pageSize; }
    int type(int n) { return page(n)[0]; }
    // Little-endian 16-bit field: the bytes 0x34 0x12 read as 0x1234.
    int u16(int n, int offset) { return page(n)[offset] | (page(n)[offset + 1] << 8); }
    // 32-bit little-endian value built from two 16-bit halves, the low half first.
    quint32 u32(int n, int offset) { return quint32(u16(n, offset)) | (quint32(u16(n, offset + 2)) << 16); }
    // Writes v little-endian, low byte first, the inverse of u32.
    void set32(int n, int offset, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            page(n)[offset + i] = (v >> (8 * i)) & 0xFF;
    }
    // Pages of a type belonging to a relation (data pages: relation at 20; pointer pages: at 26).
    QList<int> pagesOf(int pageType, int relation)
    {
        QList<int> out;
        // Returns the matching page numbers in file order.
        for (int n = 0; n < count(); ++n) {
            if (type(n) == pageType && u16(n, pageType == 4 ? 26 : 20) == relation)
                out << n;
        }
        return out;
    }
    bool load(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        bytes = f.readAll();
        pageSize = bytes.at(16) | (bytes.at(17) << 8);
        pageSize = (static_cast<unsigned char>(bytes.at(16)) | (static_cast<unsigned char>(bytes.at(17)) << 8));
        return true;
    }
    bool save(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // Replaces a byte string wherever it occurs on the data pages of a relation.
    int replaceInRelation(int relation, const QByteArray &from, const QByteArray &to)
    {
        int replaced = 0;
        for (int n : pagesOf(5, relation)) {
            QByteArray pageBytes(reinterpret_cast<const char *>(page(n)), pageSize);
            // Each match is overwritten in place and the search resumes one byte further on.
            // Callers pass strings of equal length (FLASH/FLASK, FLA_SWF/FLA_SWX), so the rest of
            // the page keeps its place.
            for (qsizetype at = pageBytes.indexOf(from); at >= 0; at = pageBytes.indexOf(from, at + 1)) {
                std::memcpy(page(n) + at, to.constData(), std::size_t(to.size()));
                ++replaced;
            }
        }
        return replaced;
    }
};

constexpr int FlashRelation = 128; // the first user relation of the fixtures

// Bytes that differ from blob to blob and from page to page.
QByteArray patterned(int length, quint32 seed)
{
    QByteArray out(length, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

// A null QByteArray variant binds SQL NULL; otherwise the bytes are bound as the blob.
QVariant blobValue(const QByteArray &bytes, bool null)
{
    return null ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(bytes);
}

// Formats a blob read by the engine the same way streamed does: length and SHA-256 hex, or NULL
// NULL.
QString blobColumns(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL\tNULL");
    const QByteArray bytes = value.toByteArray();
    return QStringLiteral("%1\t%2").arg(bytes.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// A new database of the engine we ship, at a page size of our choice.
void createDatabase(const QString &path, int pageSize)
{
    // execute_immediate with zero handles both creates and attaches the database; only the
    // attachment is then released. QFAIL records the failure and returns from this helper only,
    // and the caller goes on.
    const QByteArray statement = QStringLiteral("CREATE DATABASE '%1' USER '%2' PASSWORD '%3' PAGE_SIZE %4")
                                     .arg(path, CatalogueFixture::kUser, CatalogueFixture::kPassword)
                                     .arg(pageSize)
                                     .toUtf8();
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, statement.constData(), SQL_DIALECT_V6, nullptr))
        QFAIL("CREATE DATABASE failed");
    isc_detach_database(status, &db);
}

// What the engine itself reads: one line per game, as *.expected.tsv has them.
QStringList engineLines(const QString &path)
{
    CatalogueFixture::Session session(path);
    QStringList lines;
    // The connection name is made unique with a UUID on each call.
    SqlConnection connection(QStringLiteral("engine-read-") + QUuid::createUuid().toString());
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), CatalogueFixture::kUser);
    connection.setParam(QStringLiteral("Password"), CatalogueFixture::kPassword);
    connection.Open();
    {
        QSqlQuery q(connection.database());
        q.setForwardOnly(true);
        // FLA_NAME is cast to a binary blob so its raw bytes, not a decoded string, are
        // hex-encoded as lineOf does. ORDER BY FLA_ID matches the id order of readAllGames.
        if (!q.exec(QStringLiteral("SELECT FLA_ID, CAST(FLA_NAME AS BLOB SUB_TYPE 0), FLA_POINTS, "
                                   "FLA_TUMB, FLA_SWF FROM FLASH ORDER BY FLA_ID")))
            return {QStringLiteral("query failed: ") + q.lastError().text()};
        while (q.next()) {
            const QVariant name = q.value(1);
            const QVariant points = q.value(2);
            lines << QStringList{q.value(0).toString(),
                                 name.isNull() ? QStringLiteral("NULL") : QString::fromLatin1(name.toByteArray().toHex()),
                                 points.isNull() ? QStringLiteral("NULL") : points.toString(), blobColumns(q.value(3)),
                                 blobColumns(q.value(4))}
                         .join(QLatin1Char('\t'));
        }
    }
    connection.Close();
    return lines;
}

} // namespace

class OdsReaderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Makes every copy and file name in m_dir unique across tests and data rows.
    int m_serial = 0;

    // A writable copy of a fixture, for the tests that damage it.
    QString copyOf(const QString &name)
    {
        // Names look like "3-Shelf.GAME"; an empty string comes back if the copy fails. Owner
        // write permission is set so the tests can damage the copy.
        const QString target = m_dir.filePath(QStringLiteral("%1-%2").arg(++m_serial).arg(name));
        if (!QFile::copy(fixture(name), target))
            return {};
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

private slots:
    void probeReadsTheHeader_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::newRow("Firebird 2.5, 4K") << "Shelf.GAME" << 4096 << 11 << 2;
        QTest::newRow("Firebird 2.5, 8K") << "Shelf8k.GAME" << 8192 << 11 << 2;
        QTest::newRow("Firebird 1.5, no flag") << "Shelf15.GAME" << 4096 << 10 << 1;
        QTest::newRow("Firebird 2.0") << "fbtest20.fdb" << 4096 << 11 << 0;
        QTest::newRow("Firebird 2.1") << "fbtest21.fdb" << 4096 << 11 << 1;
    }
    void probeReadsTheHeader()
    {
        QFETCH(QString, file);
        QFETCH(int, pageSize);
        QFETCH(int, major);
        QFETCH(int, minor);
        // Each fixture must probe as Old with its own page size and major and minor on-disk
        // structure number.
        const Probe probe = probeFile(fixture(file));
        QCOMPARE(probe.kind, FileKind::Old);
        QCOMPARE(probe.header.pageSize, pageSize);
        QCOMPARE(probe.header.odsMajor, major);
        QCOMPARE(probe.header.odsMinor, minor);
        // The page count must equal the file size divided by the page size, e.g. 409600 bytes at
        // 4096 give 100 pages.
        QCOMPARE(probe.header.pageCount, quint64(QFileInfo(fixture(file)).size() / pageSize));
        // The transaction markers must be ordered: oldest interesting ≤ oldest active ≤ next, with
        // next above 0.
        QVERIFY(probe.header.oldestInteresting <= probe.header.oldestActive);
        QVERIFY(probe.header.oldestActive <= probe.header.nextTransaction);
        QVERIFY(probe.header.nextTransaction > 0);
    }

    void probeRefusesWhatIsNotFirebird_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "too short";
        QTest::newRow("text") << QByteArray(5000, 'x') << "no Firebird header page";
        // A page of header type 1 whose size bytes 0x34 0x12 read as 4660, a size the probe is
        // expected to reject.
        QByteArray badSize(4096, '\0');
        badSize[0] = 1;
        badSize[16] = char(0x34);
        badSize[17] = char(0x12);
        QTest::newRow("header type, odd page size") << badSize << "no Firebird header page";
    }
    void probeRefusesWhatIsNotFirebird()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(QStringLiteral("not-%1").arg(++m_serial));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // probeFile and OdsDatabase::open must both reject the file and name the same fragment.
        const Probe probe = probeFile(path);
        QCOMPARE(probe.kind, FileKind::NotFirebird);
        QVERIFY2(probe.message.contains(expected), qPrintable(probe.message));
        OdsError error;
        QVERIFY(!OdsDatabase::open(path, &error));
        QVERIFY2(error.message.contains(expected), qPrintable(error.message));
    }

    void unknownOdsIsNamed_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ODS 13") << 0x800D << 0 << "on-disk structure 13.";
        QTest::newRow("ODS 11.7") << 0x800B << 7 << "on-disk structure 11.7";
        QTest::newRow("ODS 11 without flag") << 0x000B << 2 << "InterBase";
        QTest::newRow("ODS 9") << 0x0009 << 1 << "on-disk structure 9.1";
    }
    // Patches a copy: the 16-bit version at offset 18 and the minor version at 62, both
    // little-endian. Rows with the 0x8000 bit set are named as on-disk structure numbers; 0x000B
    // without that bit is expected to be named InterBase.
    void unknownOdsIsNamed()
    {
        QFETCH(int, version);
        QFETCH(int, minor);
        QFETCH(QString, expected);
        const QString path = copyOf(QStringLiteral("Shelf.GAME"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(18);
        const char v[2] = {char(version & 0xFF), char(version >> 8)};
        f.write(v, 2);
        f.seek(62);
        const char m[2] = {char(minor), 0};
        f.write(m, 2);
        f.close();
        const Probe probe = probeFile(path);
        QCOMPARE(probe.kind, FileKind::Unsupported);
        QVERIFY2(probe.message.contains(expected), qPrintable(probe.message));
        OdsError error;
        QVERIFY(!OdsDatabase::open(path, &error));
        QVERIFY2(error.message.contains(expected), qPrintable(error.message));
    }

    // Each fixture is read twice: once in 65536-byte reads, and once in reads of 1, 7, 1000, 4093
    // and 3 bytes in turn. Both must give the same expected lines.
    void gamesAreWhatTheOldEngineRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<int>>("readSizes");
        for (const char *file : {"Shelf", "Shelf8k", "Shelf15"}) {
            QTest::addRow("%s, large reads", file) << QString::fromLatin1(file) << QList<int>{65536};
            QTest::addRow("%s, small odd reads", file) << QString::fromLatin1(file) << QList<int>{1, 7, 1000, 4093, 3};
        }
    }
    void gamesAreWhatTheOldEngineRead()
    {
        QFETCH(QString, file);
        QFETCH(QList<int>, readSizes);
        QFile expectedFile(fixture(file + QStringLiteral(".expected.tsv")));
        QVERIFY(expectedFile.open(QIODevice::ReadOnly));
        // Lines are split on LF with empty ones skipped, so a final newline in the TSV adds no
        // line.
        const QStringList expected = QString::fromLatin1(expectedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        OdsError error;
        auto db = OdsDatabase::open(fixture(file + QStringLiteral(".GAME")), &error);
        QVERIFY2(db, qPrintable(error.message));
        QString failure;
        const QStringList games = readAllGames(*db, readSizes, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(games, expected);
        // The record estimate must be at least the number of expected games.
        QVERIFY(db->flashRecordEstimate() >= quint64(expected.size()));
    }

    void systemTablesOfOtherDatabases_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("Firebird 2.0") << "fbtest20.fdb";
        QTest::newRow("Firebird 2.1") << "fbtest21.fdb";
    }
    // Fixtures without a FLASH table: tables and columns still list, and both columns and
    // openFlash must name the missing table.
    void systemTablesOfOtherDatabases()
    {
        QFETCH(QString, file);
        OdsError error;
        auto db = OdsDatabase::open(fixture(file), &error);
        QVERIFY2(db, qPrintable(error.message));
        auto tables = db->userTables(&error);
        QVERIFY2(tables, qPrintable(error.message));
        // Tables are sorted before the comparison, so the reader's table order does not matter;
        // columns are compared in their stored order.
        QStringList sorted = *tables;
        sorted.sort();
        // The EMPLOYEE schema of the driver's tests; the view PHONE_LIST is no table.
        QCOMPARE(sorted, (QStringList{"AR", "COUNTRY", "CUSTOMER", "DEPARTMENT", "EMPLOYEE", "EMPLOYEE_PROJECT", "JOB",
                                      "PROJECT", "PROJ_DEPT_BUDGET", "SALARY_HISTORY", "SALES", "T", "T2", "T3", "T4"}));
        const auto columns = db->columns(QStringLiteral("EMPLOYEE"), &error);
        QVERIFY2(columns, qPrintable(error.message));
        QCOMPARE(*columns, (QStringList{"EMP_NO", "FIRST_NAME", "LAST_NAME", "PHONE_EXT", "HIRE_DATE", "DEPT_NO",
                                        "JOB_CODE", "JOB_GRADE", "JOB_COUNTRY", "SALARY", "FULL_NAME"}));
        QVERIFY(!db->columns(QStringLiteral("FLASH"), &error));
        QVERIFY2(error.message.contains(QStringLiteral("no table FLASH")), qPrintable(error.message));
        QVERIFY(!db->openFlash(&error));
        QVERIFY2(error.message.contains(QStringLiteral("no table FLASH")), qPrintable(error.message));
    }

    void catalogueColumnsAreListed()
    {
        OdsError error;
        auto db = OdsDatabase::open(fixture(QStringLiteral("Shelf.GAME")), &error);
        QVERIFY2(db, qPrintable(error.message));
        QCOMPARE(db->userTables(&error).value_or(QStringList()), QStringList{"FLASH"});
        QCOMPARE(db->columns(QStringLiteral("FLASH"), &error).value_or(QStringList()),
                 (QStringList{"FLA_ID", "FLA_NAME", "FLA_POINTS", "FLA_TUMB", "FLA_SWF"}));
    }

    // Each kind of damage, made on a copy of a real old file, gets a message
    // naming it, and the reading ends.
    void damageIsNamed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");
        // Every damage runs on both Shelf.GAME and Shelf15.GAME. expected is a fragment that must
        // occur somewhere in the messages of readEverything.
        for (const char *file : {"Shelf.GAME", "Shelf15.GAME"}) {
            QTest::addRow("%s: cut after a third", file) << file << "cut" << "truncated";
            QTest::addRow("%s: data page of another type", file) << file << "data page type" << "should be a data page but is a index page";
            QTest::addRow("%s: pointer page of another type", file) << file << "pointer page type" << "should be a pointer page but is a blob page";
            QTest::addRow("%s: pointer pages loop", file) << file << "pointer loop" << "form a loop";
            QTest::addRow("%s: data page listed twice", file) << file << "data page twice" << "listed twice";
            QTest::addRow("%s: blob page zeroed", file) << file << "blob page zeroed" << "should be a blob page but is a unused page";
            QTest::addRow("%s: blob list page zeroed", file) << file << "blob list zeroed" << "FLA_SWF of game";
            QTest::addRow("%s: FLASH renamed", file) << file << "rename table" << "no table FLASH";
            QTest::addRow("%s: FLA_SWF renamed", file) << file << "rename column" << "lacks the column FLA_SWF";
            QTest::addRow("%s: transaction inventory gone", file) << file << "tip zeroed" << "transaction inventory page";
        }
    }
    void damageIsNamed()
    {
        QFETCH(QString, file);
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        const QString path = copyOf(file);
        PageImage image;
        QVERIFY(image.load(path));
        if (damage == QLatin1String("cut")) {
            // Keeps the first third of the whole pages, e.g. 30 of 90.
            image.bytes.truncate(qsizetype(image.count() / 3) * image.pageSize);
        } else if (damage == QLatin1String("data page type")) {
            const auto pages = image.pagesOf(5, FlashRelation);
            QVERIFY(!pages.isEmpty());
            // The first FLASH data page gets type 7, which the row expects to be named an index
            // page.
            image.page(pages.first())[0] = 7;
        } else if (damage == QLatin1String("pointer page type")) {
            const auto pages = image.pagesOf(4, FlashRelation);
            // The fixtures hold exactly one FLASH pointer page; its type becomes 8, which is
            // expected to be named a blob page.
            QCOMPARE(pages.size(), 1);
            image.page(pages.first())[0] = 8;
        } else if (damage == QLatin1String("pointer loop")) {
            const auto pages = image.pagesOf(4, FlashRelation);
            QCOMPARE(pages.size(), 1);
            image.set32(pages.first(), 20, quint32(pages.first())); // its next page is itself
        } else if (damage == QLatin1String("data page twice")) {
            const auto pages = image.pagesOf(4, FlashRelation);
            QCOMPARE(pages.size(), 1);
            // The pointer page's 16-bit count at 24 must list at least two data pages, with
            // entries from offset 32. Copying the first entry over the second lists one page
            // twice.
            QVERIFY(image.u16(pages.first(), 24) >= 2);
            image.set32(pages.first(), 36, image.u32(pages.first(), 32));
        } else if (damage == QLatin1String("blob page zeroed") || damage == QLatin1String("blob list zeroed")) {
            // A page of the largest movie: a data page well inside it, or its page list.
            const bool list = damage == QLatin1String("blob list zeroed");
            int victim = -1;
            // Scans pages of type 8, where bit 0 of byte 1 marks a list page. The list case takes
            // the first list page; otherwise it takes the first other page whose 32-bit field at
            // 20 reads 1000.
            for (int n = 0; n < image.count() && victim < 0; ++n) {
                if (image.type(n) != 8)
                    continue;
                const bool isList = image.page(n)[1] & 1;
                if (list ? isList : (!isList && image.u32(n, 20) == 1000))
                    victim = n;
            }
            QVERIFY(victim > 0);
            // The chosen page is zeroed whole, so its type reads as 0.
            std::memset(image.page(victim), 0, std::size_t(image.pageSize));
        } else if (damage == QLatin1String("rename table")) {
            // At least one occurrence must be replaced, or the file would read as before.
            QVERIFY(image.replaceInRelation(6, "FLASH", "FLASK") > 0);
        } else if (damage == QLatin1String("rename column")) {
            QVERIFY(image.replaceInRelation(5, "FLA_SWF", "FLA_SWX") > 0);
        } else if (damage == QLatin1String("tip zeroed")) {
            // Zeroes every page of type 3.
            for (int n = 0; n < image.count(); ++n) {
                if (image.type(n) == 3)
                    std::memset(image.page(n), 0, std::size_t(image.pageSize));
            }
        }
        QVERIFY(image.save(path));
        const Outcome outcome = readEverything(path);
        const QString all = outcome.messages.join(QLatin1Char('\n'));
        // Only the joined messages are checked, not the row counts or whether the reading ended.
        QVERIFY2(all.contains(expected), qPrintable(all));
    }

    // One unreadable record costs that record only: the rest is read.
    void salvageGoesOnAfterABadRecord()
    {
        const QString path = copyOf(QStringLiteral("Shelf8k.GAME"));
        PageImage image;
        QVERIFY(image.load(path));
        // A game's record (not an older version, fragment or blob) now claims
        // to reach past its page.
        int page = -1;
        int line = -1;
        // Walks the FLASH data pages: the slot count is at 22 and each 4-byte slot from 24 starts
        // with its offset. A slot with offset 0 is empty, and the flags at offset + 10 of the
        // record pick the record.
        for (int candidate : image.pagesOf(5, FlashRelation)) {
            for (int l = 0; l < image.u16(candidate, 22) && line < 0; ++l) {
                const int offset = image.u16(candidate, 24 + 4 * l);
                if (offset != 0 && !(image.u16(candidate, offset + 10) & (2 | 4 | 16))) {
                    page = candidate;
                    line = l;
                }
            }
            if (line >= 0)
                break;
        }
        QVERIFY(line >= 0);
        // Setting the slot's length bytes to 0xFF 0x7F makes its length 0x7FFF, 32767, far past an
        // 8192-byte page.
        image.page(page)[24 + 4 * line + 2] = 0xFF;
        image.page(page)[24 + 4 * line + 3] = 0x7F;
        QVERIFY(image.save(path));
        const Outcome outcome = readEverything(path);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.badRows, 1);
        QVERIFY2(outcome.messages.join(QLatin1Char(' ')).contains(QStringLiteral("outside its page")),
                 qPrintable(outcome.messages.join(QLatin1Char('\n'))));
        // 31 readable rows and one bad one: the reading went past it all the way to End.
        QCOMPARE(outcome.rows, 31);
    }

    // Files of the engine we ship, with history: updates, deletions, a column
    // added after some rows (older rows lack it), blobs of every level. The
    // reader must see what the engine sees, row for row.
    void engineFilesReadAsTheEngineReadsThem_data()
    {
        // 16K uses the program's own catalogue creator. 4K builds FLASH by hand, optionally
        // without FLA_POINTS, so that column is added after rows exist.
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<bool>("pointsAddedLater");
        QTest::newRow("catalogue as the program makes it (16K)") << 16384 << false;
        QTest::newRow("4K pages, FLA_POINTS added later") << 4096 << true;
    }
    void engineFilesReadAsTheEngineReadsThem()
    {
        QFETCH(int, pageSize);
        QFETCH(bool, pointsAddedLater);
        const QString path = m_dir.filePath(QStringLiteral("engine-%1.GAME").arg(++m_serial));
        using CatalogueFixture::Session;
        if (pageSize == 16384) {
            CatalogueFile::create(path, CatalogueFixture::kUser, CatalogueFixture::kPassword);
        } else {
            createDatabase(path, pageSize);
            Session session(path);
            session.exec(pointsAddedLater
                             ? QStringLiteral("CREATE TABLE FLASH (FLA_ID INTEGER NOT NULL PRIMARY KEY, FLA_NAME VARCHAR(100), "
                                              "FLA_TUMB BLOB SUB_TYPE 0, FLA_SWF BLOB SUB_TYPE 0)")
                             : QStringLiteral("CREATE TABLE FLASH (FLA_ID INTEGER NOT NULL PRIMARY KEY, FLA_NAME VARCHAR(100), "
                                              "FLA_POINTS INTEGER, FLA_TUMB BLOB SUB_TYPE 0, FLA_SWF BLOB SUB_TYPE 0)"));
        }
        // A level 2 blob needs more pages than one page can list.
        const int level2 = (pageSize / 4) * pageSize + 3 * pageSize + 17;
        // Sizes just under, exactly and just over one page, then larger ones. Game id picks index
        // id % 9, so ids 9, 18 and 27 get an empty movie and ids 8, 17 and 26 the last size.
        const QList<int> movieSizes = {0, 1, 100, pageSize - 40, pageSize, pageSize + 1, 3 * pageSize + 5, 250000,
                                       pageSize == 4096 ? level2 : 70000};
        {
            Session session(path);
            for (int id = 1; id <= 30; ++id) {
                QByteArray name = id % 7 == 0 ? QByteArray() : QByteArray("Game ") + QByteArray::number(id) + "\xe9\xff\x80";
                const bool nullName = id == 5;
                // No thumbnail for multiples of 3 (bound as NULL by blobValue); otherwise 3000 +
                // 700 × (id % 9) bytes, e.g. 5800 for id 4. The movies of ids 11 and 22 are bound
                // as NULL.
                const QByteArray tumb = patterned(id % 3 == 0 ? 0 : 3000 + 700 * (id % 9), quint32(id));
                const QByteArray swf = patterned(movieSizes[id % movieSizes.size()], quint32(1000 + id));
                const QString columns = pointsAddedLater ? QStringLiteral("FLA_ID, FLA_NAME, FLA_TUMB, FLA_SWF")
                                                         : QStringLiteral("FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF");
                const QString values = nullName ? QStringLiteral("NULL") : QStringLiteral("x'%1'").arg(QString::fromLatin1(name.toHex()));
                QList<QVariant> params{id};
                // FLA_POINTS is NULL for every fourth id and id × 1000 − 7 otherwise, e.g. 5993
                // for id 6.
                if (!pointsAddedLater)
                    params << (id % 4 == 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(id * 1000 - 7));
                params << blobValue(tumb, tumb.isEmpty()) << blobValue(swf, id % 11 == 0);
                session.exec(QStringLiteral("INSERT INTO FLASH (%1) VALUES (?, %2, %3)")
                                 .arg(columns, values, pointsAddedLater ? QStringLiteral("?, ?") : QStringLiteral("?, ?, ?")),
                             params);
            }
        }
        {
            // Columns are added only after the rows exist, so those rows were stored without them.
            Session session(path);
            if (pointsAddedLater)
                session.exec(QStringLiteral("ALTER TABLE FLASH ADD FLA_POINTS INTEGER"));
            session.exec(QStringLiteral("ALTER TABLE FLASH ADD FLA_EXTRA VARCHAR(20)"));
        }
        {
            Session session(path);
            // Three rounds of updates on ids 2, 5, … 29 give those rows several versions.
            for (int round = 0; round < 3; ++round) {
                for (int id = 2; id <= 30; id += 3)
                    session.exec(QStringLiteral("UPDATE FLASH SET FLA_POINTS = ? WHERE FLA_ID = ?"), {round * 17 + id, id});
            }
            // Longer names: records that no longer fit where they were.
            for (int id = 1; id <= 30; id += 4)
                session.exec(QStringLiteral("UPDATE FLASH SET FLA_NAME = ? WHERE FLA_ID = ?"),
                             {QString(100, QLatin1Char('a' + id % 26)), id});
            // Deleting 3 and 17 and inserting 40 leaves 30 − 2 + 1 = 29 games, the count checked
            // below.
            session.exec(QStringLiteral("DELETE FROM FLASH WHERE FLA_ID IN (3, 17)"));
            session.exec(QStringLiteral("UPDATE FLASH SET FLA_TUMB = ? WHERE FLA_ID = 8"), {patterned(9000, 8008)});
            session.exec(QStringLiteral("UPDATE FLASH SET FLA_TUMB = NULL WHERE FLA_ID = 10"));
            session.exec(QStringLiteral("UPDATE FLASH SET FLA_EXTRA = 'later' WHERE FLA_ID = 12"));
            session.exec(QStringLiteral("INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_SWF, FLA_EXTRA) VALUES (40, 'new', 4, ?, 'x')"),
                         {patterned(5000, 40)});
        }
        // At 4K the largest movie must have produced a blob list page: type 8 with bit 0 of byte 1
        // set.
        if (pageSize == 4096) {
            PageImage image;
            QVERIFY(image.load(path));
            bool listPage = false;
            for (int n = 0; n < image.count(); ++n)
                listPage = listPage || (image.type(n) == 8 && (image.page(n)[1] & 1));
            QVERIFY2(listPage, "the file should hold a level 2 blob");
        }
        // Read by the reader first: the engine may tidy the file up when it reads.
        OdsError error;
        auto db = OdsDatabase::open(path, &error);
        QVERIFY2(db, qPrintable(error.message));
        // The engine's own files are ODS 12 and probe as Current, and FLA_EXTRA, added last, is
        // the last column.
        QCOMPARE(db->header().odsMajor, 12);
        QCOMPARE(db->header().pageSize, pageSize);
        QCOMPARE(probeFile(path).kind, FileKind::Current);
        QCOMPARE(db->columns(QStringLiteral("FLASH"), &error).value_or(QStringList()).last(), QStringLiteral("FLA_EXTRA"));
        QString failure;
        const QStringList read = readAllGames(*db, {65536, 4093, 1, 333}, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The reader is closed before engineLines opens the same file through the engine.
        db.reset();
        const QStringList expected = engineLines(path);
        QCOMPARE(read.size(), 29);
        QCOMPARE(read, expected);
    }

    // A transaction rolled back without its undo log leaves its versions in
    // the file: none of them is seen, the versions they replaced are.
    void deadWriterLeavesNothingVisible()
    {
        const QString path = m_dir.filePath(QStringLiteral("dead-%1.GAME").arg(++m_serial));
        // The writer is this same binary, switched by JT_ODS_WRITER. It must exit with 0 within
        // 300 s, and any other code names the step that failed.
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JT_ODS_WRITER"), path);
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForFinished(300000));
        QCOMPARE(writer.exitCode(), 0);

        OdsError error;
        auto db = OdsDatabase::open(path, &error);
        QVERIFY2(db, qPrintable(error.message));
        QVERIFY2(db->openFlash(&error), qPrintable(error.message));
        // The uncommitted rows did reach the file.
        QVERIFY2(db->flashRecordEstimate() > 1000, qPrintable(QString::number(db->flashRecordEstimate())));
        QString failure;
        const QStringList read = readAllGames(*db, {65536}, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        db.reset();
        // Only the 200 committed games are read, with their committed values. Game 1 is among
        // them, since its deletion was rolled back.
        QCOMPARE(read.size(), 200);
        QCOMPARE(read, engineLines(path));
    }

    void truncatedFileIsNamed()
    {
        const QString path = copyOf(QStringLiteral("Shelf.GAME"));
        // Shelf.GAME cut to 10 pages plus 100 bytes must make open itself fail with "truncated".
        QVERIFY(QFile::resize(path, 4096 * 10 + 100));
        OdsError error;
        QVERIFY(!OdsDatabase::open(path, &error));
        QVERIFY2(error.message.contains(QStringLiteral("truncated")), qPrintable(error.message));
    }
};

// The child process of deadWriterLeavesNothingVisible, so that no engine of
// the test's own process holds the file: makes a catalogue with 200
// committed games, then changes it in a transaction without an undo log and
// rolls it back, which leaves that transaction's versions in the file under a
// transaction the inventory marks dead.
static int writeAndRollBack(const QByteArray &path)
{
    // The return codes tell which step failed: 2 create, 3 table, 4 the 200 inserts, 5 reattach, 7
    // starting the transaction, 6 a statement inside it, 8 the rollback.
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const QByteArray user = CatalogueFixture::kUser.toUtf8();
    const QByteArray password = CatalogueFixture::kPassword.toUtf8();
    const QByteArray create = "CREATE DATABASE '" + path + "' USER '" + user + "' PASSWORD '" + password + "' PAGE_SIZE 4096";
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, create.constData(), SQL_DIALECT_V6, nullptr))
        return 2;
    // run starts a default transaction whenever none is open. A successful commit clears tr, so
    // the next run starts a new one.
    auto run = [&](const char *statement) {
        if (!tr && isc_start_transaction(status, &tr, 1, &db, 0, nullptr))
            return false;
        return !isc_dsql_execute_immediate(status, &db, &tr, 0, statement, SQL_DIALECT_V6, nullptr);
    };
    auto commit = [&] { return !isc_commit_transaction(status, &tr); };
    if (!run("CREATE TABLE FLASH (FLA_ID INTEGER NOT NULL PRIMARY KEY, FLA_NAME VARCHAR(100), "
             "FLA_POINTS INTEGER, FLA_TUMB BLOB SUB_TYPE 0, FLA_SWF BLOB SUB_TYPE 0)") || !commit())
        return 3;
    // Game i gets a movie of i × 37 bytes padded from 'movie', so game 200 holds 7400 bytes.
    if (!run("EXECUTE BLOCK AS DECLARE i INT = 1; BEGIN WHILE (i <= 200) DO BEGIN "
             "INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_SWF) VALUES "
             "(:i, 'game ' || :i, :i, CAST(LPAD('', :i * 37, 'movie') AS BLOB SUB_TYPE 0)); i = i + 1; END END")
        || !commit())
        return 4;
    isc_detach_database(status, &db);

    // Database parameter block: a version byte, then tag, length and value for the user, the
    // password, a 4-byte buffer count of 50, and forced writes off.
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    dpb.append(char(isc_dpb_user_name)).append(char(user.size())).append(user);
    dpb.append(char(isc_dpb_password)).append(char(password.size())).append(password);
    dpb.append(char(isc_dpb_num_buffers)).append(char(4));
    const qint32 buffers = 50;
    dpb.append(reinterpret_cast<const char *>(&buffers), 4);
    // Every page write waiting for the disk would make this take minutes.
    dpb.append(char(isc_dpb_force_write)).append(char(1)).append(char(0));
    db = 0;
    if (isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.constData()))
        return 5;
    // isc_tpb_no_auto_undo asks the engine to keep no undo log, so the rollback leaves this
    // transaction's versions on disk.
    const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait, isc_tpb_no_auto_undo};
    if (isc_start_transaction(status, &tr, 1, &db, short(sizeof tpb), tpb))
        return 7;
    // Inside one transaction: every row updated, every name lengthened, game 1 deleted, and 8000
    // rows inserted with ids 1000 to 8999.
    const char *statements[] = {
        "UPDATE FLASH SET FLA_POINTS = 99999",
        "UPDATE FLASH SET FLA_NAME = 'uncommitted name that is much longer than any before it was'",
        "DELETE FROM FLASH WHERE FLA_ID = 1",
        "EXECUTE BLOCK AS DECLARE i INT = 1000; BEGIN WHILE (i < 9000) DO BEGIN "
        "INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS) VALUES (:i, 'never committed ' || (:i * 7919) || ' ' || (:i * 104729), :i); i = i + 1; END END",
    };
    for (const char *statement : statements) {
        if (!run(statement))
            return 6;
    }
    if (isc_rollback_transaction(status, &tr))
        return 8;
    isc_detach_database(status, &db);
    return 0;
}

// With JT_ODS_WRITER set, the process is only the writer. Otherwise the application lives in its
// own scope, so it is gone before Place::exitCode turns the failure count into the exit code.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("JT_ODS_WRITER"))
        return writeAndRollBack(qgetenv("JT_ODS_WRITER"));
    TestEnvironment::Place place;
    int failures = 0;
    {
        QCoreApplication app(argc, argv);
        OdsReaderTest test;
        QTEST_SET_MAIN_SOURCE_PATH
        failures = QTest::qExec(&test, argc, argv);
    }
    return TestEnvironment::Place::exitCode(failures);
}
#include "OdsReaderTest.moc"
