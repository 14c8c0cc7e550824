/*
 * Drives the main window's play command end to end under Qt Test, with catalogue files built from
 * generated SWF movies and checked both through the form's cached rows and by reading the file
 * again. Each test creates one or more catalogues, opens the window with showMain, picks a
 * catalogue with select and plays a game by double-click, Enter, menu or G_TDblClick. The
 * assertions cover the working movie file, the FLA_POINTS counter, the F2 thumbnail, full screen,
 * keyboard focus, the suspend and resume keys, the reuse of a player built ahead, reported
 * failures and game saves. The helpers in the anonymous namespace build movies, read the player's
 * trace log and poll the embedded web page while keeping the event loop running, which WebEngine
 * needs. init resets the place and the Ruffle directory before every test, so no test depends on
 * another's leftovers.
 */
#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileBytes.h"
#include "FlashPlayer.h"
#include "JpegCodec.h"
#include "PlayAreaCapture.h"
#include "MainWindowTestBase.h"
#include "PlayerPageTime.h"
#include "ScriptedDialogs.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <functional>

using namespace CatalogueFixture;

namespace {

// Returns the SWF bytes of a one-colour movie; with ticks set the movie traces its frames, which
// lastTick reads back.
QByteArray colourMovie(const QColor &colour, bool ticks = false)
{
    SwfMovie movie = SwfMovie::solidColour(colour, 24);
    movie.traceTicks = ticks;
    return movie.toSwf();
}

// Finds the number in the newest "tick " trace line, or 0 when there is none; for a log of "tick
// 3", "key true", "tick 4" it returns 4.
int lastTick(const FlashPlayer *player)
{
    const QStringList log = player->traceLog();
    // Walking the log from its end makes the latest tick win; mid(5) skips the five characters of
    // "tick ".
    for (auto it = log.crbegin(); it != log.crend(); ++it) {
        if (it->startsWith(QLatin1String("tick ")))
            return it->mid(5).toInt();
    }
    return 0;
}

// Waits as the QTRY macros do, keeping the event loop busy: WebEngine's own
// work runs on this thread, and QTest::qWaitFor's pauses slow a load tenfold.
bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    // The condition is checked before any pause, so one that already holds returns true at once,
    // even with a zero timeout.
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > milliseconds)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The middle of the item of Ruffle's own menu whose text holds text, in the
// view's coordinates; null while the menu is not on show.
QPoint ruffleMenuItem(QWebEngineView *view, const QString &text)
{
    // runJavaScript answers asynchronously; the callback fills these two, and waitUntil spins the
    // event loop until it has.
    QVariant found;
    bool answered = false;
    // The script looks for the ruffle-player element, then for the context-menu overlay inside its
    // shadow root, and answers null while the overlay is missing or hidden. Otherwise it returns
    // the rounded centre of the first menu item whose text contains the argument. The text is
    // pasted between single quotes as it stands, so it must hold no quote or backslash.
    view->page()->runJavaScript(
        QStringLiteral("(function (text) {"
                       "  const player = document.querySelector('ruffle-player');"
                       "  const overlay = player && player.shadowRoot"
                       "      && player.shadowRoot.getElementById('context-menu-overlay');"
                       "  if (!overlay || overlay.classList.contains('hidden')) return null;"
                       "  for (const item of overlay.querySelectorAll('.menu-item')) {"
                       "    if (item.textContent.indexOf(text) < 0) continue;"
                       "    const r = item.getBoundingClientRect();"
                       "    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];"
                       "  }"
                       "  return null;"
                       "})('%1')")
            .arg(text),
        [&](const QVariant &result) {
            found = result;
            answered = true;
        });
    // With no answer within five seconds the caller gets a null point, which the test's polling
    // treats as "not on show yet".
    if (!waitUntil([&] { return answered; }, 5000))
        return {};
    const QVariantList xy = found.toList();
    // A null answer converts to an empty list, so anything but a two-element list gives a null
    // point.
    return xy.size() == 2 ? QPoint(xy.at(0).toInt(), xy.at(1).toInt()) : QPoint();
}

} // namespace

// Tests of playing games from the main window, built on MainWindowTestBase, whose create,
// showMain, select, appPath, m_dialogs and m_appDir the tests use.
class PlayTest : public MainWindowTestBase
{
    Q_OBJECT

    int pointsInFile(const QString &path, int id)
    {
        // A fresh Session reads the counter as stored in the file, which can differ from the
        // form's cached rows, as everyRoutePlaysTheFocusedGame shows.
        Session session(path);
        return session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=?", {id}).toInt();
    }

    // The game catalogue most tests use: three games, most played first.
    QString arcade()
    {
        // With points 5, 12 and 1 the rows sort as red (row 0), blue (row 1) and one (row 2). Only
        // red traces ticks. The catalogue's path is returned.
        return create(appPath("Arcade.GAME"), {{1, "blue", 5, {}, colourMovie(Qt::blue)},
                                               {2, "red", 12, {}, colourMovie(Qt::red, true)},
                                               {3, "one", 1, {}, colourMovie(Qt::green)}});
    }

    // The first game of the arcade ("red") playing in the active window, with
    // the keyboard; null when any of that did not happen.
    std::unique_ptr<TForm_Main> playRedInTheActiveWindow()
    {
        // After select, the current row is row 0, so G_TDblClick plays red.
        arcade();
        auto form = showMain();
        if (!form)
            return nullptr;
        // Keyboard tests need the window truly active; without it the key clicks would not reach
        // the player's focus.
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return nullptr;
        select(*form, "Arcade");
        form->G_TDblClick();
        // The play is only ready once the movie has loaded (up to 30 s) and the player holds the
        // focus (up to 5 s).
        if (!form->FlashPlayer || !waitUntil([&] { return form->FlashPlayer->isMovieLoaded(); }, 30000)
            || !waitUntil([&] { return form->FlashPlayer->hasFocus(); }, 5000))
            return nullptr;
        return form;
    }

private slots:
    // failuresAreReported points the Ruffle directory elsewhere; clearing it here keeps the
    // default for every other test.
    void init()
    {
        freshPlace();
        FlashPlayer::setRuffleDirectory(QString());
    }

    // The status text follows the current row: row 0 is red with 12 plays and row 2 is "one" with
    // 1 play. The text keeps "times" even for a single play.
    void statusTextCountsPlays()
    {
        arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        QCOMPARE(form->statusText(0), QStringLiteral("Played 12 times"));
        form->C_Fla.setCurrentIndex(2);
        QCOMPARE(form->statusText(0), QStringLiteral("Played 1 times"));
    }

    // Each route plays the card made current, "blue", so all three rows expect the same results.
    void everyRoutePlaysTheFocusedGame_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("double-click") << "double-click";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("menu") << "menu";
    }
    void everyRoutePlaysTheFocusedGame()
    {
        QFETCH(QString, route);
        const QString path = arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->PageControl->setCurrentIndex(0);
        // Row 1 is blue because rows come most played first (12, 5, 1).
        form->G_C->setCurrentIndex(form->G_C->model()->index(1, 0)); // "blue"
        // The double-click lands 3 pixels in from the viewport's bottom-right corner, which need
        // not be on any card.
        if (route == "double-click") {
            // Between cards too: the focused card is played.
            QTest::mouseDClick(form->G_C->viewport(), Qt::LeftButton, {},
                               QPoint(form->G_C->viewport()->width() - 3, form->G_C->viewport()->height() - 3));
        } else if (route == "Enter") {
            form->G_C->setFocus();
            QTest::keyClick(form->G_C, Qt::Key_Return);
        } else {
            form->Menu_PlayTheGame->trigger();
        }
        // A successful play shows no dialog, switches to page 1 and writes blue's movie into
        // Flash.swf. It also raises blue's stored counter from 5 to 6.
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        QFile working(appPath("Flash.swf"));
        QVERIFY(working.open(QIODevice::ReadOnly));
        QCOMPARE(working.readAll(), colourMovie(Qt::blue));
        QCOMPARE(pointsInFile(path, 1), 6);
        // The cached count and the order stay until the rows are read again.
        QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("red"));
        QCOMPARE(form->C_Fla.pointsAt(1), 5);
        QCOMPARE(form->statusText(0), QStringLiteral("Played 5 times"));
    }

    // F2 stores the picture on the game whose movie is on screen, whatever
    // card the user made current since it started; that game is current after.
    void f2StoresOnThePlayedGameWhateverIsCurrent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a click on another card") << "click";
        QTest::newRow("a search that finds another card") << "search";
        QTest::newRow("a key that moves to another card") << "key";
    }
    void f2StoresOnThePlayedGameWhateverIsCurrent()
    {
        QFETCH(QString, meanwhile);
        // Every row starts with the same green picture, so a row whose stored bytes change is the
        // one that received the new thumbnail.
        QImage green(200, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QByteArray old = JpegCodec::encode(green, 40).bytes;
        const QString path = create(appPath("Arcade.GAME"), {{1, "blue", 5, old, colourMovie(Qt::blue)},
                                                             {2, "red", 12, old, colourMovie(Qt::red)},
                                                             {3, "one", 1, old, colourMovie(Qt::green)}});
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        QTabBar *tabs = form->PageControl->tabBar();
        // Clicking the tab itself sends the page change through the tab bar as a user would, and
        // checks that the page changed.
        auto clickTab = [&](int page) {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
            QCOMPARE(form->PageControl->currentIndex(), page);
        };
        clickTab(0);
        // Cards, most played first: red, blue, one. The user plays "blue".
        QListView *cards = form->G_C;
        // Cards are ordered red, blue, one, so row 1 is blue.
        const QPoint blue = cards->visualRect(cards->model()->index(1, 0)).center();
        QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, blue);
        // The single click must already make blue current before the double-click plays it.
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 1);
        QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, blue);
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        QCOMPARE(readAll(appPath("Flash.swf")), colourMovie(Qt::blue));

        clickTab(0);
        // Each branch makes another card current: a click on red, a keyboard search typed as
        // "one", or Home, which moves to row 0.
        if (meanwhile == "click") {
            QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->visualRect(cards->model()->index(0, 0)).center());
        } else if (meanwhile == "search") {
            cards->setFocus();
            QTest::keyClicks(cards, QStringLiteral("one"));
        } else {
            cards->setFocus();
            QTest::keyClick(cards, Qt::Key_Home);
        }
        // Unless the current game is no longer blue, the test would not show that F2 ignores the
        // current card.
        QVERIFY(form->C_Fla.FieldByName("FLA_ID").AsInteger() != 1);
        clickTab(1);
        QTest::qWait(200);
        // F2 goes to whatever holds the focus on the play page, or to the form when nothing does.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);

        // Flash-tumb.jpg holds the picture just taken; it must exist and differ from the old green
        // one.
        const QByteArray picture = readAll(appPath("Flash-tumb.jpg"));
        QVERIFY(!picture.isEmpty());
        QVERIFY(picture != old);
        Session session(path);
        // Only row 1, the game on screen, has the new picture in the file; rows 2 and 3 keep the
        // old one.
        QCOMPARE(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").toByteArray(), picture);
        QCOMPARE(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=2").toByteArray(), old);
        QCOMPARE(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=3").toByteArray(), old);
        // After F2, blue is current again and the cached row carries the same picture bytes as the
        // file.
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 1);
        QCOMPARE(form->C_Fla.ReadBlob("FLA_TUMB"), picture);
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // Playing raises the counter in the file, so the refresh after F2 re-sorts
    // the cards: each F2 must still store its picture on the game being played.
    void f2AfterPlayingStaysOnThePlayedGame()
    {
        QList<Game> games;
        // All five games start at zero plays, so one play is enough to move the played game to a
        // new place when the rows are sorted again.
        for (int id = 1; id <= 5; ++id)
            games.append({id, QByteArray("game ") + QByteArray::number(id), 0, {}, colourMovie(Qt::red)});
        const QString path = create(appPath("Zero.GAME"), games);
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Zero");
        form->PageControl->setCurrentIndex(0);
        form->G_C->setCurrentIndex(form->G_C->model()->index(3, 0));
        // The id is kept because the row number of the played game can change once the refresh
        // re-sorts the rows.
        const int played = form->C_Fla.FieldByName("FLA_ID").AsInteger();
        form->Menu_PlayTheGame->trigger();
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        // Two presses check both the first refresh and one that follows it. The list's current row
        // must match the dataset's current row, and the cached thumbnail at that row must be the
        // new picture.
        for (int press = 1; press <= 2; ++press) {
            QTest::qWait(200);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);
            const QByteArray picture = readAll(appPath("Flash-tumb.jpg"));
            QVERIFY(!picture.isEmpty());
            QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), played);
            QCOMPARE(form->G_C->currentIndex().row(), form->C_Fla.currentIndex());
            QCOMPARE(form->C_Fla.thumbnailAt(form->C_Fla.currentIndex()), picture);
            Session session(path);
            QCOMPARE(session.value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=?", {played}).toByteArray(), picture);
            // Exactly one row has a thumbnail, so the second press replaced the first picture on
            // the same game instead of landing on another.
            QCOMPARE(session.value("SELECT COUNT(*) FROM FLASH WHERE FLA_TUMB IS NOT NULL").toInt(), 1);
        }
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void nothingToPlayLeavesThePlayerAlone()
    {
        arcade();
        create(appPath("Empty.GAME"));
        auto form = showMain();
        QVERIFY(form);
        // With no catalogue selected yet, playing creates no player.
        form->G_TDblClick(); // no catalogue
        QVERIFY(!form->FlashPlayer);
        select(*form, "Arcade");
        form->G_TDblClick();
        QVERIFY(form->FlashPlayer);
        FlashPlayer *playing = form->FlashPlayer;
        select(*form, "Empty");
        // Page 0 is shown before the three attempts so that the page check below proves none of
        // them switched pages.
        form->PageControl->setCurrentIndex(0);
        form->G_TDblClick();
        form->Menu_PlayTheGame->trigger();
        QTest::keyClick(form->G_C, Qt::Key_Return);
        QCOMPARE(form->FlashPlayer, playing); // another catalogue did not stop the game
        QCOMPARE(form->PageControl->currentIndex(), 0);
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // Both double-clicks play red: its stored counter goes from 12 to 14 while the cached count
    // stays at 12.
    void playingTwiceRaisesTheCounterTwice()
    {
        const QString path = arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->G_TDblClick();
        form->G_TDblClick();
        QCOMPARE(pointsInFile(path, 2), 14);
        QCOMPARE(form->C_Fla.pointsAt(0), 12);
    }

    // Enter on one game, then on another while the first plays: the second
    // shows in the player built ahead, the first is gone with its sound, and
    // each play counts once.
    void theNextGameReplacesThePlayingOne()
    {
        const QString path = arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        // The test needs the player built ahead to exist before the first Enter.
        QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), 30000);
        const QPoint middle(form->Panel_PlayCenter->width() / 2, form->Panel_PlayCenter->height() / 2);
        const auto enterOn = [&](int row) {
            form->PageControl->setCurrentIndex(0);
            form->G_C->setCurrentIndex(form->G_C->model()->index(row, 0));
            form->G_C->setFocus();
            QTest::keyClick(form->G_C, Qt::Key_Return);
        };

        enterOn(0); // "red"
        // The QPointer turns null once the red player is destroyed, which the check after the
        // second Enter relies on.
        QPointer<FlashPlayer> red = form->FlashPlayer;
        QVERIFY(red);
        QTRY_VERIFY_WITH_TIMEOUT(red->isFrameShown(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(PlayAreaCapture::capture(form->Panel_PlayCenter).pixelColor(middle),
                                  QColor(Qt::red), 30000);
        // The page is kept to show that blue plays in the same web page, without a new one being
        // loaded.
        QWebEnginePage *page = red->view()->page();
        // Red's audio context is stored on window so that its state can still be read after red is
        // replaced; while red plays it must be "running".
        QCOMPARE(PlayerPageTime::evaluate(page,
                                          QStringLiteral("window.redSound = "
                                                         "window.jt.player.jtInner.instance.audio_context();"
                                                         "window.redSound.state"),
                                          10000)
                     .toString(),
                 QStringLiteral("running"));
        // The player for the next game is built once this one shows.
        QTRY_VERIFY_WITH_TIMEOUT(
            PlayerPageTime::evaluate(page, QStringLiteral("!!(window.jt.spare && window.jt.spare.ready)")).toBool(),
            30000);

        enterOn(1); // "blue"
        QVERIFY(!red);
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->FlashPlayer->view()->page(), page);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isFrameShown(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(PlayAreaCapture::capture(form->Panel_PlayCenter).pixelColor(middle),
                                  QColor(Qt::blue), 30000);
        // After the switch, red's sound must report some state other than "running".
        const QString redSound = PlayerPageTime::evaluate(page, QStringLiteral("window.redSound.state"), 10000).toString();
        QVERIFY2(!redSound.isEmpty() && redSound != QLatin1String("running"), qPrintable(redSound));
        // Each game counted exactly one play: red 12 to 13, blue 5 to 6.
        QCOMPARE(pointsInFile(path, 2), 13);
        QCOMPARE(pointsInFile(path, 1), 6);
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // The movie really runs: its colour reaches the screen, F12 freezes it
    // and F11 lets it go on.
    void theMovieShowsAndTheKeysStopAndResumeIt()
    {
        arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->G_TDblClick(); // "red", which traces its frames
        QVERIFY(form->FlashPlayer);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isMovieLoaded(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(PlayAreaCapture::capture(form->Panel_PlayCenter)
                                         .pixelColor(form->Panel_PlayCenter->width() / 2,
                                                     form->Panel_PlayCenter->height() / 2)
                                     == QColor(Qt::red),
                                 30000);
        // More than two ticks show that frames are actually advancing, not just that one was
        // drawn.
        QTRY_VERIFY_WITH_TIMEOUT(lastTick(form->FlashPlayer) > 2, 30000);

        // The same focus target receives both F12 and F11.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QTest::keyClick(target, Qt::Key_F12);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isSuspended(), 10000);
        // A short pass lets frames already under way arrive before the tick count is frozen; the
        // longer pass then shows no new tick.
        QVERIFY(PlayerPageTime::passed(form->FlashPlayer, 5)); // frames already under way arrive
        const int frozen = lastTick(form->FlashPlayer);
        QVERIFY(PlayerPageTime::passed(form->FlashPlayer, 60)); // a running game would tick meanwhile
        QCOMPARE(lastTick(form->FlashPlayer), frozen);

        QTest::keyClick(target, Qt::Key_F11);
        // F11 resumes: at least three new ticks beyond the frozen one.
        QTRY_VERIFY_WITH_TIMEOUT(lastTick(form->FlashPlayer) > frozen + 2, 10000);

        // On another page the game plays on, and the keys do nothing.
        form->PageControl->setCurrentIndex(0);
        // On page 0 the ticks keep rising, so the game runs while hidden.
        const int behind = lastTick(form->FlashPlayer);
        QTRY_VERIFY_WITH_TIMEOUT(lastTick(form->FlashPlayer) > behind + 2, 10000);
        QTest::keyClick(form->G_C, Qt::Key_F12);
        // Hidden, the page gets no animation frames, though the movie runs
        // on (checked above); its answer still comes after any pause.
        QVERIFY(PlayerPageTime::passed(form->FlashPlayer, 0));
        // F12 sent to the card list on page 0 does not suspend the game.
        QVERIFY(!form->FlashPlayer->isSuspended());
    }

    // Arrow keys typed at once, without a click, reach the game: after the
    // play command and again after the window changed size.
    void theGameHasTheKeyboard()
    {
        // One game whose movie is built by keyWatcher; the test expects it blue at rest and yellow
        // while the right arrow is held down.
        create(appPath("Keys.GAME"), {{1, "keys", 0, {}, SwfMovie::keyWatcher(Qt::blue, Qt::yellow, 39).toSwf()}});
        auto form = showMain();
        QVERIFY(form);
        form->activateWindow(); // with or without a window manager
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        select(*form, "Keys");
        form->PageControl->setCurrentIndex(0);
        form->G_C->setFocus();
        QTest::keyClick(form->G_C, Qt::Key_Return);
        QVERIFY(form->FlashPlayer);
        // The focus is on the player straight after Enter, with no click into it.
        QVERIFY(form->FlashPlayer->hasFocus());

        const QPoint centre(form->Panel_PlayCenter->width() / 2, form->Panel_PlayCenter->height() / 2);
        auto colour = [&] { return PlayAreaCapture::capture(form->Panel_PlayCenter).pixelColor(centre); };
        // Returns the newest trace line containing "key ", or an empty string before any key was
        // traced.
        auto lastKeyTrace = [&] {
            const QStringList keys = form->FlashPlayer->traceLog().filter(QStringLiteral("key "));
            return keys.isEmpty() ? QString() : keys.constLast();
        };
        // Held down as a player holds it: the key goes where the focus is and repeats.
        auto holdRight = [&] {
            bool first = true;
            return QTest::qWaitFor([&] {
                QWidget *target = QApplication::focusWidget();
                if (!target)
                    return false;
                // The first press is sent as a fresh press and later ones as auto-repeat, once
                // every 100 ms, until the movie traces "key true" or 30 s pass. The focus widget
                // is read again on each round because it can move.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), !first);
                first = false;
                QApplication::sendEvent(target, &press);
                QTest::qWait(100);
                return lastKeyTrace() == QLatin1String("key true");
            }, 30000);
        };
        auto release = [&] {
            if (QWidget *target = QApplication::focusWidget())
                QTest::keyRelease(target, Qt::Key_Right);
        };

        // Holding turns the centre yellow; releasing must trace "key false" and bring blue back.
        QVERIFY(holdRight());
        QTRY_COMPARE_WITH_TIMEOUT(colour(), QColor(Qt::yellow), 10000);
        release();
        QTRY_COMPARE_WITH_TIMEOUT(lastKeyTrace(), QStringLiteral("key false"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(colour(), QColor(Qt::blue), 10000);

        // Growing the window by 80 by 60 pixels must resize the player to the panel and leave the
        // keyboard with the game.
        form->resize(form->width() + 80, form->height() + 60);
        QTRY_COMPARE(QSize(form->FlashPlayer->width(), form->FlashPlayer->height()), form->Panel_PlayCenter->size());
        QTRY_VERIFY(form->FlashPlayer->hasFocus());
        QVERIFY(holdRight());
        release();
        QTRY_COMPARE_WITH_TIMEOUT(lastKeyTrace(), QStringLiteral("key false"), 10000);
    }

    void fullScreenAndBack_data()
    {
        // Both ways out of full screen are checked: Esc, or Alt+Enter pressed a second time.
        QTest::addColumn<int>("backKey");
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Alt+Enter again") << int(Qt::Key_Return);
    }
    void fullScreenAndBack()
    {
        QFETCH(int, backKey);
        auto form = playRedInTheActiveWindow();
        QVERIFY(form);
        // The windowed size is kept so that leaving full screen can be checked against it.
        const QSize windowed = form->Panel_PlayCenter->size();
        auto keyToFocus = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QWidget *target = QApplication::focusWidget();
            QVERIFY(target);
            QTest::keyClick(target, key, modifiers);
        };

        // Alt+Enter on the play page puts the play area on the whole screen, with the player
        // resized to the screen and still holding the focus.
        keyToFocus(Qt::Key_Return, Qt::AltModifier);
        QVERIFY(form->PlayAreaIsFullScreen());
        const QSize screen = form->Panel_PlayCenter->screen()->geometry().size();
        QTRY_COMPARE(form->Panel_PlayCenter->size(), screen);
        QTRY_COMPARE(QSize(form->FlashPlayer->width(), form->FlashPlayer->height()), screen);
        QTRY_VERIFY(form->FlashPlayer->hasFocus());
        QTRY_VERIFY_WITH_TIMEOUT(PlayAreaCapture::capture(form->Panel_PlayCenter).pixelColor(screen.width() / 2, screen.height() / 2)
                                     == QColor(Qt::red),
                                 30000);

        // F2 takes the play area as it is now, into a thumbnail of the usual size.
        keyToFocus(Qt::Key_F2);
        // The thumbnail is 200 by 150 whatever the screen's size, and its middle must be near pure
        // red, allowing for JPEG rounding.
        const QImage thumbnail(appPath("Flash-tumb.jpg"));
        QCOMPARE(thumbnail.size(), QSize(200, 150));
        const QColor middle = thumbnail.pixelColor(100, 75);
        QVERIFY2(middle.red() > 200 && middle.green() < 60 && middle.blue() < 60, qPrintable(middle.name()));

        if (backKey == Qt::Key_Escape)
            keyToFocus(Qt::Key_Escape);
        else
            keyToFocus(Qt::Key_Return, Qt::AltModifier);
        // Leaving full screen puts the panel back under Tab_Game at its windowed size, with the
        // focus still on the player.
        QVERIFY(!form->PlayAreaIsFullScreen());
        QCOMPARE(form->Panel_PlayCenter->parentWidget(), form->Tab_Game);
        QTRY_COMPARE(form->Panel_PlayCenter->size(), windowed);
        QTRY_COMPARE(QSize(form->FlashPlayer->width(), form->FlashPlayer->height()), windowed);
        QTRY_VERIFY(form->FlashPlayer->hasFocus());

        // Esc in the window belongs to the game; Alt+Enter on another page does nothing.
        keyToFocus(Qt::Key_Escape);
        // Esc in the window does not change the full-screen state.
        QVERIFY(!form->PlayAreaIsFullScreen());
        form->PageControl->setCurrentIndex(0);
        form->G_C->setFocus();
        // Alt+Enter while the card list has the focus on page 0 must not enter full screen.
        QTest::keyClick(form->G_C, Qt::Key_Return, Qt::AltModifier);
        QVERIFY(!form->PlayAreaIsFullScreen());
    }

    // A right-click in the game opens Ruffle's own menu, as Flash Player's
    // opened; its full-screen item shows the play area on the whole screen.
    void ruffleMenuOffersTheFullScreen()
    {
        auto form = playRedInTheActiveWindow();
        QVERIFY(form);
        QWebEngineView *view = form->FlashPlayer->view();
        // Mouse events go to the view's focus proxy, the widget that receives input for the web
        // content.
        QWidget *surface = view->focusProxy();
        QVERIFY(surface);
        const QPoint middle = surface->rect().center();
        QTest::mouseMove(surface, middle);
        QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, middle);
        QPoint item;
        // The menu's contents are polled until the "Full Screen" item is on show; the assignment
        // keeps its centre for the click.
        QTRY_VERIFY_WITH_TIMEOUT(!(item = ruffleMenuItem(view, QStringLiteral("Full Screen"))).isNull(), 10000);
        // The item's centre is in the view's coordinates and is clicked on the surface as it
        // stands, so the two must share an origin.
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, item);
        QTRY_VERIFY_WITH_TIMEOUT(form->PlayAreaIsFullScreen(), 10000);
        const QSize screen = form->Panel_PlayCenter->screen()->geometry().size();
        QTRY_COMPARE(form->Panel_PlayCenter->size(), screen);
        QTRY_VERIFY(form->FlashPlayer->hasFocus());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!form->PlayAreaIsFullScreen());
        QCOMPARE(form->Panel_PlayCenter->parentWidget(), form->Tab_Game);
    }

    void thePlayerFollowsThePanelsSize()
    {
        arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->G_TDblClick();
        QVERIFY(form->FlashPlayer);
        QCOMPARE(QSize(form->FlashPlayer->width(), form->FlashPlayer->height()),
                 form->Panel_PlayCenter->size());
        // At 700 by 600 the panel must still be wider than 600, and the player stays its child at
        // the panel's size.
        form->resize(700, 600);
        QTRY_COMPARE(QSize(form->FlashPlayer->width(), form->FlashPlayer->height()),
                     form->Panel_PlayCenter->size());
        QCOMPARE(form->FlashPlayer->parentWidget(), form->Panel_PlayCenter);
        QVERIFY(form->Panel_PlayCenter->width() > 600);
    }

    void anEmptyMovieStillGetsAPlayer_data()
    {
        // The movie column holds either empty bytes or NULL; both must still get a player.
        QTest::addColumn<bool>("isNull");
        QTest::newRow("empty") << false;
        QTest::newRow("null") << true;
    }
    void anEmptyMovieStillGetsAPlayer()
    {
        QFETCH(bool, isNull);
        create(appPath("Odd.GAME"), {{1, "nothing", 0, {}, "", isNull}});
        // Flash.swf is first filled with other bytes, so a size of 0 afterwards proves the empty
        // movie was written over it.
        QFile old(appPath("Flash.swf"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous movie");
        old.close();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Odd");
        form->G_TDblClick();
        QVERIFY(m_dialogs.shown.isEmpty());
        QVERIFY(form->FlashPlayer);
        QCOMPARE(QFileInfo(appPath("Flash.swf")).size(), 0);
        QCOMPARE(form->PageControl->currentIndex(), 1);
    }

    void failuresAreReported()
    {
        const QString path = arcade();
        auto form = showMain();
        QVERIFY(form);
        select(*form, "Arcade");
        form->PageControl->setCurrentIndex(0);

        // The working file's name is taken by a directory.
        QVERIFY(QDir(m_appDir->path()).mkdir("Flash.swf"));
        form->G_TDblClick();
        QCOMPARE(m_dialogs.texts().size(), 1);
        QVERIFY2(m_dialogs.texts().at(0).startsWith("Could not save " + appPath("Flash.swf") + ": "),
                 qPrintable(m_dialogs.texts().at(0)));
        QVERIFY(!form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 0);
        // The failed attempt still raised red's counter, from 12 to 13.
        QCOMPARE(pointsInFile(path, 2), 13); // the attempt counts as a play
        // The directory is removed so the next case can write the movie.
        QVERIFY(QDir(m_appDir->path()).rmdir("Flash.swf"));

        // The player's files are missing.
        FlashPlayer::setRuffleDirectory(m_appDir->filePath("no-ruffle-here"));
        // With the player's files missing, the exact error text is shown, but the movie had
        // already been written to Flash.swf.
        form->G_TDblClick();
        QCOMPARE(m_dialogs.lastText(),
                 QStringLiteral("Could not create flash object.\rFlash activex (Flash.ocx) is not installed."));
        QVERIFY(!form->FlashPlayer);
        QFile working(appPath("Flash.swf"));
        QVERIFY(working.open(QIODevice::ReadOnly));
        QCOMPARE(working.readAll(), colourMovie(Qt::red, true)); // the new movie was written
        QCOMPARE(form->PageControl->currentIndex(), 0);
        FlashPlayer::setRuffleDirectory(QString());

        // The movie's row is gone from the file since the rows were read.
        Session(path).exec("DELETE FROM FLASH WHERE FLA_ID=2");
        form->G_TDblClick();
        QCOMPARE(m_dialogs.lastText(), QStringLiteral("Database was corupted."));
        QVERIFY(!form->FlashPlayer);
    }

    // What a game saves survives the program and other games, and games do
    // not see each other's saves.
    void gameSavesLast()
    {
        // Two movies that count their own saves, told apart only by colour; A has 2 plays and B 1,
        // so A is row 0.
        const QByteArray counterA = SwfMovie::savingCounter(Qt::darkBlue).toSwf();
        const QByteArray counterB = SwfMovie::savingCounter(Qt::darkGreen).toSwf();
        create(appPath("Saves.GAME"), {{1, "A", 2, {}, counterA}, {2, "B", 1, {}, counterB}});
        // Plays the given row and returns its last "counter=" trace line, or "no player" or "no
        // trace" so that a failure shows up in the comparison.
        auto play = [&](TForm_Main &form, int row) -> QString {
            form.PageControl->setCurrentIndex(0);
            form.C_Fla.setCurrentIndex(row);
            form.G_TDblClick();
            if (!form.FlashPlayer)
                return QStringLiteral("no player");
            (void)QTest::qWaitFor([&] {
                return !form.FlashPlayer->traceLog().filter(QStringLiteral("counter=")).isEmpty();
            }, 30000);
            const QStringList lines = form.FlashPlayer->traceLog().filter(QStringLiteral("counter="));
            return lines.isEmpty() ? QStringLiteral("no trace") : lines.constLast();
        };
        {
            auto form = showMain();
            QVERIFY(form);
            select(*form, "Saves");
            // A saves 1, then B starts from its own 1, then A goes on to 2.
            QCOMPARE(play(*form, 0), QStringLiteral("counter=1"));
            QCOMPARE(play(*form, 1), QStringLiteral("counter=1")); // B does not see A's save
            QCOMPARE(play(*form, 0), QStringLiteral("counter=2"));
            // Closing the first window before releaseProfile ends the run as the program would.
            form->close();
        }
        QVERIFY(FlashPlayer::releaseProfile()); // as at the end of a run
        {
            auto form = showMain();
            QVERIFY(form);
            select(*form, "Saves");
            // Rows come most played first: A has been played more often.
            const int rowOfA = form->C_Fla.nameAt(0) == QLatin1String("A") ? 0 : 1;
            // After the restart A continues from its save: counter 3.
            QCOMPARE(play(*form, rowOfA), QStringLiteral("counter=3"));
        }
    }
};

JUMBLETOP_APP_TEST_MAIN(PlayTest)
#include "PlayTest.moc"
