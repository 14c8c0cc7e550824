#include "ClientDataSet.h"

#include "AnsiText.h"
#include "DataError.h"
#include "FbStatus.h"
#include "ReadSession.h"
#include "SqlConnection.h"
#include "ServerCall.h"
#include "RowBuffer.h"
#include "SqlExec.h"
#include "UpdateConflicts.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>


namespace {

const char *const kColumnNames[] = {"FLA_ID", "FLA_NAME", "FLA_POINTS", "FLA_TUMB", "FLA_SWF"};

// Rows of a server fetched before the first cards show, and then per hold of
// the attachment's reads: the client library asks for up to 1,000 rows a
// round trip, so this is one round trip's worth, and a reader of thumbnails
// or a movie waits for at most one batch.
constexpr int kRowsPerBatch = 1000;
// How long the rest of an opening's rows waits for the first cards' thumbnails
// to be asked for.
constexpr int kFirstCardsFirstMs = 100;

// A BLOB of the current row, by id, in one singleton select: a BLOB small
// enough travels inside the answer, so that a play over a slow link waits
// for one round trip; a larger one is then read in large segments.
QByteArray blobSelectText(const char *column)
{
    const QString name = QLatin1String(column);
    return QStringLiteral("SELECT CASE WHEN OCTET_LENGTH(%1) <= %2 "
                          "THEN CAST(%1 AS VARCHAR(%2) CHARACTER SET OCTETS) END, "
                          "CASE WHEN OCTET_LENGTH(%1) > %2 THEN %1 END "
                          "FROM FLASH WHERE FLA_ID=?")
        .arg(name)
        .arg(kInlineBlobBytes)
        .toUtf8();
}

// Fetches up to limit rows (all when negative) into rows; true when the
// cursor has none left. Throws DataError.
bool fetchInto(isc_stmt_handle *stmt, RowBuffer &buffer, QList<ClientDataSetRow> &rows, int limit)
{
    ISC_STATUS_ARRAY status{};
    for (int n = 0; limit < 0 || n < limit; ++n) {
        const ISC_STATUS fetched = isc_dsql_fetch(status, stmt, SQL_DIALECT_V6, buffer.out.get());
        if (fetched == 100)
            return true;
        if (fetched != 0)
            throwStatus(status, QStringLiteral("Could not read the games"));
        rows.append(buffer.row());
    }
    return false;
}


QVariant blobParam(const QByteArray &bytes, bool isNull)
{
    return isNull ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(bytes);
}

// On a shared catalogue another program may have deleted the game since the
// rows were read.
DataError rowGone()
{
    return DataError(QStringLiteral("This game is no longer in the catalogue: it was deleted meanwhile."),
                     DataError::Kind::RowGone);
}

} // namespace

// --- Field -----------------------------------------------------------------

QString Field::AsString() const
{
    const QVariant v = m_dataSet->fieldValue(m_column);
    if (v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(v.toByteArray());
    return v.toString();
}

int Field::AsInteger() const
{
    const QVariant v = m_dataSet->fieldValue(m_column);
    if (v.isNull())
        return 0;
    bool ok = false;
    const int value = v.toInt(&ok);
    if (!ok)
        throw DataError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
    return value;
}

bool Field::IsNull() const
{
    return m_dataSet->fieldValue(m_column).isNull();
}

void Field::SetAsString(const QString &value)
{
    m_dataSet->setFieldValue(m_column, value);
}

void Field::SetAsInteger(int value)
{
    m_dataSet->setFieldValue(m_column, value);
}

// --- ClientDataSet ---------------------------------------------------------

ClientDataSet::ClientDataSet(SqlConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
}

ClientDataSet::~ClientDataSet()
{
    stopTail();
    // Each ends within one batch (or when its deadline cuts off a silent server).
    reapTails(true);
}

QString ClientDataSet::nameLiteral(const QString &name)
{
    // The driver would send any text as UTF-8; a hex literal carries the
    // name's own bytes into the column, which has no character set.
    return QStringLiteral("x'%1'").arg(QString::fromLatin1(AnsiText::encode(name, kNameBytes).toHex()));
}

QString ClientDataSet::selectText()
{
    // The name travels as raw bytes (OCTETS) because the file has no character
    // set: the bytes are decoded here, not by the driver. A cast to a BLOB would
    // do the same at the cost of one BLOB per row. Of the thumbnail only whether
    // there is one: the pictures are read when a card is shown.
    return QStringLiteral(
        "SELECT FLA_ID, CAST(FLA_NAME AS VARCHAR(100) CHARACTER SET OCTETS) AS FLA_NAME, FLA_POINTS, "
        "CASE WHEN FLA_TUMB IS NULL THEN 1 ELSE 0 END AS FLA_TUMB_NULL "
        "FROM FLASH ORDER BY FLA_POINTS DESC");
}

int ClientDataSet::columnIndex(const QString &name)
{
    for (int i = 0; i < 5; ++i) {
        if (name.compare(QLatin1String(kColumnNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QList<ClientDataSet::Row> ClientDataSet::fetchRows() const
{
    QList<Row> rows;
    ServerCall::run(m_connection, [&] { rows = fetchRowsHere(-1, nullptr); });
    return rows;
}

QList<ClientDataSet::Row> ClientDataSet::fetchRowsHere(int limit, bool *more) const
{
    // Straight through the client library on the attachment's reading
    // transaction (the driver would decode the name's bytes as text), with a
    // plain fetch into fixed buffers: the opening is as fast as a bare scan of
    // these columns, and on a server it costs no round trips but the execute
    // and the batches of rows.
    const std::shared_ptr<ReadSession> reads = m_connection.reads();
    if (!reads)
        throw DataError(QStringLiteral("Database is not connected."));
    QMutexLocker lock(&reads->lock());

    RowBuffer buffer;
    isc_stmt_handle *stmt = reads->statement("rows", selectText().toUtf8(), buffer.out.get());
    buffer.bind();
    ISC_STATUS_ARRAY status{};
    // A reading left behind by a closed catalogue may still hold the cursor
    // open; the close travels with the execute.
    isc_dsql_free_statement(status, stmt, DSQL_close);
    if (isc_dsql_execute(status, reads->transaction(), stmt, SQL_DIALECT_V6, nullptr))
        throwStatus(status, QStringLiteral("Could not read the games"));
    QList<Row> rows;
    try {
        const bool end = fetchInto(stmt, buffer, rows, limit);
        if (more)
            *more = !end;
        if (end || !more)
            isc_dsql_free_statement(status, stmt, DSQL_close);
    } catch (const DataError &) {
        isc_dsql_free_statement(status, stmt, DSQL_close);
        throw;
    }
    return rows;
}

// Holds a ReadSession's lock for a reader of the background.
class BehindOthers final
{
public:
    explicit BehindOthers(ReadLock &lock) : m_lock(lock) { m_lock.lockBehindOthers(); }
    ~BehindOthers() { m_lock.unlock(); }
    BehindOthers(const BehindOthers &) = delete;
    BehindOthers &operator=(const BehindOthers &) = delete;

private:
    ReadLock &m_lock;
};

// The rows of a server after the first batch, read on a thread of their own.
struct ClientDataSet::Tail
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> hurry{false};    // someone waits for every row: no waiting for thumbnails
    std::atomic<bool> rowsIn{false};   // rows (or error) complete
    std::atomic<bool> finished{false}; // statements prepared ahead too
    std::atomic<bool> exited{false};   // the thread is about to end
    QList<Row> rows;                   // the thread's until rowsIn
    std::optional<DataError> error;    // the thread's until rowsIn
    // The window's thread only:
    ClientDataSet *owner = nullptr;
    QPointer<QEventLoop> loop;
    bool taken = false;
};

void ClientDataSet::Open()
{
    if (Active())
        Close();
    QList<Row> rows;
    bool more = false;
    if (m_connection.host().isEmpty())
        rows = fetchRows();
    isc_stmt_handle rowsStatement = 0;
    if (!m_connection.host().isEmpty()) {
        ServerCall::run(m_connection, [&] {
            rows = fetchRowsHere(kRowsPerBatch, &more);
            const std::shared_ptr<ReadSession> reads = m_connection.reads();
            QMutexLocker lock(&reads->lock());
            rowsStatement = *reads->statement("rows", selectText().toUtf8(), nullptr);
        });
    }
    m_rows = std::move(rows);
    m_deletedIds.clear();
    m_current = m_rows.isEmpty() ? -1 : 0;
    m_state = State::Browse;
    if (!m_connection.host().isEmpty())
        startTail(more, rowsStatement);
    emit rowsReset();
    emit currentChanged(m_current);
}

void ClientDataSet::startTail(bool more, isc_stmt_handle rowsStatement)
{
    reapTails(false);
    const std::shared_ptr<ReadSession> reads = m_connection.reads();
    if (!reads)
        return;
    auto tail = std::make_shared<Tail>();
    tail->owner = this;
    if (!more)
        tail->rowsIn = true;
    QList<QByteArray> ahead;
    ahead << blobSelectText("FLA_SWF") << m_preparedAhead;
    const QString host = m_connection.host();
    const int port = m_connection.port();
    const unsigned int attachment = m_connection.attachmentHandle();
    m_tail = more ? tail : nullptr;
    const quint64 takenAtOpen = reads->lock().taken();
    // Started once the event loop runs: the first cards' thumbnails, asked
    // for as the rows were reset, go to the server first.
    QTimer::singleShot(0, this, [this, tail, reads, rowsStatement, ahead, host, port, attachment, more, takenAtOpen] {
        std::thread thread([tail, reads, rowsStatement, ahead, host, port, attachment, more, takenAtOpen] {
            ServerCall::Notifier *n = ServerCall::notifier();
            const auto post = [n, tail](bool rows) {
                QMetaObject::invokeMethod(n, [tail, rows] {
                    if (rows && tail->owner)
                        tail->owner->takeTail(tail);
                    if (tail->loop)
                        tail->loop->quit();
                }, Qt::QueuedConnection);
            };
            if (more) {
                try {
                    ServerCall::guarded(host, port, attachment, [&] {
                        isc_stmt_handle stmt = rowsStatement;
                        RowBuffer buffer;
                        // The first cards' thumbnails are asked for as the first
                        // rows show: they go first, and the rest of the rows waits
                        // a moment for them (rows nobody looks at yet can wait).
                        for (int waited = 0; waited < kFirstCardsFirstMs && reads->lock().taken() == takenAtOpen && !tail->hurry;
                             ++waited)
                            QThread::msleep(1);
                        for (bool end = false; !end;) {
                            // Held per batch: the thumbnails and a movie are read between two.
                            const BehindOthers lock(reads->lock());
                            // A catalogue closed meanwhile: the cursor is no longer ours.
                            if (tail->cancelled || reads->ended())
                                return;
                            ISC_STATUS_ARRAY status{};
                            if (isc_dsql_describe(status, &stmt, SQL_DIALECT_V6, buffer.out.get()))
                                throwStatus(status, QStringLiteral("Could not read the games"));
                            buffer.bind();
                            try {
                                end = fetchInto(&stmt, buffer, tail->rows, kRowsPerBatch);
                            } catch (const DataError &) {
                                isc_dsql_free_statement(status, &stmt, DSQL_close);
                                throw;
                            }
                            if (end)
                                isc_dsql_free_statement(status, &stmt, DSQL_close);
                        }
                    });
                } catch (const DataError &e) {
                    tail->error = e;
                }
                tail->rowsIn = true;
                post(true);
            }
            // Off the path of any command: the first play, F2 and the counter
            // find their statements prepared. A failure here is met again, and
            // told, when the statement is used.
            if (!tail->error && !tail->cancelled) {
                try {
                    ServerCall::guarded(host, port, attachment, [&] {
                        for (const QByteArray &text : ahead) {
                            const BehindOthers lock(reads->lock());
                            if (tail->cancelled || reads->ended())
                                return;
                            try {
                                reads->statement(text, text, nullptr);
                            } catch (const DataError &) {
                            }
                        }
                    });
                } catch (const DataError &) {
                }
            }
            tail->finished = true;
            post(false);
            tail->exited = true;
        });
        for (auto &[started, slot] : m_tailThreads) {
            if (started == tail)
                slot = std::move(thread);
        }
    });
    m_tailThreads.emplace_back(tail, std::thread());
}

void ClientDataSet::takeTail(const std::shared_ptr<Tail> &tail)
{
    if (tail->taken || tail != m_tail || tail->owner != this)
        return;
    tail->taken = true;
    m_tail.reset();
    if (tail->error) {
        // A silent server is told, and its catalogue closed, by the window.
        if (tail->error->kind() != DataError::Kind::Timeout)
            emit rowsFailed(tail->error->message());
        return;
    }
    if (tail->rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    m_rows.append(std::move(tail->rows));
    tail->rows.clear();
    emit rowsAppended(first, int(m_rows.size()) - 1);
    if (m_current < 0) {
        m_current = 0;
        emit currentChanged(m_current);
    }
}

void ClientDataSet::waitForRows()
{
    const std::shared_ptr<Tail> tail = m_tail;
    if (!tail)
        return;
    // The rest of the rows is one guarded call: it ends, at the latest, when
    // its deadline cuts it off.
    tail->hurry = true;
    QEventLoop loop;
    tail->loop = &loop;
    while (!tail->rowsIn)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    tail->loop = nullptr;
    takeTail(tail);
}

bool ClientDataSet::busyInBackground() const
{
    for (const auto &[tail, thread] : m_tailThreads) {
        if (!tail->finished)
            return true;
    }
    return m_tail != nullptr;
}

void ClientDataSet::stopTail()
{
    if (!m_tail)
        return;
    m_tail->cancelled = true;
    m_tail->owner = nullptr;
    m_tail.reset();
}

void ClientDataSet::reapTails(bool all)
{
    for (auto it = m_tailThreads.begin(); it != m_tailThreads.end();) {
        if (all || it->first->exited) {
            if (all)
                it->first->cancelled = true;
            if (it->second.joinable())
                it->second.join();
            it = m_tailThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void ClientDataSet::Close()
{
    stopTail();
    const bool wasActive = Active();
    m_rows.clear();
    m_deletedIds.clear();
    m_editBackup.reset();
    m_current = -1;
    m_state = State::Inactive;
    if (wasActive)
        emit rowsReset();
}

void ClientDataSet::requireActive() const
{
    if (!Active())
        throw DataError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void ClientDataSet::requireBrowse() const
{
    requireActive();
    if (m_state != State::Browse)
        throw DataError(QStringLiteral("Dataset is in edit or insert mode"));
}

void ClientDataSet::setCurrentIndex(int index)
{
    requireBrowse();
    if (m_rows.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_rows.size()) - 1);
    if (index == m_current)
        return;
    m_current = index;
    emit currentChanged(m_current);
}

bool ClientDataSet::Locate(const QString &column, const QString &value)
{
    waitForRows();
    requireBrowse();
    if (columnIndex(column) != FLA_ID)
        throw DataError(QStringLiteral("Field '%1' cannot be located").arg(column));
    bool ok = false;
    const qint32 id = value.trimmed().toInt(&ok);
    if (!ok)
        return false;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id) {
            if (i != m_current) {
                m_current = i;
                emit currentChanged(m_current);
            }
            return true;
        }
    }
    return false;
}

const ClientDataSet::Row &ClientDataSet::currentRow() const
{
    requireActive();
    if (m_current < 0 || m_current >= m_rows.size())
        throw DataError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    return m_rows.at(m_current);
}

ClientDataSet::Row &ClientDataSet::currentRowForWrite()
{
    currentRow();
    if (m_state != State::Edit && m_state != State::Insert)
        throw DataError(QStringLiteral("Dataset not in edit or insert mode"));
    return m_rows[m_current];
}

Field ClientDataSet::FieldByName(const QString &name)
{
    const int column = columnIndex(name);
    if (column < 0)
        throw DataError(QStringLiteral("Field '%1' not found").arg(name));
    return Field(*this, column);
}

QVariant ClientDataSet::fieldValue(int column) const
{
    requireActive();
    // An open catalogue without games has no current row: its fields read as null.
    if (m_rows.isEmpty() && m_state == State::Browse)
        return QVariant();
    const Row &row = currentRow();
    switch (column) {
    case FLA_ID:
        return row.id;
    case FLA_NAME:
        return row.nameNull ? QVariant(QMetaType(QMetaType::QString)) : QVariant(row.name);
    case FLA_POINTS:
        return row.points ? QVariant(*row.points) : QVariant(QMetaType(QMetaType::Int));
    case FLA_TUMB:
        if (row.pendingThumbnail)
            return *row.pendingThumbnail;
        return row.thumbnailNull || row.inserted
                   ? QVariant(QMetaType(QMetaType::QByteArray))
                   : QVariant(readStoredBlob("FLA_TUMB", row.originalId));
    default:
        return const_cast<ClientDataSet *>(this)->ReadBlob(QStringLiteral("FLA_SWF"));
    }
}

void ClientDataSet::setFieldValue(int column, const QVariant &value)
{
    Row &row = currentRowForWrite();
    switch (column) {
    case FLA_ID: {
        bool ok = false;
        const int id = value.toInt(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
        row.id = id;
        break;
    }
    case FLA_NAME:
        // The column holds 100 bytes; a longer text is cut, never refused.
        row.name = AnsiText::decode(AnsiText::encode(value.toString(), kNameBytes));
        row.nameNull = false;
        break;
    case FLA_POINTS: {
        bool ok = false;
        const int points = value.toInt(&ok);
        if (!ok)
            throw DataError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
        row.points = points;
        break;
    }
    case FLA_TUMB:
        row.pendingThumbnail = value.toByteArray();
        row.thumbnailNull = false;
        break;
    case FLA_SWF:
        row.pendingSwf = value.toByteArray();
        break;
    }
    row.changedColumns.insert(column);
    emit rowChanged(m_current);
}

qint32 ClientDataSet::idAt(int row) const { return m_rows.at(row).id; }
QString ClientDataSet::nameAt(int row) const { return m_rows.at(row).name; }
int ClientDataSet::pointsAt(int row) const { return m_rows.at(row).points.value_or(0); }
bool ClientDataSet::thumbnailIsNullAt(int row) const { return m_rows.at(row).thumbnailNull; }

QByteArray ClientDataSet::thumbnailAt(int row) const
{
    const Row &r = m_rows.at(row);
    if (r.pendingThumbnail)
        return *r.pendingThumbnail;
    if (r.thumbnailNull || r.inserted)
        return QByteArray();
    return readStoredBlob("FLA_TUMB", r.originalId);
}

QByteArray ClientDataSet::readStoredBlob(const char *column, qint32 id) const
{
    QByteArray bytes;
    ServerCall::run(m_connection, [&] {
        const std::shared_ptr<ReadSession> reads = m_connection.reads();
        if (!reads)
            throw DataError(QStringLiteral("Database is not connected."));
        QMutexLocker lock(&reads->lock());
        const QByteArray text = blobSelectText(column);
        Sqlda out(2);
        isc_stmt_handle *stmt = reads->statement(text, text, out.get());
        OctetText small(kInlineBlobBytes);
        ISC_QUAD largeId{};
        short smallNull = 0, largeNull = 0;
        small.bind(out, 0, &smallNull);
        out.bindBlobId(1, &largeId, &largeNull);
        ISC_LONG key = id;
        short keyNull = 0;
        Sqlda in(1);
        in.bindInteger(0, &key, &keyNull);
        ISC_STATUS_ARRAY status{};
        if (isc_dsql_execute2(status, reads->transaction(), stmt, SQL_DIALECT_V6, in.get(), out.get())) {
            if (status[1] == isc_stream_eof)
                throw rowGone();
            throwStatus(status, QStringLiteral("Could not read the game"));
        }
        if (largeNull >= 0) {
            bytes = readWholeBlob(reads->attachment(), reads->transaction(), largeId);
        } else if (smallNull >= 0) {
            bytes = small.bytes();
        }
    });
    return bytes;
}

void ClientDataSet::InsertStored(qint32 id, const QString &name, int points)
{
    waitForRows();
    requireBrowse();
    // The rows may have been read anew since the game was written.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id) {
            setCurrentIndex(i);
            return;
        }
    }
    Row row;
    row.id = row.originalId = id;
    // As the file holds it: cut to the column and read back.
    row.name = AnsiText::decode(AnsiText::encode(name, kNameBytes));
    row.nameNull = false;
    row.points = points;
    const int at = m_current < 0 ? 0 : m_current;
    m_rows.insert(at, std::move(row));
    m_current = at;
    emit rowInserted(at);
    emit currentChanged(m_current);
}

void ClientDataSet::Edit()
{
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    currentRow();
    m_editBackup = m_rows.at(m_current);
    m_state = State::Edit;
}

void ClientDataSet::Insert()
{
    requireBrowse();
    Row row;
    row.inserted = true;
    row.nameNull = true;
    const int at = m_current < 0 ? 0 : m_current;
    m_rows.insert(at, std::move(row));
    m_current = at;
    m_editBackup.reset();
    m_state = State::Insert;
    emit rowInserted(at);
    emit currentChanged(m_current);
}

void ClientDataSet::Post()
{
    if (m_state == State::Browse)
        return;
    requireActive();
    m_editBackup.reset();
    m_state = State::Browse;
    emit rowChanged(m_current);
}

void ClientDataSet::Cancel()
{
    if (m_state == State::Insert) {
        const int at = m_current;
        m_rows.removeAt(at);
        m_state = State::Browse;
        emit rowRemoved(at);
        m_current = m_rows.isEmpty() ? -1 : std::min(at, int(m_rows.size()) - 1);
        emit currentChanged(m_current);
    } else if (m_state == State::Edit) {
        m_rows[m_current] = *m_editBackup;
        m_editBackup.reset();
        m_state = State::Browse;
        emit rowChanged(m_current);
    }
}

void ClientDataSet::Delete()
{
    // Deleting a row that is being inserted only takes that row back out:
    // the row that becomes current is not the one the user meant.
    if (m_state == State::Insert) {
        Cancel();
        return;
    }
    if (m_state == State::Edit)
        Cancel();
    const Row &row = currentRow();
    if (!row.inserted)
        m_deletedIds.append(row.originalId);
    const int at = m_current;
    m_rows.removeAt(at);
    emit rowRemoved(at);
    m_current = m_rows.isEmpty() ? -1 : std::min(at, int(m_rows.size()) - 1);
    emit currentChanged(m_current);
}

bool ClientDataSet::hasPendingChanges() const
{
    if (!m_deletedIds.isEmpty())
        return true;
    for (const Row &row : m_rows) {
        if (row.inserted || !row.changedColumns.isEmpty())
            return true;
    }
    return false;
}

void ClientDataSet::writeChanges()
{
    QSqlQuery query(m_connection.database());
    for (const qint32 id : std::as_const(m_deletedIds)) {
        execBound(query, QStringLiteral("DELETE FROM FLASH WHERE FLA_ID=?"), {id});
        if (query.numRowsAffected() != 1)
            throw rowGone();
    }
    for (const Row &row : std::as_const(m_rows)) {
        if (row.inserted) {
            const QByteArray swf = row.pendingSwf.value_or(QByteArray());
            execBound(query,
                 QStringLiteral("INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF) "
                                "VALUES (?, %1, ?, ?, ?)").arg(row.nameNull ? QStringLiteral("NULL") : nameLiteral(row.name)),
                 {row.id,
                  row.points ? QVariant(*row.points) : QVariant(QMetaType(QMetaType::Int)),
                  blobParam(row.pendingThumbnail.value_or(QByteArray()), !row.pendingThumbnail.has_value()),
                  blobParam(swf, !row.pendingSwf.has_value())});
            continue;
        }
        if (row.changedColumns.isEmpty())
            continue;
        // Only the columns that changed are written, and the row is found by
        // its identity alone: a counter raised in the file since the rows were
        // read neither blocks the change nor is overwritten by the cached one.
        QStringList sets;
        QList<QVariant> params;
        for (const int column : {int(FLA_ID), int(FLA_NAME), int(FLA_POINTS), int(FLA_TUMB), int(FLA_SWF)}) {
            if (!row.changedColumns.contains(column))
                continue;
            if (column == FLA_NAME) {
                sets << QStringLiteral("FLA_NAME=")
                            + (row.nameNull ? QStringLiteral("NULL") : nameLiteral(row.name));
                continue;
            }
            sets << QLatin1String(kColumnNames[column]) + QStringLiteral("=?");
            switch (column) {
            case FLA_ID: params << row.id; break;
            case FLA_POINTS:
                params << (row.points ? QVariant(*row.points) : QVariant(QMetaType(QMetaType::Int)));
                break;
            case FLA_TUMB:
                params << blobParam(row.pendingThumbnail.value_or(QByteArray()), row.thumbnailNull);
                break;
            case FLA_SWF: params << blobParam(row.pendingSwf.value_or(QByteArray()), false); break;
            }
        }
        params << row.originalId;
        execBound(query, QStringLiteral("UPDATE FLASH SET %1 WHERE FLA_ID=?").arg(sets.join(QStringLiteral(", "))),
             params);
        if (query.numRowsAffected() != 1)
            throw rowGone();
    }
}

int ClientDataSet::ApplyUpdates(int maxErrors)
{
    waitForRows();
    Q_UNUSED(maxErrors) // every call is all or nothing
    requireBrowse();
    if (!hasPendingChanges())
        return 0;
    int pending = int(m_deletedIds.size());
    for (const Row &row : std::as_const(m_rows))
        pending += (row.inserted || !row.changedColumns.isEmpty()) ? 1 : 0;

    bool written = false;
    m_lastRefusal.clear();
    m_lastRefusalRowGone = false;
    try {
        // On a shared catalogue another program may hold a change to one of
        // these rows; its commit makes ours fail as a whole, and the whole
        // transaction is written again from the cache.
        UpdateConflicts::retry([&] {
            ServerCall::run(m_connection, [&] {
                QSqlDatabase db = m_connection.database();
                if (!db.transaction())
                    throw DataError(db.lastError().text());
                try {
                    writeChanges();
                    if (!db.commit())
                        throw DataError(db.lastError().text());
                } catch (const DataError &) {
                    db.rollback();
                    throw;
                }
            });
        });
        written = true;
    } catch (const DataError &e) {
        // A server that stopped answering has had its connection dropped:
        // there is nothing to read anew, and its catalogue is about to close.
        if (e.kind() == DataError::Kind::Timeout)
            throw;
        m_lastRefusal = e.message();
        m_lastRefusalRowGone = e.kind() == DataError::Kind::RowGone;
    }
    if (written) {
        m_deletedIds.clear();
        for (Row &row : m_rows) {
            row.inserted = false;
            row.originalId = row.id;
            row.changedColumns.clear();
            row.pendingSwf.reset(); // the BLOBs now live in the file
            row.pendingThumbnail.reset();
        }
        return 0;
    }
    // Nothing stays pending: show what the file holds, on the same game if it is there.
    m_deletedIds.clear();
    replaceRows(fetchRows());
    return pending;
}

void ClientDataSet::Refresh()
{
    waitForRows();
    requireBrowse();
    if (hasPendingChanges())
        throw DataError(QStringLiteral("Must apply updates before refreshing data"));
    replaceRows(fetchRows());
}

void ClientDataSet::replaceRows(QList<Row> rows)
{
    // Rows move on every reading (a counter raised in the file re-sorts them),
    // so the current game is followed by its identity, not by its position:
    // the next command must act on the game the user was on.
    std::optional<qint32> currentId;
    if (m_current >= 0 && m_current < m_rows.size() && !m_rows.at(m_current).inserted)
        currentId = m_rows.at(m_current).originalId;
    const int position = m_current;
    m_rows = std::move(rows);
    m_current = m_rows.isEmpty() ? -1 : std::clamp(position, 0, int(m_rows.size()) - 1);
    if (currentId) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).id == *currentId) {
                m_current = i;
                break;
            }
        }
    }
    emit rowsReset();
    emit currentChanged(m_current);
}

QByteArray ClientDataSet::ReadBlob(const QString &column)
{
    const int index = columnIndex(column);
    const Row &row = currentRow();
    if (index == FLA_TUMB)
        return fieldValue(FLA_TUMB).toByteArray();
    if (index != FLA_SWF)
        throw DataError(QStringLiteral("Field '%1' is not a BLOB field").arg(column));
    if (row.pendingSwf)
        return *row.pendingSwf;
    if (row.inserted)
        return QByteArray();
    return readStoredBlob("FLA_SWF", row.originalId);
}

bool ClientDataSet::blobIsNull(const QString &column)
{
    const int index = columnIndex(column);
    const Row &row = currentRow();
    if (index == FLA_TUMB)
        return row.thumbnailNull;
    if (row.pendingSwf)
        return false;
    if (row.inserted)
        return true;
    bool isNull = true;
    ServerCall::run(m_connection, [&] {
        QSqlQuery query(m_connection.database());
        query.setForwardOnly(true);
        execBound(query, QStringLiteral("SELECT FLA_SWF IS NULL FROM FLASH WHERE FLA_ID=?"), {row.originalId});
        isNull = !query.next() || query.value(0).toBool();
    });
    return isNull;
}

void ClientDataSet::WriteBlob(const QString &column, const QByteArray &bytes)
{
    const int index = columnIndex(column);
    if (index != FLA_SWF && index != FLA_TUMB)
        throw DataError(QStringLiteral("Field '%1' is not a BLOB field").arg(column));
    setFieldValue(index, bytes);
}
