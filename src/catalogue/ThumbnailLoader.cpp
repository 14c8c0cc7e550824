#include "ThumbnailLoader.h"

#include "DataError.h"
#include "ServerCall.h"
#include "SqlConnection.h"
#include "SqlExec.h"

#include <QHash>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QUuid>

#include <memory>

class ThumbnailLoader::Worker final : public QObject
{
public:
    explicit Worker(Decoder decoder) : m_decoder(std::move(decoder)) {}

    // UI thread.
    void setWanted(const QList<qint32> &ids, quint64 generation)
    {
        QMutexLocker lock(&m_mutex);
        m_wanted = ids;
        m_generation = generation;
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &Worker::work, Qt::QueuedConnection);
    }
    void clearWanted()
    {
        QMutexLocker lock(&m_mutex);
        m_wanted.clear();
    }

    // Worker thread; the UI thread waits meanwhile.
    void attachTo(const SqlConnection &settings, quint64 epoch)
    {
        detach();
        // Attached when the first pictures are wanted.
        m_connection = std::make_unique<SqlConnection>(QStringLiteral("thumbnails-") + QUuid::createUuid().toString());
        m_connection->copySettingsFrom(settings);
        m_epoch = epoch;
    }
    void detach() { m_connection.reset(); }

    std::function<void(const QList<Picture> &, quint64)> deliver;

private:
    void work()
    {
        for (;;) {
            QList<qint32> batch;
            quint64 generation = 0;
            {
                QMutexLocker lock(&m_mutex);
                batch = m_wanted.mid(0, kBatch);
                m_wanted.remove(0, batch.size());
                generation = m_generation;
                if (batch.isEmpty() || !m_connection) {
                    m_wanted.clear();
                    m_scheduled = false;
                    return;
                }
            }
            deliver(read(batch, generation), m_epoch);
        }
    }

    QList<Picture> read(const QList<qint32> &ids, quint64 generation)
    {
        QHash<qint32, QByteArray> bytes;
        try {
            if (!m_connection->Connected())
                m_connection->Open();
            QStringList marks;
            QList<QVariant> params;
            for (const qint32 id : ids) {
                marks << QStringLiteral("?");
                params << id;
            }
            ServerCall::run(*m_connection, [&] {
                QSqlQuery query(m_connection->database());
                query.setForwardOnly(true);
                execBound(query,
                          QStringLiteral("SELECT FLA_ID, FLA_TUMB FROM FLASH WHERE FLA_ID IN (%1)")
                              .arg(marks.join(QLatin1Char(','))),
                          params);
                while (query.next())
                    bytes.insert(query.value(0).toInt(), query.value(1).toByteArray());
            });
        } catch (const DataError &) {
            // Unreadable pictures show as empty ones; the next batch attaches anew.
            m_connection->Close();
        }
        QList<Picture> pictures;
        for (const qint32 id : ids) {
            const QByteArray stored = bytes.value(id);
            pictures.append({id, stored.isEmpty() ? QImage() : m_decoder(stored), generation});
        }
        return pictures;
    }

    Decoder m_decoder;
    std::unique_ptr<SqlConnection> m_connection; // while a catalogue is open
    quint64 m_epoch = 0;

    QMutex m_mutex;
    QList<qint32> m_wanted;
    quint64 m_generation = 0;
    bool m_scheduled = false;
};

ThumbnailLoader::ThumbnailLoader(Decoder decoder, QObject *parent)
    : QObject(parent), m_worker(new Worker(std::move(decoder)))
{
    qRegisterMetaType<ThumbnailLoader::Picture>();
    qRegisterMetaType<QList<ThumbnailLoader::Picture>>();
    m_thread.setObjectName(QStringLiteral("thumbnails"));
    m_worker->deliver = [this](const QList<Picture> &pictures, quint64 epoch) {
        QMetaObject::invokeMethod(this, [this, pictures, epoch] { deliver(pictures, epoch); },
                                  Qt::QueuedConnection);
    };
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

ThumbnailLoader::~ThumbnailLoader()
{
    close();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void ThumbnailLoader::open(const SqlConnection &connection)
{
    m_worker->clearWanted();
    const quint64 epoch = ++m_epoch;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, &connection, epoch] { worker->attachTo(connection, epoch); }, Qt::BlockingQueuedConnection);
}

void ThumbnailLoader::close()
{
    m_worker->clearWanted();
    ++m_epoch;
    Worker *worker = m_worker;
    // Blocking, so that the file is released when this returns.
    QMetaObject::invokeMethod(worker, [worker] { worker->detach(); }, Qt::BlockingQueuedConnection);
}

void ThumbnailLoader::request(const QList<qint32> &ids, quint64 generation)
{
    m_worker->setWanted(ids, generation);
}

void ThumbnailLoader::deliver(const QList<Picture> &pictures, quint64 epoch)
{
    if (epoch == m_epoch)
        emit loaded(pictures);
}
