#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

class SqlConnection;

// Reads the thumbnails (FLA_TUMB) of the games about to be shown, by FLA_ID, in
// batches, and decodes them, all on a thread of its own through an attachment of
// its own to the same catalogue file: Qt SQL connections belong to the thread
// that made them, and the embedded engine takes several attachments from one
// process. Each request replaces the ids still waiting from the one before, so
// that a fast scroll reads the cards now in view, not those passed long ago.
class ThumbnailLoader final : public QObject
{
    Q_OBJECT
public:
    // Turns the stored bytes into the picture to show; runs on the loader's
    // thread. A null image means "no picture".
    using Decoder = std::function<QImage(const QByteArray &)>;

    struct Picture
    {
        qint32 id = 0;
        QImage image;        // null when the game has none or it could not be read
        quint64 generation = 0;
    };

    explicit ThumbnailLoader(Decoder decoder, QObject *parent = nullptr);
    ~ThumbnailLoader() override;

    // Reads from the file that connection is attached to, with its login.
    // Returns at once; the reading starts once a batch still being read from
    // the previous file is done.
    void open(const SqlConnection &connection);
    // Drops the waiting ids and detaches; pictures of the old file that are
    // already under way are not delivered. A local file is released when this
    // returns; a batch hanging on a silent server is not waited for.
    void close();
    // The ids to read next, most wanted first; generation is handed back with
    // each picture so that the caller can tell pictures read before a change of
    // the file from those read after it.
    void request(const QList<qint32> &ids, quint64 generation);

    static constexpr int kBatch = 24;

signals:
    void loaded(const QList<ThumbnailLoader::Picture> &pictures);

private:
    class Worker;
    void deliver(const QList<Picture> &pictures, quint64 epoch);

    QThread m_thread;
    Worker *m_worker = nullptr;
    quint64 m_epoch = 0; // bumped by open and close; UI thread only
    bool m_local = true; // the open catalogue is a file of this machine
};

Q_DECLARE_METATYPE(ThumbnailLoader::Picture)
