/*
 * Streams a blob's bytes out of the catalogue file. The constructor reads the blob record's header
 * and either points at the data kept inline (level 0) or loads the page vector (levels 1 and 2).
 * read() then pulls pieces through nextPiece, which takes each data page from a run of consecutive
 * pages that loadRun reads in one call; pageNumber resolves each sequence through the vector or a
 * level 2 page list. Every failed check records its message through fail, after which read returns
 * -1 from then on.
 */
#include "Blob.h"

#include "PageFile.h"

#include <algorithm>

namespace ods {

namespace {

// Blob header: lead page 0, last sequence 4, longest segment 8, flags 10,
// level 12, segment count 16, length 20, sub-type 24; data or pages from 28.
constexpr int BlobHeaderSize = 28;
// Blob page: lead page 16, sequence 20, length 24; data or page numbers from 28.
constexpr int BlobPageData = 28;
// Bit in a blob page's second byte that marks a page list rather than a data page.
constexpr unsigned char BlobPointerPage = 1;
// Pages read in one call when a blob's pages follow each other in the file.
constexpr int RunPages = 16;

} // namespace

BlobReader::BlobReader(PageFile &file, const RecordSlot &record, QString what)
    : m_file(file), m_what(std::move(what))
{
    const QByteArray &body = record.body;
    if (body.size() < BlobHeaderSize) {
        fail(QStringLiteral("%1 has a damaged header").arg(m_what));
        return;
    }
    const auto *h = reinterpret_cast<const unsigned char *>(body.constData());
    m_leadPage = get32(h);
    m_maxSequence = get32(h + 4);
    // With the stream flag set the blob is not segmented, so no segment lengths precede its bytes.
    m_segmented = !(get16(h + 10) & RecordStreamBlob);
    m_level = h[12];
    m_length = get32(h + 20);
    m_inline = body.mid(BlobHeaderSize);
    // Each page list entry is a 4-byte page number after the 28-byte page header; with 4096-byte
    // pages that is (4096 - 28) / 4 = 1017 entries.
    m_pointersPerPage = (file.pageSize() - BlobPageData) / 4;
    if (m_level == 0) {
        // Short inline data is refused here, before any byte is handed out.
        if (m_inline.size() < m_length) {
            fail(QStringLiteral("%1 is shorter (%2 bytes) than its header says (%3 bytes)").arg(m_what).arg(m_inline.size()).arg(m_length));
            return;
        }
        m_piece = m_inline.constData();
        m_pieceLeft = int(m_inline.size());
        // No pages follow, so once the inline piece is used up nextPiece reports the end.
        m_pagesDone = true;
    } else if (m_level == 1 || m_level == 2) {
        const int entries = int(m_inline.size() / 4);
        m_vector.resize(std::size_t(entries));
        for (int i = 0; i < entries; ++i)
            m_vector[std::size_t(i)] = get32(h + BlobHeaderSize + 4 * i);
        // Level 1 needs one vector entry per data page and level 2 one per page list; for example,
        // last sequence 2500 with 1017 entries per list needs 2500 / 1017 + 1 = 3 lists.
        const std::uint64_t needed = m_level == 1 ? std::uint64_t(m_maxSequence) + 1
                                                  : std::uint64_t(m_maxSequence) / std::uint64_t(m_pointersPerPage) + 1;
        // A blob cannot have more data pages than the file has pages.
        if (m_vector.size() < needed || m_maxSequence >= file.pageCount()) {
            fail(QStringLiteral("%1 lists fewer pages than it has: the file is damaged").arg(m_what));
            return;
        }
        // Room for one run of up to RunPages pages, allocated once for the reader's life.
        m_run.resize(std::size_t(RunPages) * std::size_t(file.pageSize()));
    } else {
        fail(QStringLiteral("%1 has an unknown level %2").arg(m_what).arg(m_level));
    }
}

bool BlobReader::valid(OdsError *error) const
{
    if (m_failed && error)
        *error = m_error;
    return !m_failed;
}

bool BlobReader::fail(const QString &message)
{
    m_failed = true;
    m_error.message = message;
    return false;
}

bool BlobReader::pageNumber(std::uint32_t sequence, std::uint32_t *number)
{
    // The constructor made sure the vector covers every sequence up to m_maxSequence, and callers
    // never ask beyond it.
    if (m_level == 1) {
        *number = m_vector[sequence];
        return true;
    }
    // Level 2: with 1017 entries per list, sequence 2100 lies in list 2100 / 1017 = 2, at entry
    // 2100 % 1017 = 66.
    const std::int64_t index = sequence / std::uint32_t(m_pointersPerPage);
    // Only one page list is cached, so sequences read in order load each list once.
    if (index != m_pointerIndex) {
        const std::uint32_t pointer = m_vector[std::size_t(index)];
        if (pointer == 0 || pointer >= m_file.pageCount())
            return fail(QStringLiteral("%1 is missing its page list %2 (page %3)").arg(m_what).arg(index).arg(pointer));
        OdsError error;
        const unsigned char *page = m_file.page(pointer, PageBlob, &error);
        if (!page)
            return fail(QStringLiteral("%1: %2").arg(m_what, error.message));
        // The engine leaves a page list's sequence unset; its lead page names the blob.
        if (!(page[1] & BlobPointerPage) || get32(page + 16) != m_leadPage)
            return fail(QStringLiteral("%1: page %2 is not its page list %3: the file is damaged").arg(m_what).arg(pointer).arg(index));
        // Entries past the list's stated length stay zero, so such a sequence comes back as page
        // 0, which loadRun refuses.
        const int count = std::min(int(get16(page + 24)) / 4, m_pointersPerPage);
        m_pointerEntries.assign(std::size_t(m_pointersPerPage), 0);
        for (int i = 0; i < count; ++i)
            m_pointerEntries[std::size_t(i)] = get32(page + BlobPageData + 4 * i);
        m_pointerIndex = index;
    }
    *number = m_pointerEntries[sequence % std::uint32_t(m_pointersPerPage)];
    return true;
}

bool BlobReader::loadRun(std::uint32_t sequence)
{
    // Pages written one after another usually lie one after another: read
    // as many as follow each other at once.
    std::uint32_t first = 0;
    if (!pageNumber(sequence, &first))
        return false;
    if (first == 0 || first >= m_file.pageCount())
        return fail(QStringLiteral("%1 is missing its page %2 of %3 (page number %4)")
                        .arg(m_what).arg(sequence + 1).arg(m_maxSequence + 1).arg(first));
    int count = 1;
    // The run grows while each following sequence lies on the very next page of the file; pages
    // 40, 41, 42, 50 give a run of three, read in one readAt.
    while (count < RunPages && sequence + std::uint32_t(count) <= m_maxSequence) {
        std::uint32_t following = 0;
        if (!pageNumber(sequence + std::uint32_t(count), &following))
            return false;
        if (following != first + std::uint32_t(count) || following >= m_file.pageCount())
            break;
        ++count;
    }
    const std::size_t bytes = std::size_t(count) * std::size_t(m_file.pageSize());
    if (!m_file.readAt(std::uint64_t(first) * std::uint64_t(m_file.pageSize()), m_run.data(), bytes))
        return fail(QStringLiteral("%1: cannot read page %2").arg(m_what).arg(first));
    m_runPages = count;
    m_runIndex = 0;
    m_runFirstSequence = sequence;
    m_runFirstPage = first;
    return true;
}

bool BlobReader::nextPiece()
{
    if (m_pagesDone || m_sequence > m_maxSequence) {
        m_pagesDone = true;
        return false;
    }
    if (m_runIndex >= m_runPages) {
        if (!loadRun(m_sequence))
            return false;
    }
    const auto *page = reinterpret_cast<const unsigned char *>(m_run.data())
            + std::size_t(m_runIndex) * std::size_t(m_file.pageSize());
    const std::uint32_t number = m_runFirstPage + std::uint32_t(m_runIndex);
    // The run was read raw, so each page's type and owner are checked here as it is used.
    if (page[0] != PageBlob)
        return fail(QStringLiteral("%1: page %2 should be a blob page but is a %3: the file is damaged")
                        .arg(m_what).arg(number).arg(pageTypeName(page[0])));
    // A page serves one place of one blob only: read once, whatever names it.
    if ((page[1] & BlobPointerPage) || get32(page + 16) != m_leadPage || get32(page + 20) != m_sequence)
        return fail(QStringLiteral("%1: page %2 is not its page %3: the file is damaged").arg(m_what).arg(number).arg(m_sequence + 1));
    const int length = get16(page + 24);
    // A longer length would hand out bytes beyond this page's data area.
    if (length > m_file.pageSize() - BlobPageData)
        return fail(QStringLiteral("%1: page %2 claims more bytes than it holds: the file is damaged").arg(m_what).arg(number));
    m_piece = reinterpret_cast<const char *>(page + BlobPageData);
    m_pieceLeft = length;
    ++m_runIndex;
    ++m_sequence;
    return true;
}

std::int64_t BlobReader::read(char *buffer, std::int64_t maxBytes)
{
    if (m_failed)
        return -1;
    // A zero-byte request reads nothing but still returns -1 after a failure; readWholeBlob uses
    // it as a check.
    if (maxBytes <= 0)
        return 0;
    std::int64_t produced = 0;
    while (produced < maxBytes) {
        if (m_pieceLeft == 0) {
            if (!nextPiece()) {
                if (m_failed)
                    return -1;
                break;
            }
            continue;
        }
        // Each segment starts with a 2-byte length, which is consumed here and never handed out.
        if (m_segmented && m_segmentLeft == 0) {
            // A segment's length never straddles two pages.
            if (m_pieceLeft < 2) {
                // Fewer than two bytes left at a segment boundary hold no length, so the rest of
                // the page is dropped.
                m_pieceLeft = 0;
                continue;
            }
            m_segmentLeft = get16(reinterpret_cast<const unsigned char *>(m_piece));
            m_piece += 2;
            m_pieceLeft -= 2;
            continue;
        }
        std::int64_t n = std::min<std::int64_t>(maxBytes - produced, m_pieceLeft);
        if (m_segmented)
            n = std::min(n, m_segmentLeft);
        // More bytes than the header's length means the pages and the header disagree.
        if (m_delivered + n > m_length) {
            fail(QStringLiteral("%1 holds more bytes than its header says (%2): the file is damaged").arg(m_what).arg(m_length));
            return -1;
        }
        std::memcpy(buffer + produced, m_piece, std::size_t(n));
        produced += n;
        m_delivered += n;
        m_piece += n;
        m_pieceLeft -= int(n);
        if (m_segmented)
            m_segmentLeft -= n;
    }
    // A read that produces nothing marks the end, and ending before m_length bytes counts as
    // damage.
    if (produced == 0 && m_delivered != m_length) {
        fail(QStringLiteral("%1 ends after %2 of its %3 bytes: the file is damaged").arg(m_what).arg(m_delivered).arg(m_length));
        return -1;
    }
    return produced;
}

} // namespace ods
