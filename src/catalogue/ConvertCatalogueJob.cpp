#include "ConvertCatalogueJob.h"

#include "CatalogueFile.h"
#include "ClientAttachment.h"
#include "DataError.h"
#include "EngineFileName.h"
#include "FbStatus.h"
#include "FileTools.h"
#include "ods/OdsReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include <ibase.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The largest segment the client library takes in one call.
constexpr qint64 kSegment = 65535;
constexpr qint64 kChunk = 1024 * 1024;
// Pages the engine caches for the conversion: blobs are written once and read
// once, so a large cache only costs memory (16 KB pages: 4 MB).
constexpr int kCachePages = 256;
// Each commit waits for the disk (forced writes): commit every so many games or bytes.
constexpr int kGamesPerTransaction = 200;
constexpr qint64 kBytesPerTransaction = 64 * 1024 * 1024;
// The name column's width in a new catalogue; longer old names are refused by name.
constexpr int kNameCapacity = 32765;

QString statusText(const ISC_STATUS *status)
{
    const QString text = fbStatusText(status);
    return text.isEmpty() ? QStringLiteral("the engine refused the new catalogue") : text;
}

QString describe(const ods::OdsError &e)
{
    return e.flaId ? QStringLiteral("game %1: %2").arg(*e.flaId).arg(e.message) : e.message;
}

bool exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool sameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat sa {}, sb {};
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes what was written (a file's bytes, or a directory's entries) durable.
bool syncPath(const QByteArray &path, bool directory)
{
    const int fd = ::open(path.constData(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A copy of the file, durable before it is given its name; for file systems
// without hard links. Fails when to exists.
bool copyFile(const QByteArray &from, const QByteArray &to, QString *why)
{
    const QByteArray part = to + ".part";
    ::unlink(part.constData());
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(kChunk);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            ok = w > 0;
            done += w;
        }
    }
    ok = ok && ::fsync(out) == 0;
    const int error = errno;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (ok && !exists(to) && ::rename(part.constData(), to.constData()) == 0)
        return true;
    *why = errnoText(error);
    ::unlink(part.constData());
    return false;
}

QByteArray originalCandidate(const QByteArray &old, int n)
{
    return old + ".orig" + (n > 1 ? "." + QByteArray::number(n) : QByteArray());
}

// Gives the old file a second name, NAME.orig (.orig.2 ... when taken by
// another file). One a killed run made for this very file is taken again.
QByteArray keepOriginal(const QByteArray &old, QString *why)
{
    for (int n = 1; n < 1000; ++n) {
        const QByteArray candidate = originalCandidate(old, n);
        if (::link(old.constData(), candidate.constData()) == 0)
            return candidate;
        if (errno == EEXIST) {
            if (sameFile(old, candidate))
                return candidate;
            continue;
        }
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) {
            *why = errnoText(errno);
            return {};
        }
        if (exists(candidate))
            continue;
        return copyFile(old, candidate, why) ? candidate : QByteArray();
    }
    *why = QStringLiteral("every name up to .orig.999 is taken");
    return {};
}

// Renames from onto to unless to exists.
bool renameNoReplace(const QByteArray &from, const QByteArray &to, QString *why)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *why = errnoText(errno);
        return false;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST || exists(to)) {
        *why = errnoText(EEXIST);
        return false;
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    *why = errnoText(errno);
    return false;
}

// The conversion's attachment: snapshot transactions, and every refusal of
// the engine thrown.
class Attachment : public ClientAttachment
{
public:
    Attachment(const QString &database, const QString &user, const QString &password)
        : ClientAttachment(database, user, password, kCachePages)
    {
        if (!isAttached())
            throw DataError(refusal());
    }

    void begin(bool readOnly = false)
    {
        if (tr)
            return;
        static const char write[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
        static const char read[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_wait};
        if (isc_start_transaction(status, &tr, 1, &db, short(sizeof write), readOnly ? read : write))
            throw DataError(statusText(status));
    }
    void commit()
    {
        if (tr && isc_commit_transaction(status, &tr))
            throw DataError(statusText(status));
        tr = 0;
    }
    void prepare(const char *sql, XSQLDA *out)
    {
        if (isc_dsql_allocate_statement(status, &db, &stmt)
            || isc_dsql_prepare(status, &tr, &stmt, 0, sql, SQL_DIALECT_V6, out))
            throw DataError(statusText(status));
    }
    void detach()
    {
        if (!ClientAttachment::detach())
            throw DataError(statusText(status));
    }
};

struct Digest
{
    bool null = true;
    qint64 length = 0;
    quint32 crc = 0;
    friend bool operator==(const Digest &, const Digest &) = default;
};

struct Written
{
    std::optional<QByteArray> name;
    std::optional<std::int32_t> points;
    Digest tumb, swf;
};

struct XsqldaDeleter
{
    void operator()(XSQLDA *p) const { std::free(p); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaDeleter>;
Xsqlda makeXsqlda(int n)
{
    Xsqlda d(static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n))));
    d->version = SQLDA_VERSION1;
    d->sqln = d->sqld = short(n);
    return d;
}

// Points a column or parameter at data, NULL-able through ind.
void bind(XSQLVAR &v, short type, int length, void *data, short *ind)
{
    v.sqltype = short(type + 1);
    v.sqllen = short(length);
    v.sqlsubtype = 0;
    v.sqlscale = 0;
    v.sqldata = static_cast<char *>(data);
    v.sqlind = ind;
}

// Removes the temporary file on every way out that does not rename it.
struct TemporaryFile
{
    QByteArray path;
    bool keep = false;
    ~TemporaryFile()
    {
        if (!keep && !path.isEmpty())
            ::unlink(path.constData());
    }
};

class Cancelled
{
};

// Gives the checked temporary file the catalogue's name. In place, the old
// file takes its second name first: until the rename it is still the
// catalogue; after it, the original is kept. Returns the kept original's name
// (in place) or nothing.
QByteArray takeTheName(TemporaryFile &temporary, const QByteArray &destination, bool inPlace)
{
    const QByteArray directory = directoryOf(destination);
    const QString name = QFile::decodeName(destination);
    QString why;
    if (!inPlace) {
        if (!renameNoReplace(temporary.path, destination, &why))
            throw DataError(QStringLiteral("the new catalogue could not take the name %1: %2").arg(name, why));
        temporary.keep = true;
        return {};
    }
    const QByteArray kept = keepOriginal(destination, &why);
    if (kept.isEmpty())
        throw DataError(QStringLiteral("the original could not be kept beside the catalogue: %1").arg(why));
    if (!syncPath(directory, true))
        throw DataError(QStringLiteral("the original could not be kept beside the catalogue: %1").arg(errnoText(errno)));
    if (::rename(temporary.path.constData(), destination.constData()) != 0)
        throw DataError(QStringLiteral("the new catalogue could not take the name %1: %2").arg(name, errnoText(errno)));
    temporary.keep = true;
    return kept;
}

// The number of rows of FLASH and the length of their blobs, read by a reader
// of its own which opens each blob only to learn its length. A row that
// cannot be read counts for nothing here: the copy reports it.
std::pair<int, qint64> countGames(const QString &file, const std::atomic<bool> &cancel)
{
    int games = 0;
    qint64 bytes = 0;
    ods::OdsError error;
    const std::unique_ptr<ods::OdsDatabase> db = ods::OdsDatabase::open(file, &error);
    if (!db || !db->openFlash(&error))
        return {0, 0};
    ods::FlashRow row;
    for (ods::OdsDatabase::Step step;
         (step = db->nextFlashRow(&row, &error)) != ods::OdsDatabase::Step::End && step != ods::OdsDatabase::Step::Failed;) {
        if (cancel)
            throw Cancelled();
        if (step != ods::OdsDatabase::Step::Row)
            continue;
        ++games;
        for (const ods::BlobRef &ref : {row.tumb, row.swf}) {
            if (ref.isNull())
                continue;
            if (const auto blob = db->openBlob(ref, &error))
                bytes += blob->size();
        }
    }
    return {games, bytes};
}

// Reads the new catalogue back through the engine, on an attachment of its
// own (what the next program to open the file will see), and compares every
// row with what was written. Throws DataError on the first difference.
void checkReadBack(const QString &file, const QString &user, const QString &password,
                   const QHash<std::int32_t, Written> &written, const std::atomic<bool> &cancel,
                   const std::function<void(int checked, qint64 bytes, int flaId)> &progress)
{
    Attachment at(file, user, password);
    at.begin(true);
    Xsqlda out = makeXsqlda(5);
    at.prepare("SELECT FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF FROM FLASH", out.get());
    std::int32_t id = 0, points = 0;
    ISC_QUAD blobIds[2]{};
    short idInd = 0, nameInd = 0, pointsInd = 0, blobInd[2]{};
    std::vector<char> name(sizeof(short) + kNameCapacity);
    bind(out->sqlvar[0], SQL_LONG, 4, &id, &idInd);
    bind(out->sqlvar[1], SQL_VARYING, kNameCapacity, name.data(), &nameInd);
    bind(out->sqlvar[2], SQL_LONG, 4, &points, &pointsInd);
    bind(out->sqlvar[3], SQL_BLOB, sizeof(ISC_QUAD), &blobIds[0], &blobInd[0]);
    bind(out->sqlvar[4], SQL_BLOB, sizeof(ISC_QUAD), &blobIds[1], &blobInd[1]);
    if (isc_dsql_execute(at.status, &at.tr, &at.stmt, SQL_DIALECT_V6, nullptr))
        throw DataError(statusText(at.status));
    QByteArray chunk(kSegment, Qt::Uninitialized);
    int checked = 0;
    qint64 bytes = 0;
    for (;;) {
        if (cancel)
            throw Cancelled();
        const ISC_STATUS fetched = isc_dsql_fetch(at.status, &at.stmt, SQL_DIALECT_V6, out.get());
        if (fetched == 100)
            break;
        if (fetched)
            throw DataError(statusText(at.status));
        const auto it = written.constFind(id);
        if (it == written.constEnd())
            throw DataError(QStringLiteral("the new catalogue holds game %1, which was not written").arg(id));
        short length = 0;
        std::memcpy(&length, name.data(), sizeof length);
        const std::optional<QByteArray> readName =
            nameInd ? std::nullopt : std::optional(QByteArray(name.data() + sizeof length, length));
        const std::optional<std::int32_t> readPoints = pointsInd ? std::nullopt : std::optional(points);
        if (readName != it->name || readPoints != it->points)
            throw DataError(QStringLiteral("game %1 reads back differently from what was written").arg(id));
        for (int b = 0; b < 2; ++b) {
            Digest digest;
            if (!blobInd[b]) {
                digest.null = false;
                digest.crc = quint32(crc32(0, nullptr, 0));
                isc_blob_handle blob = 0;
                if (isc_open_blob2(at.status, &at.db, &at.tr, &blob, &blobIds[b], 0, nullptr))
                    throw DataError(statusText(at.status));
                for (;;) {
                    unsigned short got = 0;
                    const ISC_STATUS r =
                        isc_get_segment(at.status, &blob, &got, static_cast<unsigned short>(chunk.size()), chunk.data());
                    if (r && r != isc_segment) {
                        if (r == isc_segstr_eof)
                            break;
                        ISC_STATUS_ARRAY ignored{};
                        isc_close_blob(ignored, &blob);
                        throw DataError(statusText(at.status));
                    }
                    digest.crc = quint32(crc32(digest.crc, reinterpret_cast<const Bytef *>(chunk.constData()), got));
                    digest.length += got;
                }
                isc_close_blob(at.status, &blob);
                bytes += digest.length;
            }
            if (digest != (b == 0 ? it->tumb : it->swf))
                throw DataError(QStringLiteral("game %1: the %2 reads back differently from what was written")
                                    .arg(id)
                                    .arg(b == 0 ? QStringLiteral("thumbnail") : QStringLiteral("movie")));
        }
        ++checked;
        progress(checked, bytes, id);
    }
    if (checked != written.size())
        throw DataError(QStringLiteral("the new catalogue holds %1 games of the %2 written").arg(checked).arg(written.size()));
    at.detach();
}

// Throws unless the file at sourceName is a catalogue of an older engine (or,
// with acceptCurrent, of ours).
void checkIsConvertible(const QString &sourceName, bool acceptCurrent)
{
    const ods::Probe probe = ods::probeFile(sourceName);
    switch (probe.kind) {
    case ods::FileKind::NotFirebird:
    case ods::FileKind::Unsupported:
        throw DataError(probe.message.isEmpty() ? QStringLiteral("not a catalogue") : probe.message);
    case ods::FileKind::Current:
        if (!acceptCurrent)
            throw DataError(QStringLiteral("already in the current format (on-disk structure %1.%2); nothing to convert")
                                .arg(probe.header.odsMajor)
                                .arg(probe.header.odsMinor));
        break;
    case ods::FileKind::Old:
        break;
    }
}

// Opens the old file's FLASH for reading; notCarried gets what else it holds.
std::unique_ptr<ods::OdsDatabase> openSource(const QString &sourceName, QStringList *notCarried)
{
    ods::OdsError odsError;
    std::unique_ptr<ods::OdsDatabase> source = ods::OdsDatabase::open(sourceName, &odsError);
    if (!source || !source->openFlash(&odsError))
        throw DataError(describe(odsError));
    if (const auto tables = source->userTables(&odsError)) {
        for (const QString &table : *tables) {
            if (table.trimmed() != QLatin1String("FLASH"))
                *notCarried << QStringLiteral("table %1").arg(table.trimmed());
        }
    }
    static const QStringList kColumns = {QStringLiteral("FLA_ID"), QStringLiteral("FLA_NAME"),
                                         QStringLiteral("FLA_POINTS"), QStringLiteral("FLA_TUMB"),
                                         QStringLiteral("FLA_SWF")};
    if (const auto columns = source->columns(QStringLiteral("FLASH"), &odsError)) {
        for (const QString &column : *columns) {
            if (!kColumns.contains(column.trimmed()))
                *notCarried << QStringLiteral("column FLASH.%1").arg(column.trimmed());
        }
    }
    return source;
}

// A temporary file a killed run left is this file's own, unless another
// process is converting it now (the engine holds it locked).
void claimTemporary(TemporaryFile &temporary, const QString &oldName)
{
    if (!exists(temporary.path))
        return;
    if (FileTools::isLockedByAnotherHolder(temporary.path)) {
        temporary.keep = true;
        throw DataError(QStringLiteral("another process is converting %1 now").arg(oldName));
    }
    ::unlink(temporary.path.constData());
}

// Copies the rows of the old FLASH into the new catalogue, blobs streamed in
// large segments, committing every so many games or bytes. A game that
// cannot be copied goes to lose, which throws unless the conversion salvages.
class GameCopy
{
public:
    using Progress = std::function<void(int games, int totalGames, qint64 bytes, qint64 totalBytes, int flaId)>;
    using Lose = std::function<void(std::optional<int> flaId, const QString &why)>;

    GameCopy(ods::OdsDatabase &source, const QString &database, const QString &user, const QString &password,
             std::pair<int, qint64> totals, const std::atomic<bool> &cancel, Progress progress, Lose lose)
        : m_source(source), m_at(database, user, password), m_totalGames(totals.first), m_totalBytes(totals.second),
          m_cancel(cancel), m_progress(std::move(progress)), m_lose(std::move(lose))
    {
        m_at.begin();
        bind(m_in->sqlvar[0], SQL_LONG, 4, &m_id, &m_notNull);
        bind(m_in->sqlvar[1], SQL_VARYING, kNameCapacity, m_name.data(), &m_nameInd);
        bind(m_in->sqlvar[2], SQL_LONG, 4, &m_points, &m_pointsInd);
        bind(m_in->sqlvar[3], SQL_BLOB, sizeof(ISC_QUAD), &m_tumbId, &m_tumbInd);
        bind(m_in->sqlvar[4], SQL_BLOB, sizeof(ISC_QUAD), &m_swfId, &m_swfInd);
        m_at.prepare("INSERT INTO FLASH (FLA_ID, FLA_NAME, FLA_POINTS, FLA_TUMB, FLA_SWF) VALUES (?, ?, ?, ?, ?)",
                     nullptr);
    }

    // Every row, then the last commit; what was written of each game.
    QHash<std::int32_t, Written> run()
    {
        ods::FlashRow row;
        ods::OdsError error;
        for (bool more = true; more;) {
            if (m_cancel)
                throw Cancelled();
            switch (m_source.nextFlashRow(&row, &error)) {
            case ods::OdsDatabase::Step::End:
                more = false;
                continue;
            case ods::OdsDatabase::Step::Failed:
                m_lose(error.flaId, error.flaId ? error.message
                                                : QStringLiteral("the rest of the table cannot be read: %1")
                                                      .arg(error.message));
                more = false;
                continue;
            case ods::OdsDatabase::Step::BadRow:
                m_lose(error.flaId, error.message);
                continue;
            case ods::OdsDatabase::Step::Row:
                break;
            }
            copyRow(row);
        }
        m_at.commit();
        m_at.detach();
        return m_written;
    }

    int games() const { return m_games; }
    qint64 bytes() const { return m_bytes; }

private:
    void copyRow(const ods::FlashRow &row)
    {
        if (m_written.contains(row.flaId))
            return m_lose(row.flaId, QStringLiteral("a second row with the same id"));
        if (row.name && row.name->size() > kNameCapacity)
            return m_lose(row.flaId, QStringLiteral("its name is longer than %1 bytes").arg(kNameCapacity));
        showProgress(m_games + 1, row.flaId);
        Written w{row.name, row.points, {}, {}};
        QString why;
        const std::optional<Digest> tumb = copyBlob(row.tumb, &m_tumbId, &m_tumbInd, row.flaId, &why);
        const std::optional<Digest> swf = tumb ? copyBlob(row.swf, &m_swfId, &m_swfInd, row.flaId, &why) : std::nullopt;
        if (!tumb || !swf)
            return m_lose(row.flaId, why);
        w.tumb = *tumb;
        w.swf = *swf;
        if (!insert(row))
            // The engine refused the row itself (the name too long for the column, say).
            return m_lose(row.flaId, statusText(m_at.status));
        m_written.insert(row.flaId, w);
        ++m_games;
        ++m_inTransaction;
        showProgress(m_games, row.flaId);
        if (m_inTransaction >= kGamesPerTransaction || m_transactionBytes >= kBytesPerTransaction) {
            m_at.commit();
            m_at.begin();
            m_inTransaction = 0;
            m_transactionBytes = 0;
        }
    }

    // Streams one blob of the old file into a new blob; nullopt when the old
    // one cannot be read (why says so).
    std::optional<Digest> copyBlob(const ods::BlobRef &ref, ISC_QUAD *blobId, short *ind, int flaId, QString *why)
    {
        Digest digest;
        if (ref.isNull()) {
            *ind = -1;
            return digest;
        }
        *ind = 0;
        digest.null = false;
        digest.crc = quint32(crc32(0, nullptr, 0));
        ods::OdsError e;
        const std::unique_ptr<ods::BlobStream> stream = m_source.openBlob(ref, &e);
        if (!stream) {
            *why = e.message;
            return std::nullopt;
        }
        isc_blob_handle blob = 0;
        if (isc_create_blob2(m_at.status, &m_at.db, &m_at.tr, &blob, blobId, 0, nullptr))
            throw DataError(statusText(m_at.status));
        for (;;) {
            if (m_cancel) {
                ISC_STATUS_ARRAY ignored{};
                isc_cancel_blob(ignored, &blob);
                throw Cancelled();
            }
            const std::int64_t n = stream->read(m_chunk.data(), m_chunk.size());
            if (n < 0) {
                ISC_STATUS_ARRAY ignored{};
                isc_cancel_blob(ignored, &blob);
                *why = stream->error().message;
                return std::nullopt;
            }
            if (n == 0)
                break;
            for (std::int64_t done = 0; done < n;) {
                const auto part = static_cast<unsigned short>(std::min<std::int64_t>(n - done, kSegment));
                if (isc_put_segment(m_at.status, &blob, part, m_chunk.constData() + done))
                    throw DataError(statusText(m_at.status));
                done += part;
            }
            digest.crc = quint32(crc32(digest.crc, reinterpret_cast<const Bytef *>(m_chunk.constData()), uInt(n)));
            digest.length += n;
            m_bytes += n;
            m_transactionBytes += n;
            showProgress(m_games + 1, flaId);
        }
        if (isc_close_blob(m_at.status, &blob))
            throw DataError(statusText(m_at.status));
        return digest;
    }

    // Inserts the row with the blobs copied for it; false when the engine refuses.
    bool insert(const ods::FlashRow &row)
    {
        m_id = row.flaId;
        m_nameInd = row.name ? 0 : -1;
        if (row.name) {
            const short length = short(row.name->size());
            std::memcpy(m_name.data(), &length, sizeof length);
            std::memcpy(m_name.data() + sizeof length, row.name->constData(), size_t(length));
        }
        m_pointsInd = row.points ? 0 : -1;
        m_points = row.points.value_or(0);
        return !isc_dsql_execute(m_at.status, &m_at.tr, &m_at.stmt, SQL_DIALECT_V6, m_in.get());
    }

    // The totals counted beforehand may fall short of what is copied.
    void showProgress(int gamesAtLeast, int flaId)
    {
        m_progress(m_games, std::max(m_totalGames, gamesAtLeast), m_bytes, std::max(m_totalBytes, m_bytes), flaId);
    }

    ods::OdsDatabase &m_source;
    Attachment m_at;
    const int m_totalGames;
    const qint64 m_totalBytes;
    const std::atomic<bool> &m_cancel;
    const Progress m_progress;
    const Lose m_lose;

    // The insert's parameters.
    Xsqlda m_in = makeXsqlda(5);
    std::int32_t m_id = 0, m_points = 0;
    ISC_QUAD m_tumbId{}, m_swfId{};
    short m_notNull = 0, m_nameInd = 0, m_pointsInd = 0, m_tumbInd = 0, m_swfInd = 0;
    std::vector<char> m_name = std::vector<char>(sizeof(short) + kNameCapacity);

    QByteArray m_chunk{kChunk, Qt::Uninitialized};
    QHash<std::int32_t, Written> m_written;
    int m_games = 0, m_inTransaction = 0;
    qint64 m_bytes = 0, m_transactionBytes = 0;
};

// The new catalogue, readable by whoever could read the old one, on the disk
// with its name in the directory.
void makeDurable(const QByteArray &temporary, const QByteArray &old, const QByteArray &directory)
{
    struct stat oldStat {};
    if (::stat(old.constData(), &oldStat) == 0)
        ::chmod(temporary.constData(), oldStat.st_mode & 07777);
    if (!syncPath(temporary, false) || !syncPath(directory, true))
        throw DataError(QStringLiteral("the new catalogue could not be written to the disk: %1").arg(errnoText(errno)));
}

} // namespace

ConvertCatalogueJob::ConvertCatalogueJob(const QByteArray &oldPath, const QByteArray &newPath, const QString &user,
                                         const QString &password, Options options, QObject *parent)
    : QObject(parent), m_old(oldPath), m_new(newPath), m_user(user), m_password(password), m_options(options)
{
    qRegisterMetaType<ConvertCatalogueJob::Stage>();
    qRegisterMetaType<ConvertCatalogueJob::LostGame>();
}

ConvertCatalogueJob::~ConvertCatalogueJob()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

QByteArray ConvertCatalogueJob::temporaryPath(const QByteArray &destination)
{
    const qsizetype slash = destination.lastIndexOf('/');
    // Hashed, so that the engine can attach it whatever bytes the catalogue's name holds.
    return directoryOf(destination) + "/.jumbletop-"
           + QCryptographicHash::hash(destination.mid(slash + 1), QCryptographicHash::Sha1).toHex().left(16)
           + ".converting";
}

bool ConvertCatalogueJob::canWriteIn(const QByteArray &directory)
{
    // The permission bits count even for root, as for a read-only catalogue.
    struct stat st {};
    return ::stat(directory.constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(directory.constData(), W_OK) == 0;
}

QByteArray ConvertCatalogueJob::keptOriginalPath(const QByteArray &oldPath)
{
    for (int n = 1; n < 1000; ++n) {
        const QByteArray candidate = originalCandidate(oldPath, n);
        if (!exists(candidate) || sameFile(oldPath, candidate))
            return candidate;
    }
    return originalCandidate(oldPath, 1000);
}

void ConvertCatalogueJob::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("convert-catalogue"));
    m_thread->start();
}

void ConvertCatalogueJob::run()
{
    m_result = Result();
    try {
        convert();
        m_result.ok = true;
    } catch (const DataError &e) {
        m_result.error = e.message();
    } catch (const Cancelled &) {
        m_result.cancelled = true;
        m_result.error = QStringLiteral("cancelled");
    } catch (const std::bad_alloc &) {
        // Unwound like any failure: the temporary file goes, the old one stays.
        m_result.error = QStringLiteral("not enough memory to convert it");
    }
    emit finished();
}

void ConvertCatalogueJob::convert()
{
    const bool inPlace = m_new.isEmpty() || m_new == m_old || sameFile(m_new, m_old);
    const QByteArray destination = inPlace ? m_old : m_new;
    const QString oldName = QFile::decodeName(m_old);

    emit stageChanged(Stage::Reading);
    if (!FileTools::isFile(m_old))
        throw DataError(QStringLiteral("%1: no such file").arg(oldName));
    // The reader takes a name as text: one that is not valid UTF-8 (the
    // Windows program's) is read through a second name of the same file.
    const EngineFileName readable(m_old);
    const QString sourceName = readable.path();
    checkIsConvertible(sourceName, m_options.acceptCurrent);
    if (!inPlace && exists(m_new))
        throw DataError(QStringLiteral("%1 already exists; not replaced").arg(QFile::decodeName(m_new)));
    const QByteArray directory = directoryOf(destination);
    if (!canWriteIn(directory))
        throw DataError(QStringLiteral("the folder %1 cannot be written").arg(QFile::decodeName(directory)));
    const std::unique_ptr<ods::OdsDatabase> source = openSource(sourceName, &m_result.notCarried);
    // The totals, for the progress: a first pass over the rows.
    const std::pair<int, qint64> totals = countGames(sourceName, m_cancel);

    TemporaryFile temporary{temporaryPath(destination)};
    claimTemporary(temporary, oldName);
    emit stageChanged(Stage::Copying);
    const QString temporaryName = QFile::decodeName(temporary.path);
    CatalogueFile::create(temporaryName, m_user, m_password);
    QHash<std::int32_t, Written> written;
    {
        GameCopy copy(
            *source, temporaryName, m_user, m_password, totals, m_cancel,
            [this](int games, int totalGames, qint64 bytes, qint64 totalBytes, int flaId) {
                emit progress(games, totalGames, bytes, totalBytes, flaId);
            },
            [this](std::optional<int> flaId, const QString &why) {
                if (!m_options.salvage)
                    throw DataError(flaId ? QStringLiteral("game %1: %2").arg(*flaId).arg(why) : why);
                const LostGame lost{flaId, why};
                m_result.lostGames.append(lost);
                emit gameLost(lost);
            });
        written = copy.run();
        m_result.games = copy.games();
        m_result.bytes = copy.bytes();
    }

    emit stageChanged(Stage::Checking);
    checkReadBack(temporaryName, m_user, m_password, written, m_cancel, [&](int checked, qint64 bytes, int flaId) {
        emit progress(checked, m_result.games, bytes, m_result.bytes, flaId);
    });
    makeDurable(temporary.path, m_old, directory);
    if (m_cancel)
        throw Cancelled();

    // The point of no return: from here on, cancelling changes nothing.
    emit stageChanged(Stage::Replacing);
    m_result.keptOriginal = takeTheName(temporary, inPlace ? m_old : m_new, inPlace);
    syncPath(directory, true);
    m_result.converted = destination;
    emit stageChanged(Stage::Done);
}
