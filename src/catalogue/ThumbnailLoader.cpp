#include "ThumbnailLoader.h"

#include "DataError.h"
#include "FbStatus.h"
#include "ServerCall.h"
#include "SqlConnection.h"
#include "SqlExec.h"

#include <QHash>
#include <QSqlDriver>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QUuid>

#include <cstring>
#include <memory>

#include <ibase.h>

namespace {

// Thumbnails up to this size travel inside the rows of the select, as text of
// raw bytes: a BLOB costs the client library three more round trips of its
// own (open, read, close), which over a slow link is most of a screen's wait.
constexpr int kInlineBytes = 32000;

// The whole of a BLOB, within the transaction tr.
QByteArray readBlob(ISC_STATUS *status, isc_db_handle *db, isc_tr_handle *tr, ISC_QUAD id, bool *ok)
{
    QByteArray out;
    isc_blob_handle blob = 0;
    *ok = false;
    if (isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr))
        return out;
    char buffer[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS result = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
        if (result == 0 || status[1] == isc_segment)
            out.append(buffer, got);
        else if (status[1] == isc_segstr_eof)
            break;
        else {
            ISC_STATUS_ARRAY ignored{};
            isc_close_blob(ignored, &blob);
            return out;
        }
    }
    *ok = isc_close_blob(status, &blob) == 0;
    return out;
}

// Reads the thumbnails of ids in one statement, straight through the client
// library on the attachment (the driver would decode the bytes as text). A
// picture too large to travel in the row comes as a BLOB, in the same transaction.
QHash<qint32, QByteArray> readBatch(isc_db_handle attachment, const QList<qint32> &ids)
{
    QHash<qint32, QByteArray> bytes;
    if (ids.isEmpty())
        return bytes;
    if (attachment == 0)
        throw DataError(QStringLiteral("The Firebird driver gave no database handle"));
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    auto cleanUp = [&] {
        ISC_STATUS_ARRAY ignored{};
        if (stmt)
            isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
        if (tr)
            isc_commit_transaction(ignored, &tr);
    };
    auto fail = [&] {
        const QString why = fbStatusText(status);
        cleanUp();
        throw DataError(why.isEmpty() ? QStringLiteral("Could not read the thumbnails") : why);
    };
    // The ids are this program's own numbers, written as decimal integers.
    QStringList list;
    for (const qint32 id : ids)
        list << QString::number(id);
    const QByteArray text =
        QStringLiteral("SELECT FLA_ID, CASE WHEN OCTET_LENGTH(FLA_TUMB) <= %1 "
                       "THEN CAST(FLA_TUMB AS VARCHAR(%1) CHARACTER SET OCTETS) END, "
                       "CASE WHEN OCTET_LENGTH(FLA_TUMB) > %1 THEN FLA_TUMB END "
                       "FROM FLASH WHERE FLA_ID IN (%2)")
            .arg(kInlineBytes)
            .arg(list.join(QLatin1Char(',')))
            .toUtf8();
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    if (isc_start_transaction(status, &tr, 1, &attachment, short(sizeof tpb), tpb))
        fail();
    if (isc_dsql_allocate_statement(status, &attachment, &stmt))
        fail();
    alignas(XSQLDA) char sqldaBytes[XSQLDA_LENGTH(3)] = {};
    XSQLDA *out = reinterpret_cast<XSQLDA *>(sqldaBytes);
    out->version = SQLDA_VERSION1;
    out->sqln = 3;
    if (isc_dsql_prepare(status, &tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, out))
        fail();
    ISC_LONG id = 0;
    ISC_QUAD largeId{};
    short idNull = 0, pictureNull = 0, largeNull = 0;
    QByteArray picture(int(sizeof(short)) + kInlineBytes, Qt::Uninitialized);
    out->sqlvar[0].sqltype = SQL_LONG + 1;
    out->sqlvar[0].sqllen = sizeof id;
    out->sqlvar[0].sqldata = reinterpret_cast<char *>(&id);
    out->sqlvar[0].sqlind = &idNull;
    out->sqlvar[1].sqltype = SQL_VARYING + 1;
    out->sqlvar[1].sqllen = kInlineBytes;
    out->sqlvar[1].sqldata = picture.data();
    out->sqlvar[1].sqlind = &pictureNull;
    out->sqlvar[2].sqltype = SQL_BLOB + 1;
    out->sqlvar[2].sqllen = sizeof largeId;
    out->sqlvar[2].sqldata = reinterpret_cast<char *>(&largeId);
    out->sqlvar[2].sqlind = &largeNull;
    if (isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, nullptr))
        fail();
    QList<QPair<qint32, ISC_QUAD>> larger;
    ISC_STATUS fetched = 0;
    while ((fetched = isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, out)) == 0) {
        if (largeNull >= 0) {
            larger.append({id, largeId});
        } else if (pictureNull >= 0) {
            short length = 0;
            std::memcpy(&length, picture.constData(), sizeof length);
            bytes.insert(id, picture.mid(int(sizeof length), std::clamp<int>(length, 0, kInlineBytes)));
        }
    }
    if (fetched != 100)
        fail();
    for (const auto &[big, blobId] : std::as_const(larger)) {
        bool ok = false;
        const QByteArray whole = readBlob(status, &attachment, &tr, blobId, &ok);
        if (!ok)
            fail();
        bytes.insert(big, whole);
    }
    cleanUp();
    return bytes;
}

unsigned int handleOf(const SqlConnection &connection)
{
    bool ok = false;
    const unsigned int handle = connection.database().driver()->handle().toUInt(&ok);
    return ok ? handle : 0;
}

} // namespace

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
        // On a server, the window's own attachment serves: an attachment of
        // our own costs several round trips (login, encryption) before the
        // first picture. The client library serves one attachment from
        // several threads, one call at a time; our reads keep to their own
        // transaction. The window closes the loader before its attachment.
        m_host = settings.host();
        m_port = settings.port();
        m_shared = m_host.isEmpty() ? 0 : settings.attachmentHandle();
    }
    void detach()
    {
        m_connection.reset();
        m_shared = 0;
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
            try {
                ServerCall::guarded(m_host, m_port, m_shared, [&] { bytes = readBatch(m_shared, ids); });
            } catch (const DataError &) {
                // unreadable pictures show as empty ones
            }
        } else {
            try {
                if (!m_connection->Connected())
                    m_connection->Open();
                ServerCall::run(*m_connection, [&] { bytes = readBatch(handleOf(*m_connection), ids); });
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
    std::unique_ptr<SqlConnection> m_connection; // while a catalogue is open
    unsigned int m_shared = 0;                   // the window's attachment, on a server
    QString m_host;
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
