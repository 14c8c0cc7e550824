#include "Unit_Main.h"

#include "DataError.h"
#include "DesignPanel.h"
#include "FileTools.h"
#include "FlashPlayer.h"
#include "UserDialogs.h"
#include "Unit_Utils.h"

#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

// Playing a game, the keys F2, F11 and F12, and thumbnails.

namespace {

const QString kCorrupted = QStringLiteral("Database was corupted.");
const QString kPlayedElsewhere =
    QStringLiteral("The game on screen is not in the open catalogue: no thumbnail was stored.");
const QString kNoFlash =
    QStringLiteral("Could not create flash object.\rFlash activex (Flash.ocx) is not installed.");

// Prepares the player once the window has first been painted.
class FirstPaint final : public QObject
{
public:
    explicit FirstPaint(TForm_Main *form) : QObject(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // After the first paint, so neither the window nor the catalogue
            // list waits; the work itself runs in WebEngine's processes.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, [form = static_cast<TForm_Main *>(parent())] {
                // The player's view waits in the window at the size of the
                // play area: a new size costs the first game a drawing of the
                // whole view.
                form->layOutGamePage();
                ::FlashPlayer::prepare(form, form->Panel_PlayCenter->size());
                form->warmUpGamePage();
            });
        }
        return false;
    }
};

} // namespace

void TForm_Main::setupPlaying()
{
    Panel_PlayCenter->installEventFilter(this);
    connect(Button_ScreenShot, &QPushButton::clicked, this, &TForm_Main::Button_ScreenShotClick);
    installEventFilter(new FirstPaint(this));
}

void TForm_Main::layOutGamePage()
{
    // A page of the tabs is laid out only while it shows. Until the Game tab
    // has shown at the window's present size, its play area keeps an old or
    // made-up size: a game started from another tab would be given that size,
    // and then, as the tab shows, be taken off and put back at the real one.
    QWidget *current = PageControl->currentWidget();
    if (!current || current == Tab_Game || PlayAreaIsFullScreen())
        return;
    Tab_Game->setGeometry(current->geometry());
    Tab_Game->layout()->activate();
}

void TForm_Main::warmUpGamePage()
{
    // The first showing of the Game tab paints its controls for the first
    // time, and the first drawing of the whole window with the player's view
    // in it sets up buffers the size of the window: on software OpenGL some
    // 30-50 ms that the first game would otherwise wait for, where later ones
    // do not. Both happen here once the prepared player draws with the window
    // (its view waits in it, out of sight), and neither shows: the tab is
    // painted into a picture that is thrown away, the window as it is.
    auto *poll = new QTimer(this);
    poll->setInterval(200);
    connect(poll, &QTimer::timeout, this, [this, poll, ticks = 0]() mutable {
        // A game started meanwhile has drawn both already; a player that
        // never gets ready (no Ruffle) leaves nothing to gain.
        if (FlashPlayer || ++ticks > 300) {
            poll->deleteLater();
            return;
        }
        if (!::FlashPlayer::isPrepared())
            return;
        poll->deleteLater();
        if (PageControl->currentWidget() != Tab_Game)
            Tab_Game->grab();
        repaint();
    });
    poll->start();
}

void TForm_Main::G_TDblClick()
{
    if (!C_Fla.Active() || C_Fla.IsEmpty())
        return;

    if (FlashPlayer) {
        delete FlashPlayer;
        FlashPlayer = nullptr;
    }
    const PlayedGame played{OpenDatabase, C_Fla.FieldByName(QStringLiteral("FLA_ID")).AsInteger()};

    QByteArray movie;
    try {
        movie = C_Fla.ReadBlob(QStringLiteral("FLA_SWF"));
    } catch (const DataError &e) {
        if (e.kind() == DataError::Kind::RowGone && m_openLink) {
            // Another program on the server deleted it: say so, and show what the file holds.
            m_dialogs.information(this, e.message());
            try {
                C_Fla.Refresh();
            } catch (const DataError &) {
            }
        } else if (!reportServerFailure(e.message())) {
            RaisePlayCounter(played.flaId); // the attempt counts as a play
            m_dialogs.information(this, kCorrupted);
        }
        return;
    }
    // Every attempt from here on counts as a play, raised once the game is
    // under way (or the attempt has failed): over a slow link the player loads
    // the movie meanwhile, so the game starts after the one round trip that
    // brought it.
    const auto countThePlay = qScopeGuard([this, id = played.flaId] { RaisePlayCounter(id); });

    // Written under a temporary name and renamed into place only when every
    // byte is there: a mail being sent with the game attached, or the player,
    // never sees half a movie, and a full disk keeps the old one.
    const QString path = FileTools::resolveCaseInsensitive(AppDir, QStringLiteral("Flash.swf"));
    QString why;
    if (!FileTools::writeAtomically(path, movie, &why)) {
        m_dialogs.information(this, why);
        return;
    }
    movie.clear();

    ::FlashPlayer *player = ::FlashPlayer::create(Panel_PlayCenter, &why);
    if (!player) {
        m_dialogs.information(this, kNoFlash);
        return;
    }
    FlashPlayer = player;
    m_played = played;
    connect(player, &QObject::destroyed, this, [this, player] {
        if (FlashPlayer == player) {
            FlashPlayer = nullptr;
            m_played.reset();
        }
    });
    connect(player, &::FlashPlayer::fullScreenRequested, this, &TForm_Main::PlayAreaFullScreen);

    // The movie goes to the page before the view moves to the play area, so
    // that the page starts on it before the window draws the tab.
    if (!FlashPlayer->LoadMovie(0, path) || !FlashPlayer->Play()) {
        m_dialogs.information(this, FlashPlayer->errorString());
        return;
    }
    layOutGamePage();
    FlashPlayer->setWidth(Panel_PlayCenter->width());
    FlashPlayer->setHeight(Panel_PlayCenter->height());
    FlashPlayer->setParentWidget(Panel_PlayCenter);
    PageControl->setCurrentIndex(1);
    // Most games are played with the arrow keys: they work without a click.
    FlashPlayer->focusMovie();
}

void TForm_Main::RaisePlayCounter(int flaId)
{
    // The statement retries another program's conflicting change itself and
    // is committed before it returns.
    try {
        Q_Ex1.Close();
        Q_Ex1.SetSQL(kPlayCounterSQL);
        Q_Ex1.SetParams({flaId});
        Q_Ex1.ExecSQL();
    } catch (const DataError &e) {
        // the game is played all the same; a server out of reach, or a
        // change that kept meeting another program's, is told
        if (!reportServerFailure(e.message()) && e.kind() == DataError::Kind::Conflict)
            m_dialogs.information(this, e.message());
    }
}

void TForm_Main::Tab_GameResize()
{
    // A play area laid out ahead reports its size again when its tab shows.
    if (!FlashPlayer || (FlashPlayer->width() == Panel_PlayCenter->width() && FlashPlayer->height() == Panel_PlayCenter->height()))
        return;
    FlashPlayer->setParentWidget(nullptr);
    FlashPlayer->setWidth(Panel_PlayCenter->width());
    FlashPlayer->setHeight(Panel_PlayCenter->height());
    FlashPlayer->setParentWidget(Panel_PlayCenter);
    // Taking the player off its parent sent the focus to the controls below it.
    if (PageControl->currentIndex() == 1)
        FlashPlayer->focusMovie();
}

bool TForm_Main::PlayAreaIsFullScreen() const
{
    return Panel_PlayCenter->isWindow();
}

void TForm_Main::PlayAreaFullScreen(bool on)
{
    if (on == PlayAreaIsFullScreen())
        return;
    // The panel itself becomes the full-screen window, so the player follows
    // it through Tab_GameResize and F2 still captures the play area.
    if (on) {
        Panel_PlayCenter->setWindowFlag(Qt::Window, true);
        // Placed by hand as well, for a desktop without a window manager.
        if (QScreen *screen = this->screen())
            Panel_PlayCenter->setGeometry(screen->geometry());
        Panel_PlayCenter->showFullScreen();
        Panel_PlayCenter->activateWindow();
    } else {
        Panel_PlayCenter->setWindowFlag(Qt::Window, false);
        Panel_PlayCenter->setWindowState(Qt::WindowNoState);
        Panel_PlayCenter->show();
        Tab_Game->layout()->activate();
        activateWindow();
        if (FlashPlayer)
            FlashPlayer->leaveFullScreen();
    }
    if (FlashPlayer)
        FlashPlayer->focusMovie();
}

bool TForm_Main::PlayAreaKeyDown(QKeyEvent *event)
{
    if (PageControl->currentIndex() != 1 || event->isAutoRepeat())
        return false;
    const bool altEnter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
    if (altEnter) {
        PlayAreaFullScreen(!PlayAreaIsFullScreen());
        return true;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && PlayAreaIsFullScreen()) {
        PlayAreaFullScreen(false);
        return true;
    }
    return false;
}

void TForm_Main::ApplicationEventsMessage(QEvent *event)
{
    if (PageControl->currentIndex() != 1)
        return;
    if (event->type() != QEvent::KeyPress)
        return;
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys held with Alt are the system's, not ours.
    if (key->modifiers() & Qt::AltModifier)
        return;
    try {
        switch (key->key()) {
        case Qt::Key_F2:
            Button_ScreenShotClick();
            break;
        case Qt::Key_F11:
            if (FlashPlayer)
                FlashPlayer->Play();
            break;
        case Qt::Key_F12:
            if (FlashPlayer)
                FlashPlayer->StopPlay();
            break;
        default:
            break;
        }
    } catch (const DataError &e) {
        // the keys report nothing, unless a shared catalogue's server is out of reach
        reportServerFailure(e.message());
    } catch (...) {
    }
}

void TForm_Main::Button_ScreenShotClick()
{
    try {
        TakeThumbnail();
    } catch (const DataError &e) {
        // The old thumbnail file is still there, and storing it would give
        // the game another game's picture: nothing is stored, and the user
        // hears why instead of nothing.
        setStatusText(1, e.message());
        return;
    }
    // The picture is of the movie on screen, so it belongs to the game that
    // was started, not to whichever card a click, a search or a refresh has
    // made current since. Without a game loaded it goes to the current card.
    int flaId = 0;
    if (m_played && FlashPlayer) {
        if (!C_Fla.Active() || m_played->catalogue != OpenDatabase) {
            setStatusText(1, kPlayedElsewhere);
            return;
        }
        flaId = m_played->flaId;
    } else {
        flaId = C_Fla.FieldByName(QStringLiteral("FLA_ID")).AsInteger();
    }
    // Read back under the very name it was written with.
    QFile thumbnail(FileTools::resolveCaseInsensitive(AppDir, QStringLiteral("Flash-tumb.jpg")));
    if (!thumbnail.open(QIODevice::ReadOnly))
        throw DataError(thumbnail.errorString());
    S_Fla.SetParam(QStringLiteral("FLA_ID"), flaId);
    S_Fla.SetParam(QStringLiteral("FLA_TUMB"), thumbnail.readAll());
    S_Fla.ExecProc();
    thumbnail.close();
    C_Fla.Refresh();
    // The card with the new picture is the one the user sees current.
    if (m_played && FlashPlayer)
        C_Fla.Locate(QStringLiteral("FLA_ID"), QString::number(flaId));
}
