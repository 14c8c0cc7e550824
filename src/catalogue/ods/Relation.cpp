/*
 * Walks a relation's rows in storage order. PointerPages maps pointer-page sequence numbers to
 * page numbers and fills gaps lazily by following each page's next link. RelationCursor::next
 * steps through each pointer page's data pages and each data page's slots, handing out primary
 * records with a record number taken from their position. The cursor keeps its place between calls
 * in its members (sequence, slot in the pointer page, line on the data page). It also remembers
 * every pointer and data page it has visited, so a loop or a duplicate in a damaged file ends in
 * an error instead of repeated rows.
 */
#include "Relation.h"

namespace ods {

namespace {
// Callers may pass a null error; the message is then dropped.
void setError(OdsError *error, const QString &message)
{
    if (error)
        error->message = message;
}
} // namespace

bool readPointerPage(PageFile &file, std::uint32_t number, PointerPage *out, OdsError *error)
{
    const unsigned char *page = file.page(number, PagePointer, error);
    if (!page)
        return false;
    out->sequence = get32(page + 16);
    out->next = get32(page + 20);
    const int count = get16(page + 24);
    out->relation = get16(page + 26);
    // The data page numbers start at byte 32, 4 bytes each. A 4096-byte page holds at most 1016 of
    // them, so 1017 is rejected before any entry beyond the page is read.
    if (32 + 4 * count > file.pageSize()) {
        setError(error, QStringLiteral("Pointer page %1 claims more data pages than it can hold: the file is damaged").arg(number));
        return false;
    }
    out->dataPages.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out->dataPages[std::size_t(i)] = get32(page + 32 + 4 * i);
    return true;
}

// Takes the nearest known sequence at or below the one asked for. When that is not the one asked
// for, it reads that pointer page, records its next link under sequence + 1, and looks again.
// Example: with known {0:200, 3:900}, asking for 2 reads page 200 and stores 1, then reads that
// page and stores 2, then returns the entry for 2.
std::uint32_t PointerPages::page(PageFile &file, std::uint32_t sequence, OdsError *error)
{
    // Fill gaps from the next-page links; the file's page count bounds the walk.
    std::uint64_t steps = 0;
    for (;;) {
        auto known = m_pages.upper_bound(sequence);
        // No entry at or below the sequence leaves nothing to start the walk from.
        if (known == m_pages.begin())
            return 0;
        --known;
        if (known->first == sequence && known->second != 0)
            return known->second;
        // An entry of 0 names no page, so there is no link to follow from it.
        if (known->second == 0)
            return 0;
        PointerPage previous;
        if (!readPointerPage(file, known->second, &previous, error))
            return 0;
        // The chain ends here: the sequence is past the last pointer page, and 0 is returned
        // without error.
        if (previous.next == 0)
            return 0;
        m_pages[known->first + 1] = previous.next;
        // Bounds the pages read in one call by the file's page count.
        if (++steps > file.pageCount()) {
            setError(error, QStringLiteral("The pointer pages of relation %1 form a loop: the file is damaged").arg(m_relation));
            return 0;
        }
    }
}

std::uint32_t PointerPages::nextKnown(std::uint32_t sequence) const
{
    // upper_bound returns only keys strictly greater, so the given sequence itself is never
    // returned. Any key in the map counts, including ones filled in from next links.
    const auto it = m_pages.upper_bound(sequence);
    return it == m_pages.end() ? 0 : it->first;
}

RelationCursor::RelationCursor(PageFile &file, RecordReader &records, PointerPages pages, int dataPagesPerPointerPage)
    : m_file(file), m_records(records), m_pages(std::move(pages)), m_perPointerPage(dataPagesPerPointerPage)
{
}

// Resumes from the state left by the previous call. It loads the pointer page for m_sequence when
// none is held, then the data page at m_slot, then returns the next slot on that page that holds a
// primary record. Every return leaves the members set so that the next call goes on after what was
// just returned or reported.
RelationCursor::Next RelationCursor::next(RecordPosition *position, RecordSlot *slot, OdsError *error)
{
    for (;;) {
        if (m_end)
            return Next::End;
        if (!m_havePointer) {
            // The message is cleared so that a message present after page() can only come from
            // this lookup. That separates a failed read from the plain end of the chain.
            if (error)
                error->message.clear();
            const std::uint32_t number = m_pages.page(m_file, m_sequence, error);
            if (number == 0) {
                if (error && !error->message.isEmpty()) {
                    m_end = true;
                    return Next::Failed;
                }
                m_end = true;
                return Next::End;
            }
            // A page seen before means the chain has come back on itself. The size check stops a
            // walk through more distinct pages than the file holds.
            if (!m_pointerPagesSeen.insert(number).second || m_pointerPagesSeen.size() > m_file.pageCount()) {
                setError(error, QStringLiteral("The pointer pages of relation %1 form a loop at page %2: the file is damaged")
                                    .arg(m_pages.relationId()).arg(number));
                m_end = true;
                return Next::Failed;
            }
            bool readable = readPointerPage(m_file, number, &m_pointer, error);
            // A page whose own header names another relation, or another place in the chain, is
            // treated as unreadable.
            if (readable && (m_pointer.relation != m_pages.relationId() || m_pointer.sequence != m_sequence)) {
                setError(error, QStringLiteral("Pointer page %1 belongs to relation %2 (sequence %3), not to relation %4 (sequence %5): the file is damaged")
                                    .arg(number).arg(m_pointer.relation).arg(m_pointer.sequence)
                                    .arg(m_pages.relationId()).arg(m_sequence));
                readable = false;
            }
            if (!readable) {
                // Where RDB$PAGES names a later pointer page, the rows behind it can still be read.
                const std::uint32_t later = m_pages.nextKnown(m_sequence);
                if (later == 0) {
                    m_end = true;
                    return Next::Failed;
                }
                // The next call starts on that later sequence; the sequences in between are
                // skipped.
                m_sequence = later;
                return Next::BadPage;
            }
            m_havePointer = true;
            m_slot = 0;
            m_haveData = false;
        }
        // All data pages of this pointer page are done. The next sequence is resolved by page()
        // through this page's next link.
        if (m_slot >= m_pointer.dataPages.size()) {
            m_havePointer = false;
            ++m_sequence;
            continue;
        }
        const std::uint32_t dataPage = m_pointer.dataPages[m_slot];
        if (!m_haveData) {
            // A zero entry is an unused slot of the pointer page.
            if (dataPage == 0) {
                ++m_slot;
                continue;
            }
            if (!m_dataPagesSeen.insert(dataPage).second) {
                // Reading it again would hand out its rows twice.
                setError(error, QStringLiteral("Data page %1 is listed twice among the pages of relation %2: the file is damaged")
                                    .arg(dataPage).arg(m_pages.relationId()));
                ++m_slot;
                return Next::BadPage;
            }
            const unsigned char *page = m_file.page(dataPage, PageData, error);
            if (!page || get16(page + 20) != m_pages.relationId()) {
                if (page)
                    setError(error, QStringLiteral("Data page %1 belongs to relation %2, not to relation %3: the file is damaged")
                                        .arg(dataPage).arg(get16(page + 20)).arg(m_pages.relationId()));
                // Either way the slot is passed, so the next call goes on with the next data page.
                ++m_slot;
                return Next::BadPage;
            }
            m_lines = get16(page + 22);
            // Checked once for the page, so that its fault is reported once, not for every slot.
            if (m_lines > m_records.maxSlots()) {
                setError(error, QStringLiteral("Data page %1 claims more records than it can hold: the file is damaged").arg(dataPage));
                ++m_slot;
                return Next::BadPage;
            }
            m_line = 0;
            m_haveData = true;
        }
        while (m_line < m_lines) {
            // m_line advances before the slot is read, so a BadPage return here resumes with the
            // following line.
            const int line = m_line++;
            OdsError slotError;
            // Each slot gets its own error, so an empty slot (false with no message) can be told
            // apart from a damaged one.
            if (!m_records.slot(dataPage, std::uint16_t(line), slot, &slotError)) {
                if (slotError.message.isEmpty())
                    continue; // an empty slot
                if (error)
                    *error = slotError;
                return Next::BadPage;
            }
            // Older versions, fragments and blobs are reached only through their primary record
            // and are not rows of their own.
            if (slot->header.flags & (RecordChain | RecordFragment | RecordBlob))
                continue;
            position->page = dataPage;
            position->line = std::uint16_t(line);
            position->recordNumber = (std::uint64_t(m_sequence) * std::uint64_t(m_perPointerPage) + m_slot)
                    * std::uint64_t(m_records.maxRecordsPerPage()) + std::uint64_t(line);
            return Next::Record;
        }
        // Past the last line, move to the next data page of the same pointer page.
        m_haveData = false;
        ++m_slot;
    }
}

// Advances this cursor's own position: records already handed out by next are not counted, and the
// cursor is at its end afterwards. BadPage is passed over, while End and Failed both return the
// count so far.
std::uint64_t RelationCursor::countRecords()
{
    std::uint64_t count = 0;
    RecordPosition position;
    RecordSlot slot;
    for (;;) {
        OdsError error;
        const Next n = next(&position, &slot, &error);
        if (n == Next::Record)
            ++count;
        else if (n != Next::BadPage)
            return count;
    }
}

} // namespace ods
