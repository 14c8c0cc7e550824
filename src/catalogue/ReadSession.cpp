/*
 * Implements an attachment's shared read transaction and statement cache, the lock that lets
 * background readers yield, and the helpers that turn engine status into DataError. transaction()
 * and statement() start and prepare lazily, so the first read pays the round trips and later reads
 * reuse the handles. end() drops them all and marks the session, so every later call throws
 * instead of touching freed handles.
 */
#include "ReadSession.h"

#include "DataError.h"
#include "FbStatus.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <vector>

void throwStatus(const ISC_STATUS *status, const QString &fallback)
{
    const QString why = fbStatusText(status);
    throw DataError(why.isEmpty() ? fallback : why);
}

void ReadLock::lockBehindOthers()
{
    // Takes the mutex, then gives it back while any lock() caller is counted as waiting, polling
    // each millisecond so that foreground readers get it first. It returns with the mutex held.
    for (;;) {
        m_mutex.lock();
        if (m_waiting == 0)
            return;
        m_mutex.unlock();
        QThread::msleep(1);
    }
}

isc_tr_handle *ReadSession::transaction()
{
    if (m_ended)
        throw DataError(QStringLiteral("Database is not connected."));
    if (m_transaction)
        return &m_transaction;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    ISC_STATUS_ARRAY status{};
    // On failure the handle is reset to zero, so the next call starts afresh instead of treating a
    // half-made handle as open.
    if (isc_start_transaction(status, &m_transaction, 1, &m_attachment, short(sizeof tpb), tpb)) {
        m_transaction = 0;
        throwStatus(status, QStringLiteral("Could not start reading"));
    }
    return &m_transaction;
}

isc_stmt_handle *ReadSession::statement(const QByteArray &key, const QByteArray &text, XSQLDA *out)
{
    if (m_ended)
        throw DataError(QStringLiteral("Database is not connected."));
    ISC_STATUS_ARRAY status{};
    auto found = m_statements.find(key);
    if (found == m_statements.end()) {
        isc_tr_handle *tr = transaction();
        isc_stmt_handle stmt = 0;
        // Allocation travels with the prepare: one round trip for both.
        if (isc_dsql_allocate_statement(status, &m_attachment, &stmt))
            throwStatus(status, QStringLiteral("Could not prepare a statement"));
        // A failed prepare still leaves an allocated handle, so it is dropped before throwing.
        // Only a successful prepare is cached under its key, so a bad text is tried again on the
        // next call.
        if (isc_dsql_prepare(status, tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, nullptr)) {
            ISC_STATUS_ARRAY ignored{};
            isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
            throwStatus(status, QStringLiteral("Could not prepare a statement"));
        }
        found = m_statements.insert(key, stmt);
    }
    // The client library keeps what the prepare told it: no round trip.
    if (out && isc_dsql_describe(status, &found.value(), SQL_DIALECT_V6, out))
        throwStatus(status, QStringLiteral("Could not describe a statement"));
    return &found.value();
}

void ReadSession::end()
{
    m_ended = true;
    ISC_STATUS_ARRAY ignored{};
    for (auto it = m_statements.begin(); it != m_statements.end(); ++it)
        isc_dsql_free_statement(ignored, &it.value(), DSQL_drop);
    m_statements.clear();
    // If the commit fails, a rollback follows, so that no transaction stays open when the
    // attachment is detached.
    if (m_transaction && isc_commit_transaction(ignored, &m_transaction))
        isc_rollback_transaction(ignored, &m_transaction);
    m_transaction = 0;
}

QByteArray OctetText::bytes() const
{
    short length = 0;
    // The first two bytes hold the VARYING length. Clamping to 0..capacity bounds what is read:
    // with capacity 100, a length of 120 gives 100 bytes and a negative length gives none.
    std::memcpy(&length, m_buffer.constData(), sizeof length);
    return m_buffer.mid(int(sizeof length), std::clamp<int>(length, 0, m_capacity));
}

QByteArray readWholeBlob(isc_db_handle *db, isc_tr_handle *tr, ISC_QUAD id)
{
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr))
        throwStatus(status, QStringLiteral("Could not read a BLOB"));
    // The client library asks the server for as much as the caller's buffer
    // holds, up to 64 KiB a round trip.
    std::vector<char> buffer(65533);
    QByteArray out;
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS result = isc_get_segment(status, &blob, &got, (unsigned short)buffer.size(), buffer.data());
        // isc_segment means the buffer took only part of a segment. Those bytes count, and the
        // rest arrives on the next call.
        if (result == 0 || status[1] == isc_segment) {
            out.append(buffer.data(), got);
        } else if (status[1] == isc_segstr_eof) {
            // End of the BLOB; every segment has already been appended.
            break;
        } else {
            ISC_STATUS_ARRAY ignored{};
            isc_close_blob(ignored, &blob);
            throwStatus(status, QStringLiteral("Could not read a BLOB"));
        }
    }
    if (isc_close_blob(status, &blob))
        throwStatus(status, QStringLiteral("Could not read a BLOB"));
    return out;
}
