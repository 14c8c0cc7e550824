#include "ThumbnailLoader.h"

#include "DataError.h"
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

    // Worker thread.
    void attachTo(const QString &host, int port, const QString &database, const QString &user,
                  const QString &password, const QString &role, quint64 epoch)
    {
        detach();
        m_host = host;
        m_port = port;
        m_database = database;
        m_user = user;
        m_password = password;
        m_role = role;
        m_epoch = epoch;
    }
    void detach()
    {
        m_connection.reset();
        m_database.clear();
    }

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
                if (batch.isEmpty() || m_database.isEmpty()) {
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
            if (!m_connection) {
                auto connection = std::make_unique<SqlConnection>(QStringLiteral("thumbnails-")
                                                                  + QUuid::createUuid().toString());
                connection->setServer(m_host, m_port);
                connection->setParam(QStringLiteral("Database"), m_database);
                connection->setParam(QStringLiteral("User_Name"), m_user);
                connection->setParam(QStringLiteral("Password"), m_password);
                connection->setParam(QStringLiteral("RoleName"), m_role);
                connection->Open();
                m_connection = std::move(connection);
            }
            QStringList marks;
            QList<QVariant> params;
            for (const qint32 id : ids) {
                marks << QStringLiteral("?");
                params << id;
            }
            QSqlQuery query(m_connection->database());
            query.setForwardOnly(true);
            execBound(query,
                      QStringLiteral("SELECT FLA_ID, FLA_TUMB FROM FLASH WHERE FLA_ID IN (%1)")
                          .arg(marks.join(QLatin1Char(','))),
                      params);
            while (query.next())
                bytes.insert(query.value(0).toInt(), query.value(1).toByteArray());
        } catch (const DataError &) {
            // Unreadable pictures show as empty ones; the next file gets a new attachment.
            m_connection.reset();
        }
        QList<Picture> pictures;
        for (const qint32 id : ids) {
            const QByteArray stored = bytes.value(id);
            pictures.append({id, stored.isEmpty() ? QImage() : m_decoder(stored), generation});
        }
        return pictures;
    }

    Decoder m_decoder;
    std::unique_ptr<SqlConnection> m_connection;
    QString m_host, m_database, m_user, m_password, m_role;
    int m_port = -1;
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
    const QString host = connection.host();
    const int port = connection.port();
    const QString database = connection.param(QStringLiteral("Database"));
    const QString user = connection.param(QStringLiteral("User_Name"));
    const QString password = connection.param(QStringLiteral("Password"));
    const QString role = connection.param(QStringLiteral("RoleName"));
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [=] { worker->attachTo(host, port, database, user, password, role, epoch); }, Qt::BlockingQueuedConnection);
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
