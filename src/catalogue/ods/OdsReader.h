#pragma once

// Reads catalogues written by older Firebird engines (on-disk structure 10.x
// and 11.x, and 12.x for comparison with the engine we ship) straight from the
// file, read-only, without an engine. Only what a catalogue needs is read: the
// header and transaction inventory, the system tables that locate FLASH and its
// record formats, FLASH's rows as a reader seeing only committed transactions
// sees them, and their blobs, streamed.
//
// Every failure is a value (OdsError), never an exception; nothing here writes
// to or locks the file.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace ods {

struct OdsError
{
    QString message;                  // names the problem (and the page, where there is one)
    std::optional<std::int32_t> flaId; // the game concerned, where known
};

// What the header page says, read without looking further.
struct HeaderInfo
{
    int pageSize = 0;         // 1024 .. 16384
    int odsMajor = 0;         // 10, 11, 12
    int odsMinor = 0;
    std::uint64_t pageCount = 0; // file size / page size
    std::uint64_t nextTransaction = 0;
    std::uint64_t oldestInteresting = 0;
    std::uint64_t oldestActive = 0;
};

enum class FileKind {
    NotFirebird,  // no Firebird header page (or too short to hold one)
    Current,      // ODS 12: the engine opens it
    Old,          // ODS 10.0 .. 11.2: this reader reads it
    Unsupported,  // a Firebird file of an ODS neither knows
};

struct Probe
{
    FileKind kind = FileKind::NotFirebird;
    HeaderInfo header; // valid unless kind == NotFirebird
    QString message;   // why, for NotFirebird and Unsupported
};

// Reads the header page only: cheap enough for every catalogue the program lists.
Probe probeFile(const QString &path);

// A blob's bytes, read page by page; never holds the whole blob.
class BlobStream
{
public:
    virtual ~BlobStream() = default;
    virtual std::int64_t size() const = 0; // total length in bytes
    // Up to maxBytes into buffer; 0 at the end; -1 on failure (see error()).
    virtual std::int64_t read(char *buffer, std::int64_t maxBytes) = 0;
    virtual OdsError error() const = 0;
};

// Where a blob lives; opaque to callers. isNull() for a NULL blob column.
struct BlobRef
{
    std::uint32_t relationId = 0;
    std::uint64_t recordNumber = 0;
    bool null = true;
    bool isNull() const { return null; }
    // For messages: the game and column the blob belongs to, where known.
    std::optional<std::int32_t> flaId;
    QString column;
};

struct FlashRow
{
    std::int32_t flaId = 0;
    std::optional<QByteArray> name;   // FLA_NAME's stored bytes; nullopt for NULL
    std::optional<std::int32_t> points; // FLA_POINTS; nullopt for NULL
    BlobRef tumb;                       // FLA_TUMB
    BlobRef swf;                        // FLA_SWF
};

class OdsDatabase
{
public:
    // Opens the file read-only and checks its header (and, for ODS 12, nothing
    // more than the reader needs). nullptr with *error set on failure.
    static std::unique_ptr<OdsDatabase> open(const QString &path, OdsError *error);
    virtual ~OdsDatabase() = default;

    virtual HeaderInfo header() const = 0;
    // User tables (RDB$SYSTEM_FLAG 0), by name, in the file's order.
    virtual std::optional<QStringList> userTables(OdsError *error) = 0;
    // Column names of a table, in field position order.
    virtual std::optional<QStringList> columns(const QString &table, OdsError *error) = 0;

    // Prepares reading FLASH: fails when the table or one of FLA_ID, FLA_NAME,
    // FLA_POINTS, FLA_TUMB, FLA_SWF is missing.
    virtual bool openFlash(OdsError *error) = 0;

    enum class Step { Row, BadRow, End, Failed };
    // The next visible row of FLASH, in storage order. BadRow: one record could
    // not be read (error says why, with the game's id where known); reading can
    // go on (salvage). Failed: the table cannot be read further.
    virtual Step nextFlashRow(FlashRow *row, OdsError *error) = 0;
    // Approximate number of FLASH records, for progress; may count back versions.
    virtual std::uint64_t flashRecordEstimate() = 0;

    // The stream reads through this database: it must not outlive it.
    virtual std::unique_ptr<BlobStream> openBlob(const BlobRef &blob, OdsError *error) = 0;
};

} // namespace ods
