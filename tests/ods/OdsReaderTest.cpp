#include "OdsReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace ods;

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(OLD_CATALOGUES_DIR "/") + name;
}

// One game as a line of *.expected.tsv: id, name hex, points, then length
// and SHA-256 of the thumbnail and of the movie ("NULL" for NULL).
QString lineOf(std::int32_t id, const std::optional<QByteArray> &name, std::optional<std::int32_t> points,
               const QString &tumb, const QString &swf)
{
    return QStringList{QString::number(id), name ? QString::fromLatin1(name->toHex()) : QStringLiteral("NULL"),
                       points ? QString::number(*points) : QStringLiteral("NULL"), tumb, swf}
        .join(QLatin1Char('\t'));
}

// Length and checksum of a blob streamed in reads of the given sizes, in turn.
QString streamed(OdsDatabase &db, const BlobRef &ref, const QList<int> &readSizes, QString *failure)
{
    if (ref.isNull())
        return QStringLiteral("NULL\tNULL");
    OdsError error;
    auto stream = db.openBlob(ref, &error);
    if (!stream) {
        *failure = error.message;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(70000, '\0');
    std::int64_t total = 0;
    for (int i = 0;; ++i) {
        const int want = readSizes[i % readSizes.size()];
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
    if (total != stream->size()) {
        *failure = QStringLiteral("streamed %1 bytes of %2").arg(total).arg(stream->size());
        return {};
    }
    return QStringLiteral("%1\t%2").arg(total).arg(QString::fromLatin1(hash.result().toHex()));
}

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
        if (step != OdsDatabase::Step::Row) {
            *failure = error.message;
            return {};
        }
        const QString tumb = streamed(db, row.tumb, readSizes, failure);
        const QString swf = streamed(db, row.swf, readSizes, failure);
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

} // namespace

class OdsReaderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    // A writable copy of a fixture, for the tests that damage it.
    QString copyOf(const QString &name)
    {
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
        const Probe probe = probeFile(fixture(file));
        QCOMPARE(probe.kind, FileKind::Old);
        QCOMPARE(probe.header.pageSize, pageSize);
        QCOMPARE(probe.header.odsMajor, major);
        QCOMPARE(probe.header.odsMinor, minor);
        QCOMPARE(probe.header.pageCount, quint64(QFileInfo(fixture(file)).size() / pageSize));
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
        const QStringList expected = QString::fromLatin1(expectedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        OdsError error;
        auto db = OdsDatabase::open(fixture(file + QStringLiteral(".GAME")), &error);
        QVERIFY2(db, qPrintable(error.message));
        QString failure;
        const QStringList games = readAllGames(*db, readSizes, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(games, expected);
        QVERIFY(db->flashRecordEstimate() >= quint64(expected.size()));
    }

    void truncatedFileIsNamed()
    {
        const QString path = copyOf(QStringLiteral("Shelf.GAME"));
        QVERIFY(QFile::resize(path, 4096 * 10 + 100));
        OdsError error;
        QVERIFY(!OdsDatabase::open(path, &error));
        QVERIFY2(error.message.contains(QStringLiteral("truncated")), qPrintable(error.message));
    }
};

QTEST_GUILESS_MAIN(OdsReaderTest)
#include "OdsReaderTest.moc"
