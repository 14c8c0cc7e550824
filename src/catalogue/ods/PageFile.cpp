/*
 * Holds a database file open read-only and hands out its pages through a small least-recently-used
 * cache, checking each page's type byte on the way. open() records the file's length,
 * setPageSize() must run before page() because it builds the cache slots at that size, and page()
 * reads misses through readAt(), which refuses any range past the recorded length.
 */
#include "PageFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ods {

namespace {
// Enough for a pointer page, a data page, a fragment's page, a blob's pointer
// pages and a handful of system pages to stay while a row is assembled.
constexpr std::size_t CacheSlots = 16;
}

QString pageTypeName(int type)
{
    switch (type) {
    case PageHeader: return QStringLiteral("header page");
    case PageInventory: return QStringLiteral("page inventory page");
    case PageTransactions: return QStringLiteral("transaction inventory page");
    case PagePointer: return QStringLiteral("pointer page");
    case PageData: return QStringLiteral("data page");
    case PageIndexRoot: return QStringLiteral("index root page");
    case PageIndex: return QStringLiteral("index page");
    case PageBlob: return QStringLiteral("blob page");
    case PageGenerators: return QStringLiteral("generator page");
    // A zero type byte is named as an unused page rather than an unknown type.
    case 0: return QStringLiteral("unused page");
    default: return QStringLiteral("page of unknown type %1").arg(type);
    }
}

PageFile::~PageFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PageFile::open(const QString &path, OdsError *error)
{
    m_path = path;
    // O_RDONLY and no flock: an old file is never changed or claimed by reading it.
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor from being inherited by any child process the program starts.
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        if (error)
            error->message = QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat st {};
    // Directories, devices and pipes are refused here, so the size taken from st_size below is a
    // real file length.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            error->message = QStringLiteral("%1 is not a regular file").arg(path);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_fileSize = std::uint64_t(st.st_size);
    return true;
}

void PageFile::setPageSize(int pageSize)
{
    m_pageSize = pageSize;
    // assign() replaces every slot with an invalid one, so pages cached under an earlier page size
    // are dropped, and each slot is then sized to exactly one page.
    m_cache.assign(CacheSlots, Slot{});
    for (Slot &s : m_cache)
        s.bytes.resize(std::size_t(pageSize));
}

bool PageFile::readAt(std::uint64_t offset, void *buffer, std::size_t length) const
{
    // The length is fixed at open(), so a range reaching past it fails here, before any read is
    // attempted.
    if (m_fd < 0 || offset + length > m_fileSize)
        return false;
    auto *out = static_cast<char *>(buffer);
    std::size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues from where it stopped; a
        // return of 0 means the file ended early and fails the read.
        const ssize_t n = ::pread(m_fd, out + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

const unsigned char *PageFile::page(std::uint32_t number, int expectedType, OdsError *error)
{
    Slot *hit = nullptr;
    // The scan takes an invalid slot if it meets one and otherwise the one with the smallest
    // lastUse; it stops at a hit, because no victim is needed then.
    Slot *victim = &m_cache.front();
    for (Slot &s : m_cache) {
        if (s.valid && s.number == number) {
            hit = &s;
            break;
        }
        if (!s.valid || (victim->valid && s.lastUse < victim->lastUse))
            victim = &s;
    }
    if (!hit) {
        // pageCount() rounds down, so a partial last page counts as missing.
        if (std::uint64_t(number) >= pageCount()) {
            if (error)
                error->message = QStringLiteral("The file ends before page %1 (it has %2 pages): it is truncated or damaged")
                                     .arg(number).arg(pageCount());
            return nullptr;
        }
        // The slot is marked invalid before reading, so a failed read leaves no stale bytes under
        // the old page number.
        victim->valid = false;
        if (!readAt(std::uint64_t(number) * std::uint64_t(m_pageSize), victim->bytes.data(), victim->bytes.size())) {
            if (error)
                error->message = QStringLiteral("Cannot read page %1 of the file").arg(number);
            return nullptr;
        }
        victim->number = number;
        victim->valid = true;
        hit = victim;
    }
    hit->lastUse = ++m_clock;
    const unsigned char *bytes = hit->bytes.data();
    // The type is checked even on a cache hit, because the same page may be requested with a
    // different expected type.
    if (expectedType != 0 && bytes[0] != expectedType) {
        if (error)
            error->message = QStringLiteral("Page %1 should be a %2 but is a %3: the file is damaged")
                                 .arg(number).arg(pageTypeName(expectedType), pageTypeName(bytes[0]));
        return nullptr;
    }
    return bytes;
}

} // namespace ods
