#pragma once

// Walks a relation's pointer pages and data pages in storage order, handing
// out each primary record (the newest version of a row) with its record number.

#include "Records.h"

#include <map>
#include <unordered_set>
#include <vector>

namespace ods {

struct RecordPosition
{
    std::uint32_t page = 0;
    std::uint16_t line = 0;
    std::uint64_t recordNumber = 0;
};

// Pointer page: sequence at 16, next at 20, slot count at 24, relation at 26,
// data page numbers from 32 (in ODS 10 to 12 alike).
struct PointerPage
{
    std::uint32_t sequence = 0;
    std::uint32_t next = 0;
    int relation = 0;
    std::vector<std::uint32_t> dataPages;
};
bool readPointerPage(PageFile &file, std::uint32_t number, PointerPage *out, OdsError *error);

// The pointer pages of a relation by sequence: those RDB$PAGES names, and
// where it names none, the next-page link of the one before.
class PointerPages final
{
public:
    // By sequence: a map, so that a sequence number from the file costs an
    // entry, not an array as long as the number.
    using Known = std::map<std::uint32_t, std::uint32_t>;
    PointerPages() = default;
    PointerPages(int relationId, Known known) : m_relation(relationId), m_pages(std::move(known)) {}
    int relationId() const { return m_relation; }
    // 0 without error past the last pointer page.
    std::uint32_t page(PageFile &file, std::uint32_t sequence, OdsError *error);
    // The first sequence after the given one that RDB$PAGES names; 0 for none.
    std::uint32_t nextKnown(std::uint32_t sequence) const;

private:
    int m_relation = 0;
    Known m_pages;
};

class RelationCursor final
{
public:
    RelationCursor(PageFile &file, RecordReader &records, PointerPages pages, int dataPagesPerPointerPage);

    enum class Next { Record, End, BadPage, Failed };
    // Record: a primary record. BadPage: a data page (or a pointer page that
    // RDB$PAGES names a successor of) could not be read (error says why, once
    // for the page); the walk goes on with the next one. Failed: the pointer
    // pages cannot be followed further.
    Next next(RecordPosition *position, RecordSlot *slot, OdsError *error);

    // Counts the primary records without reading their data.
    std::uint64_t countRecords();

private:
    PageFile &m_file;
    RecordReader &m_records;
    PointerPages m_pages;
    int m_perPointerPage;

    bool m_havePointer = false;
    bool m_end = false;
    std::uint32_t m_sequence = 0;
    PointerPage m_pointer;
    std::size_t m_slot = 0;
    bool m_haveData = false;
    int m_lines = 0;
    int m_line = 0;
    std::unordered_set<std::uint32_t> m_dataPagesSeen;
    std::unordered_set<std::uint32_t> m_pointerPagesSeen;
};

} // namespace ods
