#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

class QJsonObject;
class QWebEngineView;
class QWidget;
class PlayerPage;

// The Flash player control: Ruffle running in a WebEngine view. It offers what
// the program asks of a Flash control (creation, size, parent, LoadMovie, Play,
// StopPlay, destruction) and a few queries for tests and diagnostics.
//
// All players share one persistent WebEngine profile for the program's life.
// The games, one after the other, also share one page and view: while a game
// plays, the page builds the next Ruffle player out of sight, renderer and
// all, and the next game only streams its movie into it. Building a player is
// most of a start on software OpenGL. Freeing a player removes its Ruffle
// instance from the page at once: its sound stops and its saves are written
// before the next game starts. A game's saved data (Flash SharedObjects, kept
// by Ruffle in the page's local storage) outlives the player and the program.
// Each movie is served under a URL made from the hash of its bytes: the same
// game finds its saves again whatever file it was
// loaded from, and two different games never share them.
//
// Start-up, in main() before the QApplication is created:
//     FlashPlayer::prepareWebEngine();
// Then, per play:
//     QString why;
//     FlashPlayer *player = FlashPlayer::create(panel, &why);   // null on failure
//     player->setWidth(panel->width());
//     player->setHeight(panel->height());
//     player->setParentWidget(panel);
//     if (!player->LoadMovie(0, path) || !player->Play()) ... player->errorString() ...
//     ...
//     delete player;                                              // frees it
class FlashPlayer final : public QObject
{
    Q_OBJECT

public:
    // The renderer Ruffle tries first. WebGL draws Stage3D, gradients, filters
    // and blend modes as Flash did, and Ruffle falls back to the canvas
    // renderer by itself when WebGL cannot start; Canvas is for a graphics
    // driver that misbehaves with WebGL.
    enum class Renderer { WebGL, Canvas };

    // Registers the player's URL scheme, which WebEngine only accepts before
    // the QApplication exists. When running as root it also turns off
    // Chromium's sandbox, which refuses to start as root otherwise. Reads the
    // renderer setting. To the switches the user gave in
    // QTWEBENGINE_CHROMIUM_FLAGS it adds the one that gives all player pages
    // one renderer process and, unless the renderer is Canvas, the one that
    // lets WebGL run on drivers Chromium blocklists (software OpenGL, most
    // virtual machines).
    static void prepareWebEngine();
    // The Chromium switches for the user's own and the renderer: the user's
    // stay as they are, and each switch appears once.
    static QByteArray chromiumFlags(const QByteArray &userFlags, Renderer renderer);

    // The value "Renderer" of the settings store: the text "canvas" (in any
    // letter case) means Canvas, anything else or nothing means WebGL.
    static Renderer rendererSetting();
    // The renderer of the players created from now on; prepareWebEngine()
    // sets it from the settings store.
    static void setRenderer(Renderer renderer);
    static Renderer renderer();

    // Sets up the profile and the page kept for the games, in the background:
    // Ruffle compiled, a player built ahead in it, its renderer made, for the
    // next create() to take, and then a small movie played in it out of sight
    // (the first movie of a page runs much of Ruffle for the first time),
    // which gives way to a game started meanwhile. Returns at once; does nothing more when the
    // page exists already or Ruffle cannot be found (create() then says why).
    // With a widget, the page's view waits as its child, at the size given,
    // shown but placed wholly outside it, so that nothing of it can be seen:
    // the first showing of a view sets up its drawing, which would otherwise
    // hold up the first game. Give a widget in the window the games will show
    // in, and about their size. isPrepared(): the page and its player are
    // ready and no player has taken them.
    static void prepare(QWidget *waitIn = nullptr, const QSize &size = {});
    static bool isPrepared();

    // Where the shared profile keeps local storage (the games' saves) and its
    // cache: dir/storage and dir/cache. Takes effect when the profile is next
    // created (first create() or after releaseProfile()). Empty means the
    // default: "Jumbletop/player" in the user's data home and cache home.
    // storageDirectory() is where the saves go.
    static void setStorageDirectory(const QString &dir);
    static QString storageDirectory();

    // Ruffle's directory. Empty (the default) means: search, in this order, the
    // JUMBLETOP_RUFFLE_DIR environment variable, "ruffle" beside the
    // executable, where `cmake --install` puts it (share/jumbletop/ruffle
    // seen from the executable's bin directory), and the directory the
    // program was built with.
    static void setRuffleDirectory(const QString &dir);
    static QString ruffleDirectory();

    // Tears the shared profile down, writing its storage to disk. Only while
    // no player exists; false otherwise. The next create() sets it up again.
    static bool releaseProfile();

    // A new player owned by owner (which may be null), off screen until it is
    // given a parent widget. A player owned by a widget takes the page kept
    // for the games, while no other player has it; any other gets a page and
    // view of its own, which start as slowly as the first of a run. Returns null, and the reason in error, when
    // Ruffle's files or WebEngine are missing or prepareWebEngine() was not
    // called in time.
    static FlashPlayer *create(QObject *owner, QString *error = nullptr);
    ~FlashPlayer() override;

    void setWidth(int width);
    void setHeight(int height);
    int width() const;
    int height() const;

    // Shows the player at the top left corner of parent, at the size given
    // last. Null takes it off the screen; the movie stays loaded and shows
    // again with the next parent.
    void setParentWidget(QWidget *parent);
    QWidget *parentWidget() const;

    // Gives the movie the keyboard focus, within the program and within the page.
    void focusMovie();
    bool hasFocus() const;
    // Leaves the page's own full-screen state (entered from Ruffle's menu).
    void leaveFullScreen();

    // Reads the SWF file at path and plays it in place of the movie shown so
    // far. Only layer 0 exists. False, with errorString(), when the layer is
    // not 0, the file cannot be read or the page has died. A file that is not
    // a movie is still accepted: Ruffle shows its own error in the player.
    bool LoadMovie(int layer, const QString &path);
    // Start or resume the movie / freeze it. False when the page has died.
    bool Play();
    bool StopPlay();

    QString errorString() const;

    // For tests and diagnostics.
    QWebEngineView *view() const;
    QUrl movieUrl() const;          // the URL Ruffle plays the movie under
    bool isMovieLoaded() const;     // Ruffle has read the movie's header
    bool isSuspended() const;       // as Ruffle last reported it
    // The movie's trace() output since LoadMovie (the last 1000 lines). Ruffle
    // has no current-frame query; a movie that traces on every frame (see
    // SwfMovie::traceTicks) shows whether frames advance.
    QStringList traceLog() const;
    // The renderer Ruffle is using for this movie ("webgl", "canvas",
    // "wgpu-webgl", ...); empty until Ruffle has started.
    QString rendererName() const;
    // The movie's first frame has been drawn and taken to the screen.
    bool isFrameShown() const;

signals:
    // The steps of a start, in order: the page began loading the movie,
    // Ruffle's renderer is up, the movie's header is read, its first frame shows.
    void pageLoading();
    void rendererStarted();
    void movieLoaded();
    void frameShown();
    void traced(const QString &message);
    void stateChanged();
    // The page could not load or its renderer died; errorString() says why.
    void failed(const QString &message);
    // Ruffle's menu asked to show the movie on the whole screen, or to leave it.
    void fullScreenRequested(bool on);

private:
    explicit FlashPlayer(QObject *owner);

    void runWhenReady(const QString &script);
    void onLoadFinished(bool ok);
    void onPlayerMessage(const QJsonObject &message);
    void fail(const QString &message);

    QPointer<QWebEngineView> m_view;
    QPointer<PlayerPage> m_page;
    // The widget the player shows in; null while it is off the screen.
    QPointer<QWidget> m_parent;
    // The size asked for, which the view takes when it shows.
    QSize m_size;
    // Uses the page and view kept between games.
    bool m_kept = false;
    bool m_pageReady = false;
    bool m_dead = false;
    QStringList m_pendingScripts;
    QUrl m_movieUrl;
    quint64 m_generation = 0;
    bool m_movieLoaded = false;
    bool m_suspended = true;
    bool m_frameShown = false;
    QStringList m_traceLog;
    QString m_rendererName;
    QString m_error;
};
