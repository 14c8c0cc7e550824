#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <ibase.h>

// The reads of one attachment: a read-only read-committed transaction kept
// open for as long as the attachment, and the statements prepared on it. The
// engine treats such a transaction as committed from its start, so it may run
// for ever without holding back garbage collection, and it sees every change
// committed since. Over a slow link this saves, on every read, the round trips
// of starting and ending a transaction and of preparing and dropping the
// statement; a cursor's close travels with the next request.
//
// Used from several threads (the window's calls, the thumbnail loader): each
// use holds lock() for its whole read, so one prepared statement never serves
// two reads at once. Every call throws DataError with the engine's words.
class ReadSession final
{
public:
    explicit ReadSession(isc_db_handle attachment) : m_attachment(attachment) {}
    ~ReadSession() = default;
    ReadSession(const ReadSession &) = delete;
    ReadSession &operator=(const ReadSession &) = delete;

    QMutex &lock() { return m_mutex; }
    isc_db_handle *attachment() { return &m_attachment; }
    // Started on first use.
    isc_tr_handle *transaction();
    // The statement of text, prepared on first use; key names it. Its output
    // is described into out (sqln set by the caller), at no round trip of its own.
    // A statement prepared here may also run in another transaction.
    isc_stmt_handle *statement(const QByteArray &key, const QByteArray &text, XSQLDA *out);
    // Ends the transaction and drops the statements, before the attachment is
    // detached (the engine refuses to detach an attachment with a transaction).
    // Failures are left alone: a connection that is gone takes them with it.
    // Every use after it throws.
    void end();

private:
    isc_db_handle m_attachment;
    isc_tr_handle m_transaction = 0;
    QHash<QByteArray, isc_stmt_handle> m_statements;
    QMutex m_mutex;
    bool m_ended = false; // a reader that comes late finds it closed
};

// The whole of a BLOB read in segments as large as the client library takes
// (each segment is one round trip). Throws DataError.
QByteArray readWholeBlob(isc_db_handle *db, isc_tr_handle *tr, ISC_QUAD id);

// The engine's words of status, as a DataError's text, or fallback when it has none.
[[noreturn]] void throwStatus(const ISC_STATUS *status, const QString &fallback);
