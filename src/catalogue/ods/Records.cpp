/*
 * Turns the records of data pages into the row a reader seeing only committed transactions would
 * see. slot() reads one record's header and body from a data page, versionData() decompresses it
 * and appends each fragment in its chain, and visible() walks from the primary version through
 * back versions until one written by a committed transaction is found, rebuilding delta-stored
 * versions with applyDifferences(). Transactions decides commit state from cached copies of
 * transaction inventory pages. A Claims set shared through one walk records every page and line
 * reached, so loops or records sharing a fragment are reported instead of followed forever.
 */
#include "Records.h"

#include <unordered_set>

namespace ods {

namespace {

// Data page: sequence at 16, relation at 20, slot count at 22, slots from 24.
constexpr int DataPageCount = 22;
constexpr int DataPageSlots = 24;
// Offsets as slot() reads them: transaction at 0, back page at 4, back line at 8, flags at 10,
// format at 12.
constexpr int RecordHeaderSize = 13;       // transaction, back page and line, flags, format
// The transaction's high word is read at offset 14.
constexpr int LongRecordHeaderSize = 16;   // ODS 12: plus the transaction's high word
// The next fragment's page is at 16 and its line at 20.
constexpr int FragmentedHeaderSize = 22;   // plus the next fragment's page and line
// A record never exceeds 64 KB; differences are far shorter.
constexpr qsizetype MaxRecordLength = 65536;

// A null error pointer makes reporting a no-op.
void setError(OdsError *error, const QString &message)
{
    if (error)
        error->message = message;
}

} // namespace

// A positive control byte n copies the next n bytes as they are; a negative one repeats the
// following byte -n times, so 03 'a' 'b' 'c' FE 'x' gives "abcxx". The limit applies to the whole
// of out, including what earlier fragments appended, and on false out may hold a partial result.
bool decompress(const char *in, qsizetype length, QByteArray *out, qsizetype limit)
{
    const char *p = in;
    const char *const end = in + length;
    while (p < end) {
        const int control = static_cast<signed char>(*p++);
        if (control < 0) {
            if (p >= end || out->size() - control > limit)
                return false;
            out->append(qsizetype(-control), *p++);
        } else {
            if (end - p < control || out->size() + control > limit)
                return false;
            out->append(p, control);
            p += control;
        }
    }
    return true;
}

bool applyDifferences(QByteArray *record, const QByteArray &differences)
{
    // Each control byte either copies the next n bytes of the difference stream
    // or keeps n bytes of the newer version; the older version is as long as
    // the runs reach, at most a record's upper bound, as for the engine. Bytes
    // kept beyond the newer version's end are zero. The buffer grows only as
    // far as the runs reach, so a long chain of small differences costs what
    // the differences hold, not a record's upper bound each.
    QByteArray *const older = record;
    // Position in the older version being rebuilt, which is also how far the newer version has
    // been consumed.
    qsizetype at = 0;
    const char *p = differences.constData();
    const char *const end = p + differences.size();
    while (p < end && at < MaxRecordLength) {
        const int control = static_cast<signed char>(*p++);
        // Control -4 keeps 4 bytes of the newer version in place; control 3 copies the 3 bytes
        // that follow.
        const qsizetype run = control > 0 ? control : -qsizetype(control);
        if (at + run > MaxRecordLength)
            return false;
        if (at + run > older->size())
            older->resize(at + run, '\0');
        if (control > 0) {
            if (end - p < control)
                return false;
            std::memcpy(older->data() + at, p, std::size_t(control));
            p += control;
        }
        at += run;
    }
    // Difference bytes left over after the upper bound was reached make the stream malformed.
    if (p < end)
        return false;
    // With a newer version of 10 bytes and differences -4, 2 'a' 'b', the result is its first 4
    // bytes then "ab", 6 bytes in all; the newer version's tail beyond the runs is cut off.
    older->truncate(at);
    return true;
}

// Transactions below committedBelow count as committed without reading any inventory page; newest
// is the highest number a record may carry.
void Transactions::init(std::uint64_t committedBelow, std::uint64_t newest, int transactionsPerPage)
{
    m_committedBelow = committedBelow;
    m_newest = newest;
    m_perPage = transactionsPerPage;
}

bool Transactions::state(PageFile &file, std::uint64_t transaction, TransactionState *state, OdsError *error)
{
    // Transaction 0 is the engine's own, which writes the system tables.
    if (transaction == 0 || transaction < m_committedBelow) {
        *state = TransactionState::Committed;
        return true;
    }
    if (transaction > m_newest) {
        setError(error, QStringLiteral("A record was written by transaction %1, after the last one the header names (%2): the file is damaged")
                            .arg(transaction).arg(m_newest));
        return false;
    }
    // With 16000 transactions per page, transaction 17234 falls on inventory page 1 at index 1234.
    const std::uint64_t sequence = transaction / std::uint64_t(m_perPage);
    if (sequence >= m_pages.size() || m_pages[sequence] == 0) {
        setError(error, QStringLiteral("The transaction inventory does not cover transaction %1: the file is damaged").arg(transaction));
        return false;
    }
    // Pages are kept as copies because a pointer from page() lasts only until the next page() call
    // and the cache may evict that page.
    if (m_loaded.size() <= sequence)
        m_loaded.resize(sequence + 1);
    QByteArray &copy = m_loaded[sequence];
    if (copy.isEmpty()) {
        const unsigned char *page = file.page(m_pages[sequence], PageTransactions, error);
        if (!page)
            return false;
        copy = QByteArray(reinterpret_cast<const char *>(page), file.pageSize());
    }
    const std::uint64_t index = transaction % std::uint64_t(m_perPage);
    // Four states per byte, two bits each, after a 20-byte page header: index 1234 is byte 20 +
    // 308 = 328, bits 4 and 5.
    const auto byte = static_cast<unsigned char>(copy.at(qsizetype(20 + index / 4)));
    *state = TransactionState((byte >> ((index % 4) * 2)) & 3);
    return true;
}

// For 4096-byte pages: (4096 - 28) / 17 = 239.
int RecordReader::maxRecordsPerPage() const
{
    // As the engine numbers records: a slot and the smallest header per record.
    return (m_file.pageSize() - 28) / (4 + RecordHeaderSize);
}

// For 4096-byte pages: (4096 - 24) / 4 = 1018 slot entries at most.
int RecordReader::maxSlots() const
{
    return (m_file.pageSize() - DataPageSlots) / 4;
}

bool RecordReader::slot(std::uint32_t pageNumber, std::uint16_t line, RecordSlot *slot, OdsError *error)
{
    const unsigned char *page = m_file.page(pageNumber, PageData, error);
    if (!page)
        return false;
    const int count = get16(page + DataPageCount);
    const int pageSize = m_file.pageSize();
    if (count > maxSlots()) {
        setError(error, QStringLiteral("Data page %1 claims more records than it can hold: the file is damaged").arg(pageNumber));
        return false;
    }
    // A line past the count, or an empty slot below, fails with an empty message, so callers can
    // tell a missing record from a damaged one and write their own text.
    if (line >= count) {
        setError(error, {});
        return false;
    }
    const int offset = get16(page + DataPageSlots + 4 * line);
    const int length = get16(page + DataPageSlots + 4 * line + 2);
    if (offset == 0 || length == 0) {
        setError(error, {});
        return false;
    }
    // A record must begin after the slot array and end inside the page.
    if (offset + length > pageSize || length < RecordHeaderSize || offset < DataPageSlots + 4 * count) {
        setError(error, QStringLiteral("Record %1 of data page %2 lies outside its page: the file is damaged").arg(line).arg(pageNumber));
        return false;
    }
    const unsigned char *r = page + offset;
    RecordHeader &h = slot->header;
    h = RecordHeader{};
    h.flags = get16(r + 10);
    int headerSize = RecordHeaderSize;
    // A fragment's header carries no transaction, back pointer or format, so those fields stay
    // zero.
    if (!(h.flags & RecordFragment)) {
        h.transaction = get32(r);
        h.backPage = get32(r + 4);
        h.backLine = get16(r + 8);
        h.format = r[12];
    }
    if (h.flags & RecordIncomplete) {
        if (length < FragmentedHeaderSize) {
            setError(error, QStringLiteral("Record %1 of data page %2 is too short for its header: the file is damaged").arg(line).arg(pageNumber));
            return false;
        }
        h.nextPage = get32(r + 16);
        h.nextLine = get16(r + 20);
        headerSize = FragmentedHeaderSize;
    } else if (m_odsMajor >= 12 && (h.flags & RecordLongTransaction)) {
        if (length < LongRecordHeaderSize) {
            setError(error, QStringLiteral("Record %1 of data page %2 is too short for its header: the file is damaged").arg(line).arg(pageNumber));
            return false;
        }
        headerSize = LongRecordHeaderSize;
    }
    // Read only now that the length is known to hold it.
    if (m_odsMajor >= 12 && (h.flags & RecordLongTransaction) && !(h.flags & RecordFragment))
        h.transaction |= std::uint64_t(get16(r + 14)) << 32;
    if (h.flags & RecordBlob)
        headerSize = 0; // a blob's header has its own layout, read by the blob reader
    // The body is copied because the page's bytes may be evicted by the next page() call.
    slot->body = QByteArray(reinterpret_cast<const char *>(r + headerSize), length - headerSize);
    return true;
}

bool RecordReader::claim(Claims &claims, std::uint32_t page, std::uint16_t line, OdsError *error)
{
    if (claims.insert((std::uint64_t(page) << 16) | line).second)
        return true;
    setError(error, QStringLiteral("Record %1 of data page %2 is reached twice, as part of a loop or of two records: the file is damaged")
                        .arg(line).arg(page));
    return false;
}

bool RecordReader::versionData(const RecordSlot &first, QByteArray *data, Claims &claims, OdsError *error)
{
    data->clear();
    // Every fragment is decompressed into this same buffer, so the whole record stays under
    // MaxRecordLength.
    if (!decompress(first.body.constData(), first.body.size(), data, MaxRecordLength)) {
        setError(error, QStringLiteral("A record's compressed data is malformed: the file is damaged"));
        return false;
    }
    std::uint32_t page = first.header.nextPage;
    std::uint16_t line = first.header.nextLine;
    bool more = (first.header.flags & RecordIncomplete) != 0;
    while (more) {
        // Claimed before reading, so a chain that leads back to a fragment already read stops
        // here.
        if (!claim(claims, page, line, error))
            return false;
        RecordSlot next;
        if (!slot(page, line, &next, error)) {
            if (error && error->message.isEmpty())
                setError(error, QStringLiteral("A fragment of a record is missing (page %1, record %2): the file is damaged").arg(page).arg(line));
            return false;
        }
        if (!(next.header.flags & RecordFragment)) {
            setError(error, QStringLiteral("Record %1 of page %2 should be a fragment but is not: the file is damaged").arg(line).arg(page));
            return false;
        }
        if (!decompress(next.body.constData(), next.body.size(), data, MaxRecordLength)) {
            setError(error, QStringLiteral("A record's compressed data is malformed (page %1, record %2): the file is damaged").arg(page).arg(line));
            return false;
        }
        more = (next.header.flags & RecordIncomplete) != 0;
        page = next.header.nextPage;
        line = next.header.nextLine;
    }
    return true;
}

RecordReader::Seen RecordReader::visible(const RecordSlot &primary, Transactions &transactions, Claims &claims,
                                         QByteArray *data, int *format, OdsError *error)
{
    RecordSlot current = primary;
    QByteArray currentData;
    bool haveData = false;
    for (;;) {
        TransactionState state = TransactionState::Active;
        // The Active default is only a placeholder; state() sets it whenever it returns true.
        if (!transactions.state(m_file, current.header.transaction, &state, error))
            return Seen::Failed;
        if (state == TransactionState::Committed) {
            if (current.header.flags & RecordDeleted)
                return Seen::Nothing;
            // When haveData is set, currentData already holds this version rebuilt from
            // differences; decompressing its own body would yield the stored differences instead.
            if (!haveData && !versionData(current, &currentData, claims, error))
                return Seen::Failed;
            *data = std::move(currentData);
            *format = current.header.format;
            return Seen::Row;
        }
        // Written by a transaction that did not commit: an older version, if
        // any, is what a committed reader sees.
        if (current.header.backPage == 0)
            return Seen::Nothing;
        const std::uint32_t backPage = current.header.backPage;
        const std::uint16_t backLine = current.header.backLine;
        if (!claim(claims, backPage, backLine, error))
            return Seen::Failed;
        RecordSlot older;
        if (!slot(backPage, backLine, &older, error)) {
            if (error && error->message.isEmpty())
                setError(error, QStringLiteral("An older version of a record is missing (page %1, record %2): the file is damaged")
                                    .arg(backPage).arg(backLine));
            return Seen::Failed;
        }
        // A back version must be a whole record, never a fragment or a blob.
        if (older.header.flags & (RecordFragment | RecordBlob)) {
            setError(error, QStringLiteral("An older version of a record points at a fragment or a blob (page %1, record %2): the file is damaged")
                                .arg(backPage).arg(backLine));
            return Seen::Failed;
        }
        if (current.header.flags & RecordDelta) {
            // The older version is stored as the changes against this one.
            if (!haveData && !versionData(current, &currentData, claims, error))
                return Seen::Failed;
            QByteArray differences;
            if (!versionData(older, &differences, claims, error))
                return Seen::Failed;
            if (!applyDifferences(&currentData, differences)) {
                setError(error, QStringLiteral("The differences of an older record version do not fit (page %1, record %2): the file is damaged")
                                    .arg(backPage).arg(backLine));
                return Seen::Failed;
            }
            haveData = true;
        } else {
            // A version that is not stored as differences is decompressed whole when it is
            // reached.
            haveData = false;
        }
        current = std::move(older);
    }
}

} // namespace ods
