// Replays a fuzz target's seeds and the inputs that once broke it
// (findings/TARGET/) through the target's own code, in the ordinary build:
// each file must pass without a crash or a broken promise.

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

class FuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void replay_data()
    {
        QTest::addColumn<QString>("file");
        int files = 0;
        for (const QString &dir : QString::fromUtf8(REPLAY_DIRS).split(u'|', Qt::SkipEmptyParts)) {
            const QDir d(dir);
            for (const QString &name : d.entryList(QDir::Files)) {
                QTest::newRow(qPrintable(d.dirName() + u'/' + name)) << d.filePath(name);
                ++files;
            }
        }
        QVERIFY2(files > 0, "no seeds and no findings to replay");
    }

    void replay()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
        const QByteArray bytes = f.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(FuzzReplay)
#include "FuzzReplay.moc"
