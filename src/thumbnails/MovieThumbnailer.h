#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class FlashPlayer;
class QTimer;
class QWidget;

// Plays one movie where the user never sees it and takes a 200 x 150 picture
// of it after a few seconds: the picture the user would most likely have
// taken with F2. The player sits in a window of its own that is never put on
// the screen, muted, so WebEngine keeps rendering it (a hidden view stops
// drawing) while the user neither sees nor hears it.
class MovieThumbnailer final : public QObject
{
    Q_OBJECT
public:
    explicit MovieThumbnailer(QObject *parent = nullptr);
    ~MovieThumbnailer() override;

    // How long the movie plays before the picture is taken, and how long its
    // loading may take before it counts as failed.
    int playMilliseconds = 3000;
    int loadTimeoutMilliseconds = 20000;

    // Starts on the movie file at path; finished() follows exactly once unless
    // abort() comes first. One movie at a time.
    void start(const QString &path);
    void abort();
    bool isRunning() const { return m_running; }

    // True when the picture shows nothing but black (or near-black) pixels:
    // a movie that has not drawn yet, or draws only a black stage.
    static bool isBlack(const QImage &image);

signals:
    // picture is 200 x 150, or null with why set: the movie did not load,
    // or showed only black.
    void finished(const QImage &picture, const QString &why);

private:
    static bool isAllWhite(const QImage &image);
    void takePicture();
    void finish(const QImage &picture, const QString &why);
    void release();

    QWidget *m_host = nullptr;
    FlashPlayer *m_player = nullptr;
    QTimer *m_timer = nullptr;
    bool m_running = false;
    bool m_loaded = false;
    int m_retries = 0;
    int m_blackRetries = 0;
};
