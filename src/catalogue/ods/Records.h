#pragma once

// Records on data pages: the slot index of a data page, record headers,
// fragments, the run-length compression, and the chain of back versions that
// leads to the version a reader seeing only committed transactions sees.

#include "PageFile.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <unordered_set>

namespace ods {

enum RecordFlag : std::uint16_t {
    RecordDeleted = 1,
    RecordChain = 2,      // an older version, reached only through a newer one
    RecordFragment = 4,   // the continuation of a record too large for one page
    RecordIncomplete = 8, // continues in a fragment
    RecordBlob = 16,
    RecordDelta = 32,     // on a record: its back version holds only differences
    RecordStreamBlob = 32, // on a blob: stored without segment lengths
    RecordLongTransaction = 1024, // ODS 12: 48-bit transaction number
};

struct RecordHeader
{
    std::uint64_t transaction = 0;
    std::uint32_t backPage = 0;
    std::uint16_t backLine = 0;
    std::uint16_t flags = 0;
    int format = 0;
    std::uint32_t nextPage = 0; // fragments
    std::uint16_t nextLine = 0;
};

// A slot of a data page copied out of the cache: header fields and the
// (still compressed) bytes that follow the header.
struct RecordSlot
{
    RecordHeader header;
    QByteArray body;
};

// The slots a scan has already read as a fragment or an older version. Each
// belongs to one record only: one reached twice is a loop or is shared, and
// either way the work of a scan stays bounded by the records the file holds.
using Claims = std::unordered_set<std::uint64_t>;

// Expands the run-length compression, appending to out; false on a malformed
// stream or when out would grow beyond limit.
bool decompress(const char *in, qsizetype length, QByteArray *out, qsizetype limit);
// Turns the newer version into the older one it and the (decompressed)
// differences describe, in place; false when they do not fit.
bool applyDifferences(QByteArray *record, const QByteArray &differences);

// The state of a transaction as the transaction inventory records it.
enum class TransactionState { Active = 0, Limbo = 1, Dead = 2, Committed = 3 };

class Transactions final
{
public:
    // committedBelow: the oldest interesting transaction; everything older
    // committed. newest: the last transaction started; none after it wrote.
    void init(std::uint64_t committedBelow, std::uint64_t newest, int transactionsPerPage);
    void setPages(std::vector<std::uint32_t> tipPages) { m_pages = std::move(tipPages); }
    // The state of a transaction; false when its inventory page cannot be read.
    bool state(PageFile &file, std::uint64_t transaction, TransactionState *state, OdsError *error);

private:
    std::uint64_t m_committedBelow = 0;
    std::uint64_t m_newest = 0;
    int m_perPage = 0;
    std::vector<std::uint32_t> m_pages; // by sequence; 0 where unknown
    std::vector<QByteArray> m_loaded;   // copies of the pages read, by sequence
};

class RecordReader final
{
public:
    RecordReader(PageFile &file, int odsMajor) : m_file(file), m_odsMajor(odsMajor) {}

    int maxRecordsPerPage() const;
    // The most slots a data page's index can hold.
    int maxSlots() const;
    // Reads the slot; false with error set when the page or slot is unreadable,
    // false without error message when the slot is empty.
    bool slot(std::uint32_t page, std::uint16_t line, RecordSlot *slot, OdsError *error);
    // The full, decompressed data of one version, fragments joined; the
    // fragments are claimed.
    bool versionData(const RecordSlot &slot, QByteArray *data, Claims &claims, OdsError *error);

    enum class Seen { Row, Nothing, Failed };
    // Walks from the primary version at (page, line) to the newest committed
    // version. Row: data and format of that version. Nothing: no committed
    // version exists or the newest committed one is a deletion.
    // Older versions and fragments are claimed.
    Seen visible(const RecordSlot &primary, Transactions &transactions, Claims &claims, QByteArray *data, int *format,
                 OdsError *error);

private:
    bool claim(Claims &claims, std::uint32_t page, std::uint16_t line, OdsError *error);

    PageFile &m_file;
    int m_odsMajor;
};

} // namespace ods
