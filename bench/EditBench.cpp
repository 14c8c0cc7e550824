// Adding large games: "Add a flash game" end to end (read the file, write the
// row, commit) for SWF files of 1, 50 and 200 MB, each into a fresh catalogue.
// Prints the time and the memory the process held at its peak during the add,
// above what it held just before. Needs a display (run it under xvfb-run).
#include "CatalogueFile.h"
#include "FlashPlayer.h"
#include "ProcessMemory.h"
#include "Unit_Main.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

class BenchDialogs final : public UserDialogs
{
public:
    QString file;
    QString lastMessage;
    void information(QWidget *, const QString &text) override { lastMessage = text; }
    bool confirm(QWidget *, const QString &) override { return false; }
    std::optional<QString> inputText(QWidget *, const QString &, const QString &, const QString &, int) override
    {
        return std::nullopt;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return file; }
    QString saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
};

// Starts a new peak at the present resident size (Linux 4.0 and later).
bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Written a megabyte at a time, so that making it does not raise the peak.
void writeMovie(const QString &path, qint64 megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < megabytes; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (i == 0)
            chunk.replace(0, 3, "FWS");
        file.write(chunk);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    FlashPlayer::prepareWebEngine();
    QApplication app(argc, argv);
    QTemporaryDir appDir, config, files, storage;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    FlashPlayer::setStorageDirectory(storage.path());
    QTextStream out(stdout);

    const QList<int> sizes{1, 50, 200};
    for (const int mb : sizes) {
        CatalogueFile::create(appDir.filePath(QStringLiteral("Bench%1.GAME").arg(mb)), QStringLiteral("SYSDBA"),
                              QStringLiteral("quartzite"));
        writeMovie(files.filePath(QStringLiteral("game%1.swf").arg(mb)), mb);
    }

    BenchDialogs dialogs;
    TForm_Main form(appDir.path() + QLatin1Char('/'), dialogs);
    form.show();
    form.Timer_Web->stop(); // the description page is not what is measured
    QApplication::processEvents();

    const bool peakResets = resetPeak();
    out << "Add a flash game, one file per fresh catalogue\n";
    if (!peakResets)
        out << "(the peak cannot be reset here: figures are peaks since start)\n";
    out << "size MB   time ms   RSS before MB   peak MB   peak above before MB   RSS after MB   largest UI frame gap ms\n";
    for (const int mb : sizes) {
        form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Bench%1").arg(mb)));
        if (!form.C_Fla.Active())
            qFatal("catalogue Bench%d did not open", mb);
        dialogs.file = files.filePath(QStringLiteral("game%1.swf").arg(mb));
        QApplication::processEvents();

        resetPeak();
        const qint64 before = statusKb("VmRSS");
        QElapsedTimer timer;
        timer.start();
        // The add runs on the job's thread; the UI thread keeps drawing frames.
        qint64 worstFrameNs = 0;
        QElapsedTimer frame;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstFrameNs = std::max(worstFrameNs, frame.nsecsElapsed());
            frame.restart();
        });
        frame.start();
        tick.start();
        form.Addaflashgame1Click();
        while (form.addJob())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        const qint64 elapsed = timer.elapsed();
        const qint64 peak = statusKb("VmHWM");
        const qint64 after = statusKb("VmRSS");
        if (!dialogs.lastMessage.startsWith(QLatin1String("Game inserted")))
            qFatal("%d MB: %s", mb, qPrintable(dialogs.lastMessage));

        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(mb, 7)
                   .arg(elapsed, 9)
                   .arg(before / 1024.0, 15, 'f', 1)
                   .arg(peak / 1024.0, 9, 'f', 1)
                   .arg((peak - before) / 1024.0, 22, 'f', 1)
                   .arg(after / 1024.0, 14, 'f', 1)
                   .arg(worstFrameNs / 1e6, 24, 'f', 1);
        out.flush();
    }
    form.C_Fla.Close();
    form.Connection.Close();
    return 0;
}
