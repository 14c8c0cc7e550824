#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class MovieThumbnailer;
class SqlConnection;

// The job that gives games without a thumbnail one of their own: for each
// game queued, it reads the movie from the catalogue, plays it out of sight
// (MovieThumbnailer) and stores the picture through FLASH_UTUMB, as F2 does.
// A game that has a thumbnail by the time its picture is ready (the user took
// one with F2) keeps it. One game at a time, in the order queued.
//
// The job works on the connection it is given and checks, before each step,
// that it still holds the catalogue the game was queued for.
class AutoThumbnailer final : public QObject
{
    Q_OBJECT
public:
    explicit AutoThumbnailer(SqlConnection &connection, QObject *parent = nullptr);
    ~AutoThumbnailer() override;

    // Seconds of play before the picture (tests shorten it).
    void setPlayMilliseconds(int ms);

    int pending() const { return int(m_queue.size()) + (m_current ? 1 : 0); }
    bool isHeld() const { return m_held; }

public slots:
    // Queues a game of the catalogue the connection holds now.
    void makeThumbnail(int flaId);
    // Queues every game of that catalogue that has no thumbnail.
    void makeAllMissing();
    // While held (the user plays), no movie plays here: the one under way is
    // put back at the head of the queue and starts again on release.
    void setHeld(bool held);
    // Forgets every queued game.
    void clear();

signals:
    void progress(int done, int total);
    void thumbnailStored(int flaId);
    // No picture for this game: the movie failed, showed only black, already
    // has a thumbnail, or is gone.
    void skipped(int flaId, const QString &why);
    // The queue has run empty.
    void finished();

private:
    struct Job
    {
        int flaId = 0;
        QString database;
    };

    void next();
    void onPicture(const QImage &picture, const QString &why);
    bool holdsDatabase(const QString &database) const;

    SqlConnection &m_connection;
    MovieThumbnailer *m_maker;
    QList<Job> m_queue;
    std::optional<Job> m_current;
    QString m_movieDir;
    bool m_held = false;
    int m_done = 0;
    int m_total = 0;
};
