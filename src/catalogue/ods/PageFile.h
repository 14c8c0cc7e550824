#pragma once

// The file as a sequence of pages, read with pread into a small cache. Every
// read is checked against the file's length, so a truncated file is reported
// as such instead of being read past its end.

#include "OdsReader.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ods {

inline std::uint16_t get16(const unsigned char *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}
inline std::int64_t get64(const unsigned char *p)
{
    return std::int64_t(std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32));
}

// Firebird's page types, as stored in the first byte of every page.
enum PageType : unsigned char {
    PageHeader = 1,
    PageInventory = 2,
    PageTransactions = 3,
    PagePointer = 4,
    PageData = 5,
    PageIndexRoot = 6,
    PageIndex = 7,
    PageBlob = 8,
    PageGenerators = 9,
};

QString pageTypeName(int type);

class PageFile final
{
public:
    PageFile() = default;
    ~PageFile();
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;

    bool open(const QString &path, OdsError *error);
    void setPageSize(int pageSize);
    int pageSize() const { return m_pageSize; }
    std::uint64_t fileSize() const { return m_fileSize; }
    std::uint64_t pageCount() const { return m_pageSize ? m_fileSize / std::uint64_t(m_pageSize) : 0; }

    // Raw bytes at an offset; false when the file is shorter.
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length) const;

    // A page of the expected type (0: any). The pointer stays valid until the
    // next call to page().
    const unsigned char *page(std::uint32_t number, int expectedType, OdsError *error);

private:
    struct Slot
    {
        std::uint32_t number = 0;
        std::uint64_t lastUse = 0;
        bool valid = false;
        std::vector<unsigned char> bytes;
    };

    int m_fd = -1;
    QString m_path;
    int m_pageSize = 0;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_clock = 0;
    std::vector<Slot> m_cache;
};

} // namespace ods
