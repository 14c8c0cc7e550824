// Playing and browsing: the time from the play command to Ruffle reporting the
// movie loaded (the first play of a run and later ones), the card view's time
// to show a catalogue of 5000 games and to page through it, and F2 (storing a
// thumbnail) on a catalogue of 700 games.
// Needs a display (run it under xvfb-run).
#include "BenchCatalogue.h"
#include "CatalogueFile.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "JpegCodec.h"
#include "SqlConnection.h"
#include "SwfMovie.h"
#include "Unit_Main.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

class SilentDialogs final : public UserDialogs
{
public:
    void information(QWidget *, const QString &text) override { qWarning("box: %s", qPrintable(text)); }
    bool confirm(QWidget *, const QString &) override { return false; }
    std::optional<QString> inputText(QWidget *, const QString &, const QString &, const QString &, int) override
    {
        return std::nullopt;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
};

void fill(const QString &path, int games)
{
    QList<QByteArray> movies, thumbs;
    for (int i = 0; i < SwfMovie::demoCount(); ++i) {
        movies << SwfMovie::demo(i).toSwf();
        thumbs << JpegCodec::encode(SwfMovie::demo(i).previewImage(), 40).bytes;
    }
    fillBenchCatalogue(path, games, [&](int i) {
        return BenchGame{QStringLiteral("Game %1").arg(i), games - i, thumbs.at(i % thumbs.size()),
                         movies.at(i % movies.size())};
    });
}

double playUntilLoaded(TForm_Main &form, int row)
{
    form.C_Fla.setCurrentIndex(row);
    QElapsedTimer timer;
    timer.start();
    form.G_TDblClick();
    if (!form.FlashPlayer)
        return -1;
    while (!form.FlashPlayer->isMovieLoaded() && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    FlashPlayer::prepareWebEngine();
    QApplication app(argc, argv);
    installFontSubstitutes();
    QTemporaryDir appDir, storage;
    FlashPlayer::setStorageDirectory(storage.path());
    QTextStream out(stdout);

    fill(appDir.filePath(QStringLiteral("Big.GAME")), 5000);
    SilentDialogs dialogs;
    TForm_Main form(appDir.path() + QLatin1Char('/'), dialogs);
    form.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Big")));
    (void)form.G_C->viewport()->grab();
    const double showMs = timer.nsecsElapsed() / 1e6;
    out << "card view: 5000 games opened and first page painted in " << QString::number(showMs, 'f', 1)
        << " ms\n";

    QScrollBar *bar = form.G_C->verticalScrollBar();
    int pages = 0;
    timer.restart();
    while (bar->value() < bar->maximum() && pages < 2000) {
        bar->setValue(bar->value() + bar->pageStep());
        (void)form.G_C->viewport()->grab(); // renders the visible cards now
        ++pages;
    }
    const double scrollMs = timer.nsecsElapsed() / 1e6;
    out << "card view: " << pages << " pages scrolled, " << QString::number(scrollMs / pages, 'f', 2)
        << " ms per page (" << QString::number(pages * 1000.0 / scrollMs, 'f', 0)
        << " pages per second), thumbnails decoded on first show\n";
    timer.restart();
    bar->setValue(0);
    pages = 0;
    while (bar->value() < bar->maximum() && pages < 2000) {
        bar->setValue(bar->value() + bar->pageStep());
        (void)form.G_C->viewport()->grab(); // renders the visible cards now
        ++pages;
    }
    const double again = timer.nsecsElapsed() / 1e6;
    out << "card view: second pass " << QString::number(again / pages, 'f', 2)
        << " ms per page (thumbnails from the cache)\n";
    out.flush();

    // F2 end to end on a catalogue of 700 games: capture, encode, store, read the rows anew.
    fill(appDir.filePath(QStringLiteral("Shelf.GAME")), 700);
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Shelf")));
    form.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    QList<double> f2;
    for (int i = 0; i < 7; ++i) {
        form.C_Fla.setCurrentIndex(i);
        timer.restart();
        form.Button_ScreenShotClick();
        f2 << timer.nsecsElapsed() / 1e6;
    }
    std::sort(f2.begin(), f2.end());
    out << "F2 on 700 games (capture, JPEG, FLASH_UTUMB, refresh): median "
        << QString::number(f2.at(3), 'f', 1) << " ms (min " << QString::number(f2.first(), 'f', 1)
        << ", max " << QString::number(f2.last(), 'f', 1) << ")\n";
    out.flush();

    const double first = playUntilLoaded(form, 0);
    QList<double> later;
    for (int i = 1; i <= 5; ++i)
        later << playUntilLoaded(form, i);
    std::sort(later.begin(), later.end());
    out << "play to movie loaded: first play " << QString::number(first, 'f', 0)
        << " ms, later plays median " << QString::number(later.at(2), 'f', 0) << " ms (min "
        << QString::number(later.first(), 'f', 0) << ", max " << QString::number(later.last(), 'f', 0)
        << ")\n";
    return 0;
}
