#include "FlashPlayer.h"

#include "PlayerPage.h"
#include "PlayerUrlSchemeHandler.h"
#include "SettingsStore.h"
#include "SwfMovie.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <unistd.h>

#ifndef JUMBLETOP_RUFFLE_BUILD_DIR
#define JUMBLETOP_RUFFLE_BUILD_DIR ""
#endif
#ifndef JUMBLETOP_RUFFLE_FROM_BINDIR
#define JUMBLETOP_RUFFLE_FROM_BINDIR "../share/jumbletop/ruffle"
#endif

namespace {

// One profile for every player of the run: WebEngine keeps Ruffle's compiled
// module and the games' local storage with it.
struct SharedProfile
{
    QWebEngineProfile *profile = nullptr;
    PlayerUrlSchemeHandler *handler = nullptr;
    // The page and view kept from one game to the next, with Ruffle compiled
    // in the page and a player built ahead in it, and the player using them.
    // A second player at the same time (the thumbnailer's, say) gets a page
    // and view of its own.
    PlayerPage *keptPage = nullptr;
    QPointer<QWebEngineView> keptView;
    FlashPlayer *keptHolder = nullptr;
    int players = 0;
    quint64 loads = 0;
};

SharedProfile &shared()
{
    static SharedProfile s;
    return s;
}

QString &configuredStorageDir()
{
    static QString dir;
    return dir;
}

QString &configuredRuffleDir()
{
    static QString dir;
    return dir;
}

FlashPlayer::Renderer &configuredRenderer()
{
    static FlashPlayer::Renderer renderer = FlashPlayer::Renderer::WebGL;
    return renderer;
}

// Ruffle's name of the renderer it is to try first. Its plain "webgl" cannot
// draw Stage3D; "wgpu-webgl" can.
QString preferredRenderer()
{
    return configuredRenderer() == FlashPlayer::Renderer::Canvas ? QStringLiteral("canvas")
                                                                 : QStringLiteral("wgpu-webgl");
}

QUrl playerPageUrl()
{
    QUrl page;
    page.setScheme(QString::fromLatin1(PlayerUrlSchemeHandler::schemeName));
    page.setHost(PlayerUrlSchemeHandler::host);
    page.setPath(QStringLiteral("/player.html"));
    return page;
}

bool &schemeRegistered()
{
    static bool registered = false;
    return registered;
}

// A directory with only part of Ruffle in it does not count, so the search
// goes on to the next place.
bool holdsRuffle(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo::exists(dir + QStringLiteral("/ruffle.js")))
        return false;
    const QDir d(dir);
    return !d.entryList({QStringLiteral("core.ruffle.*.js")}, QDir::Files).isEmpty()
        && !d.entryList({QStringLiteral("*.wasm")}, QDir::Files).isEmpty();
}

QString cacheDirectory()
{
    if (!configuredStorageDir().isEmpty())
        return configuredStorageDir() + QStringLiteral("/cache");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Jumbletop/player");
}

void destroyProfile()
{
    SharedProfile &s = shared();
    delete s.keptView.data(); // views before their pages, pages before their profile
    delete s.keptPage;
    s.keptPage = nullptr;
    delete s.profile; // also removes the handler's installation
    delete s.handler;
    s.profile = nullptr;
    s.handler = nullptr;
}

bool ensureProfile(QString *error)
{
    SharedProfile &s = shared();
    if (s.profile)
        return true;

    const QString storage = FlashPlayer::storageDirectory();
    if (!QDir().mkpath(storage)) {
        *error = QStringLiteral("Cannot create the player's storage directory %1").arg(QDir::toNativeSeparators(storage));
        return false;
    }

    // A named profile lives on disk; its name keeps it apart from other
    // WebEngine users in the program, such as the web page tab.
    s.profile = new QWebEngineProfile(QStringLiteral("JumbletopFlash"));
    s.profile->setPersistentStoragePath(storage);
    s.profile->setCachePath(cacheDirectory());
    s.profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    s.profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);

    QWebEngineSettings *settings = s.profile->settings();
    // Games make sound from their first frame, without waiting for a click.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, true);
    settings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, true);
    // Ruffle's menu offers full screen; the program shows it with its own.
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

    s.handler = new PlayerUrlSchemeHandler;
    s.profile->installUrlSchemeHandler(PlayerUrlSchemeHandler::schemeName, s.handler);

    // The profile has to go before WebEngine itself shuts down, which happens
    // in a post routine registered earlier than this one: post routines run
    // last-in first-out.
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        qAddPostRoutine(destroyProfile);
        cleanupRegistered = true;
    }
    return true;
}

QString webEngineProblem()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QStringLiteral("WebEngine needs a QApplication");
    if (!schemeRegistered())
        return QStringLiteral("FlashPlayer::prepareWebEngine() was not called before the QApplication was created");
    const QByteArray processPath = qgetenv("QTWEBENGINEPROCESS_PATH");
    const QString process = processPath.isEmpty()
        ? QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess")
        : QString::fromLocal8Bit(processPath);
    if (!QFileInfo(process).isExecutable())
        return QStringLiteral("WebEngine is not installed (%1 is missing)").arg(QDir::toNativeSeparators(process));
    return {};
}

QString jsString(const QString &s)
{
    // A JSON array of one string is a valid JavaScript literal; strip the brackets.
    const QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// The page kept between games, made (and its loading begun) when asked to; a
// page whose renderer died is dropped.
PlayerPage *keptPage(bool make = false)
{
    SharedProfile &s = shared();
    if (s.keptPage && s.keptPage->isBroken() && !s.keptHolder) {
        delete s.keptView.data();
        delete s.keptPage;
        s.keptPage = nullptr;
    }
    if (!s.keptPage && make && s.profile) {
        s.keptPage = new PlayerPage(s.profile);
        s.keptPage->setUrl(playerPageUrl());
    }
    return s.keptPage;
}

// Builds the spare player in the kept page; the first time, then plays a
// small movie there out of sight.
QString prepareScript()
{
    // A few shapes crossing and drawn over each other, as in the first
    // frames of most games.
    static const QByteArray warmUpMovie = [] {
        SwfMovie movie;
        movie.frameCount = 12;
        movie.background = QColor(30, 30, 30);
        for (int i = 0; i < 6; ++i) {
            SwfMovie::Shape shape;
            shape.kind = i % 2 ? SwfMovie::Shape::Kind::Circle : SwfMovie::Shape::Kind::Rectangle;
            shape.colour = QColor::fromHsv(i * 60, 200, 220);
            shape.size = QSizeF(40 + 20 * i, 30 + 15 * i);
            shape.from = QPointF(40 + 50 * i, 60 + 30 * i);
            shape.to = QPointF(360 - 50 * i, 240 - 30 * i);
            movie.shapes << shape;
        }
        return movie.toSwf();
    }();
    static const int warmUpKey = 0;
    QUrl url;
    url.setScheme(QString::fromLatin1(PlayerUrlSchemeHandler::schemeName));
    url.setHost(PlayerUrlSchemeHandler::host);
    url.setPath(shared().handler->setMovie(&warmUpKey, warmUpMovie));
    return QStringLiteral("window.jt.prepare(%1, %2);").arg(jsString(preferredRenderer()), jsString(url.toString()));
}

// Holds back the hide events of a widget and everything in it while it lives.
// QWidget::setParent hides a widget it moves; a view shown again straight
// after its move was never out of sight, and its page need not hear of it.
class HideEventsHeldBack final : public QObject
{
public:
    explicit HideEventsHeldBack(QWidget *widget)
    {
        QList<QWidget *> all = widget->findChildren<QWidget *>();
        all.append(widget);
        for (QWidget *w : std::as_const(all)) {
            w->installEventFilter(this);
            m_widgets.append(w);
        }
    }
    ~HideEventsHeldBack() override
    {
        for (QWidget *w : std::as_const(m_widgets))
            if (w)
                w->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Hide; }

private:
    QList<QPointer<QWidget>> m_widgets;
};

} // namespace

void FlashPlayer::prepareWebEngine()
{
    if (schemeRegistered())
        return;
    if (QWebEngineUrlScheme::schemeByName(PlayerUrlSchemeHandler::schemeName).name().isEmpty()) {
        QWebEngineUrlScheme scheme(PlayerUrlSchemeHandler::schemeName);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Secure, so the page is a secure context (audio worklets need one)
        // and has an origin of its own for local storage.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    configuredRenderer() = rendererSetting();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), configuredRenderer()));
    schemeRegistered() = true;
}

QByteArray FlashPlayer::chromiumFlags(const QByteArray &userFlags, Renderer renderer)
{
    QByteArray flags = userFlags.trimmed();
    const auto add = [&flags](const QByteArray &flag) {
        if (!flags.split(' ').contains(flag))
            flags = flags.isEmpty() ? flag : flags + ' ' + flag;
    };
    // Player pages share one renderer process instead of one each: the
    // thumbnailer's pages, beside the page kept for the games, then start
    // without a new process of their own, in which V8 would compile Ruffle's
    // WebAssembly anew: seconds of processor time per page.
    add(QByteArrayLiteral("--process-per-site"));
    // Chromium refuses WebGL on the OpenGL it blocklists, and Ruffle then
    // draws with its canvas renderer: Stage3D stays black, gradients and
    // filters come out wrong.
    if (renderer == Renderer::WebGL)
        add(QByteArrayLiteral("--ignore-gpu-blocklist"));
    return flags;
}

FlashPlayer::Renderer FlashPlayer::rendererSetting()
{
    SettingsStore key;
    key.open(); // an unreadable key has no value, and WebGL stays
    const QString value = key.readText(QStringLiteral("Renderer")).value_or(QString()).trimmed();
    return value.compare(QLatin1String("canvas"), Qt::CaseInsensitive) == 0 ? Renderer::Canvas : Renderer::WebGL;
}

void FlashPlayer::setRenderer(Renderer renderer)
{
    configuredRenderer() = renderer;
}

FlashPlayer::Renderer FlashPlayer::renderer()
{
    return configuredRenderer();
}

void FlashPlayer::prepare(QWidget *waitIn, const QSize &size)
{
    if (!webEngineProblem().isEmpty())
        return;
    const QString ruffle = ruffleDirectory();
    QString problem;
    if (ruffle.isEmpty() || !ensureProfile(&problem))
        return;
    SharedProfile &s = shared();
    if (!s.handler->setRuffleDirectory(ruffle, &problem))
        return;
    const bool existed = keptPage() != nullptr;
    PlayerPage *page = keptPage(true);
    // A window of its own for the view, also when a window that held it before has gone.
    if (waitIn && !s.keptView && !s.keptHolder) {
        s.keptView = new QWebEngineView(waitIn);
        s.keptView->setAttribute(Qt::WA_DeleteOnClose, false);
        s.keptView->setContextMenuPolicy(Qt::NoContextMenu);
        s.keptView->setPage(page);
        // Clipped away by its parent, but shown as far as Qt and the page know.
        s.keptView->setGeometry(QRect(QPoint(-size.width() - 1, -size.height() - 1), size));
        s.keptView->lower();
        s.keptView->show();
    }
    if (existed) {
        // A page in use builds its next player itself, once its game shows.
        if (!s.keptHolder && page->isReady())
            page->runJavaScript(prepareScript());
        return;
    }
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
        // Only while nobody has taken it: a player's own load builds the next one.
        if (ok && shared().keptPage == page && !shared().keptHolder)
            page->runJavaScript(prepareScript());
    });
}

bool FlashPlayer::isPrepared()
{
    const SharedProfile &s = shared();
    return s.keptPage && !s.keptHolder && s.keptPage->isWarm();
}

void FlashPlayer::setStorageDirectory(const QString &dir)
{
    configuredStorageDir() = dir;
}

QString FlashPlayer::storageDirectory()
{
    if (!configuredStorageDir().isEmpty())
        return configuredStorageDir() + QStringLiteral("/storage");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Jumbletop/player");
}

void FlashPlayer::setRuffleDirectory(const QString &dir)
{
    configuredRuffleDir() = dir;
}

QString FlashPlayer::ruffleDirectory()
{
    if (!configuredRuffleDir().isEmpty())
        return holdsRuffle(configuredRuffleDir()) ? QDir(configuredRuffleDir()).absolutePath() : QString();

    QStringList candidates;
    candidates << qEnvironmentVariable("JUMBLETOP_RUFFLE_DIR");
    if (QCoreApplication::instance()) {
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/ruffle");
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/" JUMBLETOP_RUFFLE_FROM_BINDIR);
    }
    candidates << QString::fromUtf8(JUMBLETOP_RUFFLE_BUILD_DIR);
    for (const QString &dir : std::as_const(candidates)) {
        if (holdsRuffle(dir))
            return QDir(dir).absolutePath();
    }
    return {};
}

bool FlashPlayer::releaseProfile()
{
    if (shared().players > 0)
        return false;
    destroyProfile();
    return true;
}

FlashPlayer *FlashPlayer::create(QObject *owner, QString *error)
{
    QString problem = webEngineProblem();
    const QString ruffle = ruffleDirectory();
    if (problem.isEmpty() && ruffle.isEmpty()) {
        problem = configuredRuffleDir().isEmpty()
            ? QStringLiteral("Ruffle's files were not found")
            : QStringLiteral("%1 does not hold Ruffle's files").arg(QDir::toNativeSeparators(configuredRuffleDir()));
    }
    if (problem.isEmpty())
        ensureProfile(&problem);
    if (problem.isEmpty())
        shared().handler->setRuffleDirectory(ruffle, &problem);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return nullptr;
    }
    return new FlashPlayer(owner);
}

FlashPlayer::FlashPlayer(QObject *owner)
    : QObject(owner)
{
    ++shared().players;

    SharedProfile &s = shared();
    // Games show in a widget of the window; a player owned by anything else
    // (the thumbnailer's, out of sight) never holds up a game.
    m_kept = !s.keptHolder && qobject_cast<QWidget *>(owner) && keptPage(true);
    if (m_kept) {
        s.keptHolder = this;
        m_page = s.keptPage;
        if (!s.keptView)
            s.keptView = new QWebEngineView;
        m_view = s.keptView;
    } else {
        m_page = new PlayerPage(s.profile);
        m_page->setUrl(playerPageUrl());
        m_view = new QWebEngineView;
    }
    m_size = m_view->size();
    m_view->setAttribute(Qt::WA_DeleteOnClose, false);
    // Right-clicks belong to the game, not to a browser menu with Back and Reload.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_pageReady = m_page->isReady();
    if (m_view->page() != m_page)
        m_view->setPage(m_page);

    connect(m_page, &QWebEnginePage::loadFinished, this, &FlashPlayer::onLoadFinished);
    connect(m_page, &PlayerPage::playerMessage, this, &FlashPlayer::onPlayerMessage);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int exitCode) {
                fail(QStringLiteral("The player's page stopped (exit code %1)").arg(exitCode));
            });
    connect(m_page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        emit fullScreenRequested(request.toggleOn());
    });
}

FlashPlayer::~FlashPlayer()
{
    SharedProfile &s = shared();
    if (s.handler)
        s.handler->removeMovie(this);
    --s.players;
    if (!m_kept) {
        delete m_view.data(); // views before their pages
        delete m_page.data();
        return;
    }
    s.keptHolder = nullptr;
    if (m_page) {
        disconnect(m_page, nullptr, this, nullptr);
        // The movie goes now, its sound and its saves with it; the page stays.
        if (m_page->isReady() && !m_page->isBroken())
            m_page->runJavaScript(QStringLiteral("window.jt.unload();"));
        else if (m_page->isBroken())
            keptPage(); // drops it
    }
    // The view leaves the screen when the program goes on without a player;
    // the play command that frees a player and makes the next one in one go
    // keeps it where it is.
    if (QWebEngineView *view = s.keptView) {
        QTimer::singleShot(0, view, [view] {
            if (!shared().keptHolder && !view->isHidden())
                view->hide();
        });
    }
}

void FlashPlayer::setWidth(int width)
{
    m_size.setWidth(width);
    // Off the screen the size waits for the next parent: each new size of
    // the view is drawn at once, and width and height come one by one.
    if (m_view && m_parent)
        m_view->resize(m_size);
}

void FlashPlayer::setHeight(int height)
{
    m_size.setHeight(height);
    if (m_view && m_parent)
        m_view->resize(m_size);
}

int FlashPlayer::width() const
{
    return m_view ? m_size.width() : 0;
}

int FlashPlayer::height() const
{
    return m_view ? m_size.height() : 0;
}

void FlashPlayer::setParentWidget(QWidget *parent)
{
    if (!m_view)
        return;
    m_parent = parent;
    if (!parent && m_kept) {
        // Off the screen, but still in its window: taking the view out of
        // the window would throw its drawing away, and setting that up again
        // is much of the time of a start. The kept view outlives the player.
        m_view->hide();
        return;
    }
    if (!parent) {
        m_view->setParent(nullptr); // hides it; it lives as long as its player
        return;
    }
    if (parent != m_view->parentWidget()) {
        // The move hides the view, and it shows again below. Told of the
        // hiding, the page would stop drawing, and the first frame after
        // showing again would take up to 90 ms more on software OpenGL: the
        // kept view's move from where it waits to the play area held up the
        // first game of every run.
        const HideEventsHeldBack held(m_view);
        m_view->setParent(parent);
    }
    m_view->setGeometry(QRect(QPoint(0, 0), m_size));
    m_view->show();
}

QWidget *FlashPlayer::parentWidget() const
{
    return m_view ? m_parent.data() : nullptr;
}

void FlashPlayer::focusMovie()
{
    if (!m_view)
        return;
    m_view->setFocus(Qt::OtherFocusReason);
    // Qt's focus reaches the page; Ruffle also wants its own element focused.
    runWhenReady(QStringLiteral("window.jt.focus();"));
}

bool FlashPlayer::hasFocus() const
{
    const QWidget *focus = QApplication::focusWidget();
    return m_view && focus && (focus == m_view || m_view->isAncestorOf(focus));
}

void FlashPlayer::leaveFullScreen()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::ExitFullScreen);
}

bool FlashPlayer::LoadMovie(int layer, const QString &path)
{
    if (layer != 0) {
        m_error = QStringLiteral("Only layer 0 can hold a movie");
        return false;
    }
    if (m_dead || !m_view)
        return false;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }

    QUrl url;
    url.setScheme(QString::fromLatin1(PlayerUrlSchemeHandler::schemeName));
    url.setHost(PlayerUrlSchemeHandler::host);
    url.setPath(shared().handler->setMovie(this, bytes));
    m_movieUrl = url;
    m_movieLoaded = false;
    m_frameShown = false;
    m_suspended = true;
    m_traceLog.clear();
    m_generation = ++shared().loads;
    m_rendererName.clear();
    const QString renderer = preferredRenderer();
    // A movie of up to a megabyte goes to the page with the command that
    // plays it. Fetched through the scheme, its request would wait for this
    // thread, which is drawing the window as the game starts: 30-40 ms of
    // every start. A larger one is fetched, as a script that long costs more.
    constexpr qsizetype sentWithTheCommand = 1024 * 1024;
    const QString data = bytes.size() <= sentWithTheCommand
        ? QLatin1Char('"') + QString::fromLatin1(bytes.toBase64()) + QLatin1Char('"')
        : QStringLiteral("null");
    runWhenReady(QStringLiteral("window.jt.load(%1, %2, %3, %4, %5);")
                     .arg(jsString(url.toString()))
                     .arg(m_generation)
                     .arg(jsString(renderer), m_kept ? QStringLiteral("true") : QStringLiteral("false"), data));
    return true;
}

bool FlashPlayer::Play()
{
    if (m_dead || !m_view)
        return false;
    runWhenReady(QStringLiteral("window.jt.setPlaying(true);"));
    return true;
}

bool FlashPlayer::StopPlay()
{
    if (m_dead || !m_view)
        return false;
    runWhenReady(QStringLiteral("window.jt.setPlaying(false);"));
    return true;
}

QString FlashPlayer::errorString() const
{
    return m_error;
}

QWebEngineView *FlashPlayer::view() const
{
    return m_view;
}

QUrl FlashPlayer::movieUrl() const
{
    return m_movieUrl;
}

bool FlashPlayer::isMovieLoaded() const
{
    return m_movieLoaded;
}

bool FlashPlayer::isSuspended() const
{
    return m_suspended;
}

QStringList FlashPlayer::traceLog() const
{
    return m_traceLog;
}

QString FlashPlayer::rendererName() const
{
    return m_rendererName;
}

bool FlashPlayer::isFrameShown() const
{
    return m_frameShown;
}

void FlashPlayer::runWhenReady(const QString &script)
{
    // The page loads asynchronously, and the program loads and starts the
    // movie right after creating the player: keep the calls until it is there.
    if (m_pageReady && m_page)
        m_page->runJavaScript(script);
    else
        m_pendingScripts.append(script);
}

void FlashPlayer::onLoadFinished(bool ok)
{
    if (!ok) {
        fail(QStringLiteral("The player's page did not load"));
        return;
    }
    if (m_pageReady)
        return;
    m_pageReady = true;
    const QStringList pending = std::exchange(m_pendingScripts, {});
    for (const QString &script : pending)
        m_page->runJavaScript(script);
}

void FlashPlayer::onPlayerMessage(const QJsonObject &message)
{
    if (quint64(message.value(QLatin1String("generation")).toDouble()) != m_generation)
        return;
    const QString event = message.value(QLatin1String("event")).toString();
    if (event == QLatin1String("state")) {
        const bool loaded = message.value(QLatin1String("loaded")).toBool();
        const bool suspended = message.value(QLatin1String("suspended")).toBool();
        if (loaded != m_movieLoaded || suspended != m_suspended) {
            m_movieLoaded = loaded;
            m_suspended = suspended;
            emit stateChanged();
        }
    } else if (event == QLatin1String("loaded")) {
        if (!m_movieLoaded) {
            m_movieLoaded = true;
            emit stateChanged();
        }
        emit movieLoaded();
    } else if (event == QLatin1String("trace")) {
        const QString text = message.value(QLatin1String("message")).toString();
        // A game that traces every frame must not grow the log for ever.
        if (m_traceLog.size() >= 1000)
            m_traceLog.removeFirst();
        m_traceLog.append(text);
        emit traced(text);
    } else if (event == QLatin1String("loading")) {
        emit pageLoading();
    } else if (event == QLatin1String("frame")) {
        if (!m_frameShown) {
            m_frameShown = true;
            emit frameShown();
        }
    } else if (event == QLatin1String("renderer")) {
        m_rendererName = message.value(QLatin1String("name")).toString();
        emit rendererStarted();
    } else if (event == QLatin1String("error")) {
        m_error = message.value(QLatin1String("message")).toString();
    }
}

void FlashPlayer::fail(const QString &message)
{
    m_dead = true;
    m_error = message;
    emit failed(message);
}
