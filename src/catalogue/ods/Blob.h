#pragma once

// A blob's bytes streamed from its pages: level 0 keeps them in the blob's own
// record, level 1 lists its data pages there, level 2 lists pages that list
// them. Segmented blobs carry each segment's length before it; the stream
// hands out the bytes alone.

#include "Records.h"

#include <vector>

namespace ods {

class PageFile;

class BlobReader final : public BlobStream
{
public:
    // record: the blob's record (flags RecordBlob), body from the start of its header.
    // what: how messages name the blob ("the movie of game 12").
    BlobReader(PageFile &file, const RecordSlot &record, QString what);

    bool valid(OdsError *error) const;
    std::int64_t size() const override { return m_length; }
    std::int64_t read(char *buffer, std::int64_t maxBytes) override;
    OdsError error() const override { return m_error; }

    void setGame(std::optional<std::int32_t> flaId) { m_error.flaId = flaId; }
    // Whether the bytes lie on pages of their own, which name leadPage().
    bool hasPages() const { return m_level > 0; }
    std::uint32_t leadPage() const { return m_leadPage; }

private:
    bool fail(const QString &message);
    bool nextPiece();
    bool pageNumber(std::uint32_t sequence, std::uint32_t *number);
    bool loadRun(std::uint32_t sequence);

    PageFile &m_file;
    QString m_what;
    OdsError m_error;
    bool m_failed = false;

    int m_level = 0;
    bool m_segmented = true;
    std::int64_t m_length = 0;       // bytes of data, without segment lengths
    std::uint32_t m_maxSequence = 0; // last data page's sequence
    std::uint32_t m_leadPage = 0;    // first data page, named by each page list too
    QByteArray m_inline;             // level 0 data, or the page vector
    std::vector<std::uint32_t> m_vector;
    int m_pointersPerPage = 0;

    std::uint32_t m_sequence = 0; // next data page to read
    bool m_pagesDone = false;
    std::vector<char> m_run;      // consecutive pages read in one go
    int m_runPages = 0;
    int m_runIndex = 0;
    std::uint32_t m_runFirstSequence = 0;
    std::uint32_t m_runFirstPage = 0;

    // The piece being handed out: a page's data or the inline data.
    const char *m_piece = nullptr;
    int m_pieceLeft = 0;
    std::int64_t m_segmentLeft = 0;
    std::int64_t m_delivered = 0;

    // The current level 2 pointer page's entries.
    std::int64_t m_pointerIndex = -1;
    std::vector<std::uint32_t> m_pointerEntries;
};

} // namespace ods
