#include "MovieThumbnailer.h"

#include "FlashPlayer.h"
#include "PlayAreaCapture.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace {

// In the proportions of the thumbnail, so that the usual 4:3 stage fills the
// picture without the black bars that letterboxing would add.
constexpr QSize kStage(400, 300);
constexpr int kWhiteRetries = 10;
constexpr int kBlackRetries = 3;

} // namespace

MovieThumbnailer::MovieThumbnailer(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_loaded)
            finish({}, QStringLiteral("the movie did not load"));
        else
            takePicture();
    });
}

MovieThumbnailer::~MovieThumbnailer()
{
    release();
}

void MovieThumbnailer::start(const QString &path)
{
    release();
    m_running = true;
    m_loaded = false;
    m_retries = 0;
    m_blackRetries = 0;

    QString why;
    m_player = FlashPlayer::create(this, &why);
    if (!m_player) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this, why] { finish({}, why); });
        return;
    }
    // The player needs a window for WebEngine to draw at all, but the user
    // must never see it: a window that Qt keeps off the screen (never mapped
    // on X11, never a toplevel surface on Wayland, where a client cannot put
    // its window beyond the screen's edge). The view still draws into it and
    // grab() reads that drawing.
    m_host = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_host->setAttribute(Qt::WA_DontShowOnScreen);
    m_host->setAttribute(Qt::WA_ShowWithoutActivating);
    m_host->resize(kStage);
    m_player->setWidth(kStage.width());
    m_player->setHeight(kStage.height());
    m_player->setParentWidget(m_host);
    // A game playing out of sight plays without its sound.
    if (QWebEngineView *view = m_player->view())
        view->page()->setAudioMuted(true);
    m_host->show();

    connect(m_player, &FlashPlayer::movieLoaded, this, [this] {
        m_loaded = true;
        m_timer->start(playMilliseconds);
    });
    connect(m_player, &FlashPlayer::failed, this, [this](const QString &message) { finish({}, message); });
    if (!m_player->LoadMovie(0, path) || !m_player->Play()) {
        const QString message = m_player->errorString();
        QTimer::singleShot(0, this, [this, message] { finish({}, message); });
        return;
    }
    m_timer->start(loadTimeoutMilliseconds);
}

void MovieThumbnailer::abort()
{
    release();
}

void MovieThumbnailer::takePicture()
{
    QWebEngineView *view = m_player ? m_player->view() : nullptr;
    const QImage capture = view ? view->grab().toImage() : QImage();
    if (capture.isNull()) {
        finish({}, QStringLiteral("the movie could not be drawn"));
        return;
    }
    const QImage picture = PlayAreaCapture::thumbnailImage(capture.convertToFormat(QImage::Format_RGB32));
    // Pure white everywhere is the view before its first frame reached it (the
    // page itself is black): look again a little later rather than store it.
    if (isAllWhite(picture)) {
        if (++m_retries <= kWhiteRetries) {
            m_timer->start(1000);
            return;
        }
        finish({}, QStringLiteral("the movie was not drawn"));
        return;
    }
    // Black is also what the view shows before the movie's first frame: on a
    // busy machine that frame can come seconds late, and no window being on
    // the screen hurries it. Look a few more times before calling it black;
    // once the page has seen its first frame drawn, the view holds it a
    // moment later, and one more look settles it.
    if (isBlack(picture)) {
        const bool drawn = m_player->isFrameShown();
        if (++m_blackRetries <= (drawn ? 1 : kBlackRetries)) {
            m_timer->start(drawn ? 250 : 1000);
            return;
        }
        finish({}, QStringLiteral("the movie shows only black"));
        return;
    }
    finish(picture, {});
}

bool MovieThumbnailer::isAllWhite(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != 0xFFFFFF)
                return false;
        }
    }
    return true;
}

bool MovieThumbnailer::isBlack(const QImage &image)
{
    if (image.isNull())
        return true;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // JPEG noise and anti-aliased edges stay below this.
            if (qRed(line[x]) > 24 || qGreen(line[x]) > 24 || qBlue(line[x]) > 24)
                return false;
        }
    }
    return true;
}

void MovieThumbnailer::finish(const QImage &picture, const QString &why)
{
    if (!m_running)
        return;
    release();
    emit finished(picture, why);
}

void MovieThumbnailer::release()
{
    m_running = false;
    m_timer->stop();
    // Later, not now: this may run inside one of the player's own signals.
    if (m_player) {
        m_player->disconnect(this);
        m_player->setParentWidget(nullptr);
        m_player->deleteLater();
        m_player = nullptr;
    }
    if (m_host) {
        m_host->hide();
        m_host->deleteLater();
        m_host = nullptr;
    }
}
