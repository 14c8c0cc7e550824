#include "TestEnvironment.h"
#include "FileTools.h"
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// The working files (the screenshot, the thumbnail, the movie) are replaced
// whole or not at all, on a real disk that runs out of room.
class FileToolsTest : public QObject
{
    Q_OBJECT

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void aFullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<qint64>("free"); // bytes left on the disk before the write
        QTest::addColumn<qint64>("size"); // bytes of the new content
        QTest::addColumn<bool>("fits");
        QTest::newRow("no room at all") << qint64(0) << qint64(3000) << false;
        QTest::newRow("room for a part") << qint64(SmallDisk::kPage) << qint64(3 * SmallDisk::kPage) << false;
        QTest::newRow("room for all") << qint64(2 * SmallDisk::kPage) << qint64(SmallDisk::kPage + 100) << true;
    }
    void aFullDiskKeepsTheOldFile()
    {
        QFETCH(qint64, free);
        QFETCH(qint64, size);
        QFETCH(bool, fits);
        SmallDisk disk(32);
        if (!disk.isMounted())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
        const QString path = disk.filePath(QStringLiteral("Flash-tumb.jpg"));
        const QByteArray old(1000, 'o');
        QVERIFY(FileTools::writeAtomically(path, old));
        QVERIFY(disk.fill(free));

        const QByteArray next(size, 'n');
        QString why;
        QCOMPARE(FileTools::writeAtomically(path, next, &why), fits);
        if (fits) {
            QCOMPARE(readAll(path), next);
            QVERIFY(why.isEmpty());
        } else {
            QCOMPARE(readAll(path), old);
            QCOMPARE(why, QStringLiteral("Could not save %1: the disk is full").arg(path));
        }
        // No piece of the new file is left beside it.
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({".filler", "Flash-tumb.jpg"}));
    }

    // A size limit on the files a process may write stops the write as a full disk does.
    void aSizeLimitKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Flash.swf"));
        QVERIFY(FileTools::writeAtomically(path, "FWS old movie"));

        struct sigaction ignore {}, saved {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        rlimit limit {}, small {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        small = limit;
        small.rlim_cur = 5000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString why;
        const bool written = FileTools::writeAtomically(path, QByteArray(20000, 'n'), &why);
        setrlimit(RLIMIT_FSIZE, &limit);
        sigaction(SIGXFSZ, &saved, nullptr);

        QVERIFY(!written);
        QCOMPARE(readAll(path), QByteArray("FWS old movie"));
        QCOMPARE(why, QStringLiteral("Could not save %1: the file is larger than this system allows").arg(path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Flash.swf"}));
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(FileToolsTest)
#include "FileToolsTest.moc"
