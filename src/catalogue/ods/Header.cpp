#include "Header.h"

#include "PageFile.h"

namespace ods {

namespace {

constexpr std::uint16_t FirebirdFlag = 0x8000;
// Enough for every field of the header page of ODS 10 to 12.
constexpr std::size_t HeaderBytes = 1024;

bool knownVersion(int major, int minor, bool firebirdFlag)
{
    switch (major) {
    case 10:
        // Firebird 1.x (and InterBase 6, whose structure is the same) did not set the flag.
        return minor >= 0 && minor <= 1;
    case 11:
        // InterBase 7 also wrote ODS 11, without the flag and in another layout.
        return firebirdFlag && minor >= 0 && minor <= 2;
    case 12:
        // 12.1 was never released; InterBase 2007 wrote ODS 12 without the flag.
        return firebirdFlag && (minor == 0 || minor == 2);
    default:
        return false;
    }
}

} // namespace

bool readHeader(PageFile &file, HeaderDetails *header, FileKind *kind, QString *message)
{
    unsigned char p[HeaderBytes] = {};
    if (file.fileSize() < HeaderBytes || !file.readAt(0, p, HeaderBytes)) {
        *kind = FileKind::NotFirebird;
        *message = QStringLiteral("The file is not a Firebird database: it is too short to hold a header page");
        return false;
    }
    const int pageSize = get16(p + 16);
    const bool pageSizeValid = pageSize >= 1024 && pageSize <= 16384 && (pageSize & (pageSize - 1)) == 0;
    if (p[0] != PageHeader || !pageSizeValid) {
        *kind = FileKind::NotFirebird;
        *message = QStringLiteral("The file is not a Firebird database: it has no Firebird header page");
        return false;
    }

    const std::uint16_t version = get16(p + 18);
    const bool firebirdFlag = (version & FirebirdFlag) != 0;
    const int major = version & ~FirebirdFlag;
    // ODS 12 moved the minor version two bytes further, after the platform bytes.
    const int minor = major >= 12 ? get16(p + 64) : get16(p + 62);

    HeaderDetails &h = *header;
    h.info.pageSize = pageSize;
    h.info.odsMajor = major;
    h.info.odsMinor = minor;
    h.info.pageCount = file.fileSize() / std::uint64_t(pageSize);
    h.pagesPointerPage = get32(p + 20);
    h.nextHeaderPage = get32(p + 24);
    h.flags = get16(p + 42);
    h.minorOriginal = major >= 12 ? minor : get16(p + 64);
    std::uint64_t oit = get32(p + 28);
    std::uint64_t oat = get32(p + 32);
    std::uint64_t next = get32(p + 36);
    if (major >= 12) {
        // 48-bit transaction numbers: the high words sit after the crypt plugin's name.
        next |= std::uint64_t(get16(p + 124)) << 32;
        oit |= std::uint64_t(get16(p + 126)) << 32;
        oat |= std::uint64_t(get16(p + 128)) << 32;
        h.encrypted = (h.flags & 0x40) != 0;
    }
    h.info.oldestInteresting = oit;
    h.info.oldestActive = oat;
    h.info.nextTransaction = next;

    if (!knownVersion(major, minor, firebirdFlag)) {
        *kind = FileKind::Unsupported;
        *message = firebirdFlag || major <= 10
            ? QStringLiteral("The file has on-disk structure %1.%2, which this program does not know").arg(major).arg(minor)
            : QStringLiteral("The file has on-disk structure %1.%2 without Firebird's mark (an InterBase database?), which this program does not know")
                  .arg(major).arg(minor);
        return true;
    }
    *kind = major >= 12 ? FileKind::Current : FileKind::Old;
    file.setPageSize(pageSize);
    return true;
}

Probe probeFile(const QString &path)
{
    Probe probe;
    PageFile file;
    OdsError error;
    if (!file.open(path, &error)) {
        probe.kind = FileKind::NotFirebird;
        probe.message = error.message;
        return probe;
    }
    HeaderDetails details;
    if (readHeader(file, &details, &probe.kind, &probe.message))
        probe.header = details.info;
    return probe;
}

} // namespace ods
