/*
 * Adds movie files as rows of the FLASH table on a worker thread. start runs run on its own
 * QThread. run attaches, streams each file into a new blob, inserts a row whose FLA_ID is the
 * largest one plus one, and commits in batches bounded by a game count and a byte total. Each file
 * keeps a result, in the order of m_files, holding its new id or, when it failed, 0 and a reason.
 * The signals report progress and failures, and gameAdded is sent only once a game's batch has
 * committed. The destructor cancels the job and waits for the thread.
 */
#include "AddGamesJob.h"

#include "AnsiText.h"
#include "ClientAttachment.h"
#include "ClientDataSet.h"
#include "DataError.h"
#include "FbStatus.h"
#include "ServerCall.h"
#include "SqlConnection.h"
#include "UpdateConflicts.h"

#include <QFile>
#include <QFileInfo>

#include <ibase.h>

#include <cstring>

namespace {

// The largest segment the client library takes in one call.
constexpr qint64 kSegment = 65535;
// Bytes read from a file at a time. Each read goes to the blob as segments of at most kSegment: a
// full 1 MiB read is 16 segments of 65535 bytes and one of 16.
constexpr qint64 kChunk = 1024 * 1024;

// The fallback keeps a failure's text non-empty. commit() treats an empty text as success, so an
// engine error without a message must not read as a commit.
QString statusText(const ISC_STATUS *status)
{
    const QString text = fbStatusText(status);
    return text.isEmpty() ? QStringLiteral("the catalogue refused the game") : text;
}

// The job's attachment: a refusal to attach is thrown.
class Attachment : public ClientAttachment
{
public:
    // Throws the refusal instead, so a constructed Attachment is always attached.
    Attachment(const QString &database, const QString &user, const QString &password)
        : ClientAttachment(database, user, password)
    {
        if (!isAttached())
            throw DataError(refusal());
    }

    // Does nothing while a transaction is open, so every insert up to the next commit joins the
    // same batch transaction.
    void begin()
    {
        if (tr)
            return;
        // Read committed: the largest FLA_ID is the one in the file at the moment of the insert.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_wait};
        if (isc_start_transaction(status, &tr, 1, &db, short(sizeof tpb), tpb))
            throw DataError(statusText(status));
    }
    // Empty when committed, else the engine's reason; the transaction is over either way.
    QString commit()
    {
        // With no transaction begun, there is nothing to commit and the result is success. On
        // failure the transaction is rolled back and tr cleared, so the next begin starts a new
        // one.
        if (!tr)
            return {};
        if (!isc_commit_transaction(status, &tr))
            return {};
        const QString why = statusText(status);
        ISC_STATUS_ARRAY ignored{};
        isc_rollback_transaction(ignored, &tr);
        tr = 0;
        return why;
    }
};

// A SQL VARCHAR value as the client library reads it: a length, then that many bytes. bytes is as
// long as the sqllen given to the insert.
struct Varying
{
    short length;
    char bytes[ClientDataSet::kNameBytes];
};

} // namespace

AddGamesJob::AddGamesJob(const SqlConnection &connection, QList<File> files, Options options, QObject *parent)
    : AddGamesJob(connection.clientAddress(), connection.param(QStringLiteral("User_Name")),
                  connection.param(QStringLiteral("Password")), std::move(files), options, parent)
{
    // Only this constructor sets the host and port that bound each server call.
    m_host = connection.host();
    m_port = connection.port();
}

AddGamesJob::AddGamesJob(const QString &database, const QString &user, const QString &password, QList<File> files,
                         Options options, QObject *parent)
    : QObject(parent), m_files(std::move(files)), m_options(options), m_database(database), m_user(user),
      m_password(password)
{
}

AddGamesJob::~AddGamesJob()
{
    // run checks m_cancel before each file and each chunk, so wait returns once the current read
    // or server call ends.
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

QString AddGamesJob::notSwfReason()
{
    return QStringLiteral("not an SWF movie (no FWS, CWS or ZWS signature)");
}

bool AddGamesJob::hasSwfSignature(const QByteArray &head)
{
    return head.startsWith("FWS") || head.startsWith("CWS") || head.startsWith("ZWS");
}

// fail sets a result's id back to 0, so games whose batch failed to commit are not counted.
int AddGamesJob::addedCount() const
{
    int count = 0;
    for (const Result &r : m_results)
        count += r.flaId > 0 ? 1 : 0;
    return count;
}

void AddGamesJob::start()
{
    // A second start does nothing. run and every signal it emits happen on this thread.
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("add-games"));
    m_thread->start();
}

void AddGamesJob::run()
{
    // One result per file, made before any work, so a result's index is the file's index in
    // m_files. total is the sum of the sizes of the regular files.
    m_results.clear();
    for (const File &f : std::as_const(m_files))
        m_results.append({f.path, f.name, 0, {}});
    qint64 total = 0;
    for (const File &f : std::as_const(m_files))
        total += QFileInfo(f.path).isFile() ? QFileInfo(f.path).size() : 0;

    auto fail = [&](int i, const QString &why) {
        m_results[i].flaId = 0;
        m_results[i].error = why;
        emit fileFailed(m_results[i].path, why);
    };

    std::unique_ptr<Attachment> at;
    try {
        ServerCall::guarded(m_host, m_port, 0,
                            [&] { at = std::make_unique<Attachment>(m_database, m_user, m_password); });
    } catch (const DataError &e) {
        // Without an attachment, every file fails with the same reason.
        for (int i = 0; i < m_files.size(); ++i)
            fail(i, e.message());
        emit finished();
        return;
    }

    QList<int> uncommitted; // added in the open transaction
    qint64 batchBytes = 0;
    // A batch commits or fails as a whole: each game in it is either announced or marked failed
    // with the commit's reason.
    auto commit = [&] {
        QString why;
        try {
            ServerCall::guarded(m_host, m_port, unsigned(at->db), [&] { why = at->commit(); });
        } catch (const DataError &e) {
            why = e.message();
        }
        for (const int i : std::as_const(uncommitted)) {
            if (why.isEmpty())
                emit gameAdded(m_results[i].flaId, m_results[i].name);
            else
                fail(i, why);
        }
        uncommitted.clear();
        batchBytes = 0;
    };

    XSQLDA *in = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(2)));
    XSQLDA *out = static_cast<XSQLDA *>(calloc(1, XSQLDA_LENGTH(1)));
    in->version = out->version = SQLDA_VERSION1;
    in->sqln = in->sqld = 2;
    out->sqln = out->sqld = 1;
    Varying name{};
    ISC_QUAD blobId{};
    ISC_LONG newId = 0;
    short notNull = 0, idNull = 0;
    // The +1 on each sqltype means the value has a null indicator. notNull stays 0, meaning a
    // value is present.
    in->sqlvar[0].sqltype = SQL_VARYING + 1;
    in->sqlvar[0].sqllen = sizeof name.bytes;
    in->sqlvar[0].sqldata = reinterpret_cast<char *>(&name);
    in->sqlvar[0].sqlind = &notNull;
    in->sqlvar[1].sqltype = SQL_BLOB + 1;
    in->sqlvar[1].sqllen = sizeof blobId;
    in->sqlvar[1].sqldata = reinterpret_cast<char *>(&blobId);
    in->sqlvar[1].sqlind = &notNull;
    out->sqlvar[0].sqltype = SQL_LONG + 1;
    out->sqlvar[0].sqllen = sizeof newId;
    out->sqlvar[0].sqldata = reinterpret_cast<char *>(&newId);
    out->sqlvar[0].sqlind = &idNull;
    static const char insert[] =
        "INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_SWF) "
        "VALUES ((SELECT COALESCE(MAX(FLA_ID), 0) + 1 FROM FLASH), ?, 0, ?) RETURNING FLA_ID";

    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 written = 0;
    for (int i = 0; i < m_files.size(); ++i) {
        // Files left after a cancel are each marked cancelled, so every file still ends with a
        // result.
        if (m_cancel) {
            fail(i, QStringLiteral("cancelled"));
            continue;
        }
        const File &f = m_files.at(i);
        emit progress(i, written, total);
        QFile file(f.path);
        if (QFileInfo(f.path).isDir()) {
            fail(i, QStringLiteral("a folder, not a file"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            fail(i, file.errorString());
            continue;
        }
        // peek does not move the read position, so the blob copy below still starts at the file's
        // first byte.
        if (m_options.requireSwf && !hasSwfSignature(file.peek(3))) {
            fail(i, notSwfReason());
            continue;
        }
        isc_blob_handle blob = 0;
        const qint64 writtenBefore = written;
        try {
          // Bounded like every call to a server: a silent one cuts the game off.
          ServerCall::guarded(m_host, m_port, unsigned(at->db), [&] {
            at->begin();
            // Another program adding at the same moment may take the same
            // MAX(FLA_ID)+1: its commit makes our insert clash on the key.
            // The movie is written anew and the largest id read again; the
            // statement that failed left nothing behind.
            for (int attempt = 1;; ++attempt) {
                if (isc_create_blob2(at->status, &at->db, &at->tr, &blob, &blobId, 0, nullptr))
                    throw DataError(statusText(at->status));
                for (;;) {
                    if (m_cancel)
                        throw DataError(QStringLiteral("cancelled"));
                    const qint64 n = file.read(chunk.data(), chunk.size());
                    if (n < 0)
                        throw DataError(file.errorString());
                    if (n == 0)
                        break;
                    for (qint64 done = 0; done < n;) {
                        // part is at most kSegment (65535), so it fits the unsigned short that
                        // isc_put_segment takes.
                        const auto part = static_cast<unsigned short>(std::min(n - done, kSegment));
                        if (isc_put_segment(at->status, &blob, part, chunk.constData() + done))
                            throw DataError(statusText(at->status));
                        done += part;
                    }
                    written += n;
                    emit progress(i, written, total);
                }
                if (isc_close_blob(at->status, &blob))
                    throw DataError(statusText(at->status));
                blob = 0;
                // The encoded name is limited to kNameBytes, so the copy fits name.bytes.
                const QByteArray bytes = AnsiText::encode(f.name, ClientDataSet::kNameBytes);
                name.length = short(bytes.size());
                std::memcpy(name.bytes, bytes.constData(), size_t(bytes.size()));
                // A zero status means the row went in and newId holds the FLA_ID it returned.
                if (!isc_dsql_exec_immed2(at->status, &at->db, &at->tr, 0, insert, SQL_DIALECT_V6, in, out))
                    break;
                const QString why = statusText(at->status);
                // Only a key clash is retried, up to the larger of 5 and
                // UpdateConflicts::attempts(); any other error, or one clash too many, fails the
                // file.
                if (!UpdateConflicts::isKeyClash(why) || attempt >= std::max(5, UpdateConflicts::attempts()))
                    throw DataError(why);
                UpdateConflicts::noteKeyClash();
                // The file is read again from its start, and written goes back to its value before
                // this file, so progress does not count the movie twice.
                if (!file.seek(0))
                    throw DataError(file.errorString());
                written = writtenBefore;
            }
          });
            m_results[i].flaId = newId;
            uncommitted.append(i);
            batchBytes += file.size();
        } catch (const DataError &e) {
            // blob is nonzero only while a blob is open. It is cancelled so that no half-written
            // movie stays attached to the transaction.
            if (blob) {
                ISC_STATUS_ARRAY ignored{};
                isc_cancel_blob(ignored, &blob);
            }
            fail(i, e.message());
            continue;
        }
        // The batch is committed once it reaches the game count or the byte total set in the
        // options.
        if (uncommitted.size() >= m_options.gamesPerTransaction || batchBytes >= m_options.batchBytes)
            commit();
    }
    // Commits what the loop left in the open batch.
    commit();
    free(in);
    free(out);
    try {
        // The detach is bounded like any server call. If it throws, reset runs again outside the
        // bound.
        ServerCall::guarded(m_host, m_port, unsigned(at->db), [&] { at.reset(); });
    } catch (const DataError &) {
        at.reset(); // its connection is gone: the detach does not wait
    }
    emit finished();
}
