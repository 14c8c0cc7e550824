// Finding a game on a catalogue of 100,000 games: for every keystroke typed
// into the search bar (and every Backspace), the time until the cards are
// filtered, laid out and painted, i.e. how long the window stalls. Prints
// each keystroke's figure and the largest one, and the cost of opening the
// catalogue with the search in place. The first keystroke on the freshly
// opened catalogue is where the names are folded for the search, once: it is
// printed on its own and kept out of the figures of the later keystrokes.
// Needs a display (run it under xvfb-run).
#include "BenchCatalogue.h"
#include "CardSearchBar.h"
#include "FlashPlayer.h"
#include "Fonts.h"
#include "GameFilterModel.h"
#include "SilentDialogs.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>

namespace {

const QStringList kFirst{"Super", "Mega", "Tiny", "Crazy", "Café", "Space", "Ninja", "Pixel", "Turbo", "Élan",
                         "Dark", "Happy", "Rocket", "Frozen", "Lucky", "Wild"};
const QStringList kSecond{"Racer", "Jump", "Quest", "Blaster", "Puzzle", "Defender", "Runner", "Golf", "Tower",
                          "Bubble", "Maze", "Kart", "Farm", "Island", "Rescue", "Soccer", "Chess"};

// One keystroke to the search box, and the time until the view is painted.
double keystroke(TForm_Main &form, int key)
{
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(form.SearchBar->edit(), Qt::Key(key), Qt::NoModifier);
    QApplication::processEvents();
    form.G_C->viewport()->repaint();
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

    constexpr int kGames = 100000;
    QElapsedTimer timer;
    timer.start();
    const QByteArray movie = SwfMovie::demo(0).toSwf();
    fillBenchCatalogue(appDir.filePath(QStringLiteral("Big.GAME")), kGames, [&](int i) {
        return BenchGame{QStringLiteral("%1 %2 %3").arg(kFirst.at(i % kFirst.size()),
                                                        kSecond.at((i / kFirst.size()) % kSecond.size()))
                             .arg(i),
                         kGames - i, QByteArray(), movie};
    });
    out << "catalogue of " << kGames << " games made in " << timer.elapsed() << " ms\n";
    out.flush();

    SilentDialogs dialogs;
    TForm_Main form(appDir.path() + QLatin1Char('/'), dialogs);
    form.resize(1000, 800);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        qWarning("the window was not shown");
    form.PageControl->setCurrentIndex(0);
    timer.restart();
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Big")));
    QApplication::processEvents();
    form.G_C->viewport()->repaint();
    out << "opened and shown in " << timer.elapsed() << " ms (names folded for the search: "
        << form.cardFilter()->rowCount() << " cards)\n";

    form.G_C->setFocus();
    QList<double> stalls;
    auto type = [&](const QString &text) {
        for (const QChar c : text) {
            QElapsedTimer t;
            t.start();
            if (!form.SearchBar->isVisible())
                QTest::keyClick(form.G_C, c.toLatin1());
            else
                QTest::keyClick(form.SearchBar->edit(), c.toLatin1());
            QApplication::processEvents();
            form.G_C->viewport()->repaint();
            const double ms = t.nsecsElapsed() / 1e6;
            stalls << ms;
            out << QStringLiteral("  '%1' -> %2 cards: %3 ms\n")
                       .arg(form.SearchBar->text())
                       .arg(form.cardFilter()->rowCount(), 6)
                       .arg(ms, 0, 'f', 1);
        }
    };
    auto erase = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const double ms = keystroke(form, Qt::Key_Backspace);
            stalls << ms;
            out << QStringLiteral("  '%1' -> %2 cards: %3 ms\n")
                       .arg(form.SearchBar->text())
                       .arg(form.cardFilter()->rowCount(), 6)
                       .arg(ms, 0, 'f', 1);
        }
    };
    out << "typing:\n";
    // The first keystroke on the fresh catalogue: the names are folded now.
    type(QStringLiteral("c"));
    const double first = stalls.takeFirst();
    type(QStringLiteral("afe r"));
    erase(6);
    type(QStringLiteral("s"));
    type(QStringLiteral("uper 9"));
    erase(7);
    type(QStringLiteral("zzq"));
    timer.restart();
    QTest::keyClick(form.SearchBar->edit(), Qt::Key_Escape);
    QApplication::processEvents();
    form.G_C->viewport()->repaint();
    const double esc = timer.nsecsElapsed() / 1e6;
    out << "Esc (every card again): " << esc << " ms\n";
    stalls << esc;

    timer.restart();
    form.cardFilter()->setSearchText(QStringLiteral("x"));
    form.cardFilter()->setSearchText(QString());
    out << "one filter pass and back, model only (names already folded): " << timer.nsecsElapsed() / 1e6
        << " ms\n";

    std::sort(stalls.begin(), stalls.end());
    out << QStringLiteral("first keystroke on the fresh catalogue (names folded): %1 ms\n").arg(first, 0, 'f', 1);
    out << QStringLiteral("later keystrokes: %1, median stall %2 ms, largest stall %3 ms\n")
               .arg(stalls.size())
               .arg(stalls.at(stalls.size() / 2), 0, 'f', 1)
               .arg(stalls.last(), 0, 'f', 1);
    return 0;
}
