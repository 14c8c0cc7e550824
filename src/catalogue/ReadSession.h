#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>

#include <ibase.h>

#include <vector>

// The reads of one attachment: a read-only read-committed transaction kept
// open for as long as the attachment, and the statements prepared on it. The
// engine treats such a transaction as committed from its start, so it may run
// for ever without holding back garbage collection, and it sees every change
// committed since. Over a slow link this saves, on every read, the round trips
// of starting and ending a transaction and of preparing and dropping the
// statement; a cursor's close travels with the next request.
//
// The lock of a ReadSession. A reader of the background (the rest of an
// opening's rows, statements prepared ahead) lets every other reader go first:
// the first cards' thumbnails and a play wait for no batch of rows that
// nobody looks at yet.
class ReadLock final
{
public:
    void lock()
    {
        ++m_waiting;
        m_mutex.lock();
        --m_waiting;
        ++m_taken;
    }
    void unlock() { m_mutex.unlock(); }
    void lockBehindOthers();
    // Times lock() has been taken: a reader of the background can tell
    // whether another reader has had its turn.
    quint64 taken() const { return m_taken; }

private:
    QMutex m_mutex;
    std::atomic<int> m_waiting{0};
    std::atomic<quint64> m_taken{0};
};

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

    ReadLock &lock() { return m_mutex; }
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
    // end() has run; read under lock().
    bool ended() const { return m_ended; }

private:
    isc_db_handle m_attachment;
    isc_tr_handle m_transaction = 0;
    QHash<QByteArray, isc_stmt_handle> m_statements;
    ReadLock m_mutex;
    bool m_ended = false; // a reader that comes late finds it closed
};

// The columns or parameters of a statement, each bound to a variable of the
// caller's (nullable, with its own null flag), for the client library's
// XSQLDA calls.
class Sqlda final
{
public:
    explicit Sqlda(int count) : m_bytes(XSQLDA_LENGTH(count), '\0')
    {
        XSQLDA *d = get();
        d->version = SQLDA_VERSION1;
        d->sqln = d->sqld = short(count);
    }
    XSQLDA *get() { return reinterpret_cast<XSQLDA *>(m_bytes.data()); }
    void bind(int i, short type, short length, void *data, short *nullFlag)
    {
        XSQLVAR &var = get()->sqlvar[i];
        var.sqltype = short(type | 1);
        var.sqllen = length;
        var.sqldata = static_cast<char *>(data);
        var.sqlind = nullFlag;
    }
    void bindInteger(int i, ISC_LONG *value, short *nullFlag) { bind(i, SQL_LONG, sizeof *value, value, nullFlag); }
    void bindBlobId(int i, ISC_QUAD *id, short *nullFlag) { bind(i, SQL_BLOB, sizeof *id, id, nullFlag); }

private:
    // Sized for the XSQLVARs; allocated by new, so aligned for any of them.
    std::vector<char> m_bytes;
};

// A BLOB up to this size travels as text of raw bytes (the largest text the
// engine has): inside the row that names it when read, inside the statement's
// message when written, where a BLOB of its own costs the client library
// round trips to open and read it, or to create, write and close it.
constexpr int kInlineBlobBytes = 32000;

// Bytes of a text column of up to capacity bytes (a length, then the bytes),
// as a VARCHAR ... CHARACTER SET OCTETS lands in the buffer bound to it.
class OctetText final
{
public:
    explicit OctetText(int capacity) : m_capacity(capacity), m_buffer(int(sizeof(short)) + capacity, Qt::Uninitialized) {}
    void bind(Sqlda &sqlda, int i, short *nullFlag) { sqlda.bind(i, SQL_VARYING, short(m_capacity), m_buffer.data(), nullFlag); }
    QByteArray bytes() const;

private:
    int m_capacity;
    QByteArray m_buffer;
};

// Closes a statement's cursor when it goes out of scope; the close travels
// with the next request to the server.
class CursorCloser final
{
public:
    explicit CursorCloser(isc_stmt_handle *statement) : m_statement(statement) {}
    ~CursorCloser()
    {
        ISC_STATUS_ARRAY ignored{};
        isc_dsql_free_statement(ignored, m_statement, DSQL_close);
    }
    CursorCloser(const CursorCloser &) = delete;
    CursorCloser &operator=(const CursorCloser &) = delete;

private:
    isc_stmt_handle *m_statement;
};

// The whole of a BLOB read in segments as large as the client library takes
// (each segment is one round trip). Throws DataError.
QByteArray readWholeBlob(isc_db_handle *db, isc_tr_handle *tr, ISC_QUAD id);

// The engine's words of status, as a DataError's text, or fallback when it has none.
[[noreturn]] void throwStatus(const ISC_STATUS *status, const QString &fallback);
