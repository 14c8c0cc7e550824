#include "ThumbnailLoader.h"

#include "DataError.h"
#include "FbStatus.h"
#include "ReadSession.h"
#include "ServerCall.h"
#include "SqlConnection.h"
#include "SqlExec.h"

#include <QHash>
#include <QSqlDriver>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QUuid>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include <ibase.h>

namespace {

// Thumbnails up to this size travel inside the rows of the select, as text of
// raw bytes: a BLOB costs the client library three more round trips of its
// own (open, read, close), which over a slow link is most of a screen's wait.
constexpr int kInlineBytes = 32000;

// Reads the thumbnails of ids in one statement, straight through the client
// library on the attachment's reading transaction (the driver would decode the
// bytes as text). The statement is prepared once, with a mark for each id of a
// batch; a short batch repeats its first id. A picture too large to travel in
// the row comes as a BLOB, in the same transaction.
QHash<qint32, QByteArray> readBatch(ReadSession &reads, const QList<qint32> &ids)
{
    QHash<qint32, QByteArray> bytes;
    if (ids.isEmpty())
        return bytes;
    QMutexLocker lock(&reads.lock());
    QStringList marks;
    for (int i = 0; i < ThumbnailLoader::kBatch; ++i)
        marks << QStringLiteral("?");
    const QByteArray text =
        QStringLiteral("SELECT FLA_ID, CASE WHEN OCTET_LENGTH(FLA_TUMB) <= %1 "
                       "THEN CAST(FLA_TUMB AS VARCHAR(%1) CHARACTER SET OCTETS) END, "
                       "CASE WHEN OCTET_LENGTH(FLA_TUMB) > %1 THEN FLA_TUMB END "
                       "FROM FLASH WHERE FLA_ID IN (%2)")
            .arg(kInlineBytes)
            .arg(marks.join(QLatin1Char(',')))
            .toUtf8();
    Sqlda out(3);
    isc_stmt_handle *stmt = reads.statement("thumbnails", text, out.get());
    ISC_LONG id = 0;
    ISC_QUAD largeId{};
    short idNull = 0, pictureNull = 0, largeNull = 0;
    OctetText picture(kInlineBytes);
    out.bindInteger(0, &id, &idNull);
    picture.bind(out, 1, &pictureNull);
    out.bindBlobId(2, &largeId, &largeNull);

    std::array<ISC_LONG, ThumbnailLoader::kBatch> keys{};
    std::array<short, ThumbnailLoader::kBatch> keyNulls{};
    Sqlda in(ThumbnailLoader::kBatch);
    for (int i = 0; i < ThumbnailLoader::kBatch; ++i) {
        keys[i] = i < ids.size() ? ids.at(i) : ids.first();
        in.bindInteger(i, &keys[i], &keyNulls[i]);
    }
    ISC_STATUS_ARRAY status{};
    if (isc_dsql_execute(status, reads.transaction(), stmt, SQL_DIALECT_V6, in.get()))
        throwStatus(status, QStringLiteral("Could not read the thumbnails"));
    const CursorCloser closer(stmt);
    QList<QPair<qint32, ISC_QUAD>> larger;
    ISC_STATUS fetched = 0;
    while ((fetched = isc_dsql_fetch(status, stmt, SQL_DIALECT_V6, out.get())) == 0) {
        if (largeNull >= 0)
            larger.append({id, largeId});
        else if (pictureNull >= 0)
            bytes.insert(id, picture.bytes());
    }
    if (fetched != 100)
        throwStatus(status, QStringLiteral("Could not read the thumbnails"));
    for (const auto &[big, blobId] : std::as_const(larger))
        bytes.insert(big, readWholeBlob(reads.attachment(), reads.transaction(), blobId));
    return bytes;
}

} // namespace

class ThumbnailLoader::Worker final : public QObject
{
public:
    explicit Worker(Decoder decoder) : m_decoder(std::move(decoder)) {}

    // UI thread. epoch names the catalogue the ids belong to: they wait until
    // the worker has attached to it (an attach may wait behind a hanging batch).
    void setWanted(const QList<qint32> &ids, quint64 generation, quint64 epoch)
    {
        QMutexLocker lock(&m_mutex);
        m_wanted = ids;
        m_generation = generation;
        m_wantedEpoch = epoch;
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

    // Worker thread. settings is a copy of the window's connection, made on
    // the window's thread, that is not attached yet.
    void attachTo(std::shared_ptr<SqlConnection> settings, std::shared_ptr<ReadSession> sharedReads, quint64 epoch)
    {
        detach();
        // Attached when the first pictures are wanted.
        m_connection = std::move(settings);
        m_epoch = epoch;
        // On a server, the window's own attachment serves: an attachment of
        // our own costs several round trips (login, encryption) before the
        // first picture. The client library serves one attachment from
        // several threads, one call at a time; our reads hold its reading
        // session while they read.
        m_host = m_connection->host();
        m_port = m_connection->port();
        m_shared = m_host.isEmpty() ? nullptr : std::move(sharedReads);
        // Ids asked for while the attach waited are read now.
        QMutexLocker lock(&m_mutex);
        if (!m_wanted.isEmpty() && m_wantedEpoch == m_epoch && !m_scheduled) {
            m_scheduled = true;
            QMetaObject::invokeMethod(this, &Worker::work, Qt::QueuedConnection);
        }
    }
    void detach()
    {
        m_connection.reset();
        m_shared.reset();
    }
    // A batch is being read from a server (the window's thread reads this).
    std::atomic<bool> m_onServer{false};

    std::function<void(const QList<Picture> &, quint64)> deliver;

private:
    void work()
    {
        for (;;) {
            QList<qint32> batch;
            quint64 generation = 0;
            {
                QMutexLocker lock(&m_mutex);
                if (m_wantedEpoch != m_epoch) {
                    // For a catalogue not attached yet: its attach comes next.
                    m_scheduled = false;
                    return;
                }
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
        if (m_shared) {
            m_onServer = true;
            const auto done = qScopeGuard([this] { m_onServer = false; });
            try {
                ServerCall::guarded(m_host, m_port, unsigned(*m_shared->attachment()),
                                    [&] { bytes = readBatch(*m_shared, ids); });
            } catch (const DataError &) {
                // unreadable pictures show as empty ones
            }
        } else {
            try {
                if (!m_connection->Connected())
                    m_connection->Open();
                ServerCall::run(*m_connection, [&] {
                    const std::shared_ptr<ReadSession> reads = m_connection->reads();
                    if (!reads)
                        throw DataError(QStringLiteral("Database is not connected."));
                    bytes = readBatch(*reads, ids);
                });
            } catch (const DataError &) {
                // Unreadable pictures show as empty ones; the next batch attaches anew.
                m_connection->Close();
            }
        }
        QList<Picture> pictures;
        for (const qint32 id : ids) {
            const QByteArray stored = bytes.value(id);
            pictures.append({id, stored.isEmpty() ? QImage() : m_decoder(stored), generation});
        }
        return pictures;
    }

    Decoder m_decoder;
    std::shared_ptr<SqlConnection> m_connection; // while a catalogue is open
    std::shared_ptr<ReadSession> m_shared;       // the window's reads, on a server
    QString m_host;
    int m_port = -1;
    quint64 m_epoch = 0;

    QMutex m_mutex;
    QList<qint32> m_wanted;
    quint64 m_generation = 0;
    quint64 m_wantedEpoch = 0;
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
    auto settings = std::make_shared<SqlConnection>(QStringLiteral("thumbnails-") + QUuid::createUuid().toString());
    settings->copySettingsFrom(connection);
    std::shared_ptr<ReadSession> reads = connection.host().isEmpty() ? nullptr : connection.reads();
    Worker *worker = m_worker;
    // Not waited for: a batch under way may hang on a silent server until its
    // call is cut off, and the window goes on meanwhile. Its pictures belong
    // to an older epoch and are not delivered.
    QMetaObject::invokeMethod(
        worker,
        [worker, settings = std::move(settings), reads = std::move(reads), epoch]() mutable {
            worker->attachTo(std::move(settings), std::move(reads), epoch);
        },
        Qt::QueuedConnection);
    m_local = connection.host().isEmpty();
}

void ThumbnailLoader::close()
{
    m_worker->clearWanted();
    ++m_epoch;
    Worker *worker = m_worker;
    // A catalogue file of this machine is released when this returns: its
    // reads never wait for a network. On a server nothing of ours holds a
    // file, and a batch hanging there is not waited for; while one hangs, the
    // file opened after it has not been attached yet, so there is nothing to
    // wait for either.
    const bool release = m_local && !worker->m_onServer;
    QMetaObject::invokeMethod(worker, [worker] { worker->detach(); },
                              release ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void ThumbnailLoader::request(const QList<qint32> &ids, quint64 generation)
{
    m_worker->setWanted(ids, generation, m_epoch);
}

void ThumbnailLoader::deliver(const QList<Picture> &pictures, quint64 epoch)
{
    if (epoch == m_epoch)
        emit loaded(pictures);
}
