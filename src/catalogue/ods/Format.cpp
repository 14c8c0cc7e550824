#include "Format.h"

#include "PageFile.h"

#include <algorithm>
#include <cstring>

namespace ods {

namespace {

// On disk a descriptor is type (1), scale (1), length (2), sub-type (2),
// flags (2), offset (4): twelve bytes, as the 32-bit engines also kept
// their in-memory descriptors that ODS 10 stored as they were.
constexpr int DescriptorSize = 12;

FieldDesc descriptorAt(const unsigned char *p)
{
    FieldDesc d;
    d.type = p[0];
    d.length = get16(p + 2);
    d.offset = get32(p + 8);
    return d;
}

// The engine aligns a field on its own length, at most on maxAlignment
// (8 from ODS 11 on; in ODS 10 the platform's, 4 or 8); text is not aligned
// and VARCHAR is aligned on its length word.
int alignment(int type, int length, int maxAlignment)
{
    switch (type) {
    case TypeText:
    case TypeCString: return 1;
    case TypeVarying: return 2;
    default: return std::max(1, std::min(length, maxAlignment));
    }
}

// Lays fields out as the engine does for a relation of fieldCount fields:
// null flags first, rounded up to whole 32-bit words, then each field at its
// type's alignment. Only the leading fields need to be given.
Format layout(int fieldCount, int maxAlignment, const QList<std::pair<int, int>> &fields)
{
    Format f;
    int offset = ((fieldCount + 32) & ~31) >> 3;
    for (const auto &[type, length] : fields) {
        const int a = alignment(type, length, maxAlignment);
        offset = (offset + a - 1) / a * a;
        f.fields.append(FieldDesc{type, length, offset});
        offset += length;
    }
    return f;
}

} // namespace

namespace {

// A record never exceeds 64 KB.
constexpr std::int64_t MaxRecordLength = 65535;

// Fields lie one after another in field-id order, none beyond a record's
// size, each as wide as its type; sets the record's length.
bool plausible(Format &f)
{
    std::int64_t end = 0;
    for (const FieldDesc &d : f.fields) {
        if (d.type == 0)
            continue;
        const int width = typeWidth(d.type);
        if (d.offset <= 0 || d.length <= 0 || d.offset < end || d.offset + d.length > MaxRecordLength)
            return false;
        if ((width != 0 && d.length != width) || (d.type == TypeVarying && d.length < 2))
            return false;
        end = d.offset + d.length;
    }
    f.recordLength = end;
    return true;
}

} // namespace

std::optional<Format> parseFormat(const QByteArray &descriptor, int odsMajor)
{
    const auto *p = reinterpret_cast<const unsigned char *>(descriptor.constData());
    const qsizetype size = descriptor.size();
    if (odsMajor >= 12) {
        // ODS 12 counts its descriptors first and stores default values after them.
        if (size < 2)
            return std::nullopt;
        const int count = get16(p);
        if (2 + qsizetype(count) * DescriptorSize > size)
            return std::nullopt;
        Format f;
        for (int i = 0; i < count; ++i)
            f.fields.append(descriptorAt(p + 2 + i * DescriptorSize));
        if (!plausible(f))
            return std::nullopt;
        return f;
    }
    // ODS 11 stores twelve-byte descriptors. ODS 10 stored the engine's own
    // descriptors as they were in memory: twelve bytes on 32-bit builds,
    // sixteen (with an eight-byte offset) on 64-bit ones.
    for (const int entry : {DescriptorSize, 16}) {
        if (size % entry != 0 || (entry == 16 && odsMajor >= 11))
            continue;
        Format f;
        bool highBitsClear = true;
        for (qsizetype at = 0; at < size; at += entry) {
            f.fields.append(descriptorAt(p + at));
            if (entry == 16 && get32(p + at + 12) != 0)
                highBitsClear = false;
        }
        if (highBitsClear && plausible(f))
            return f;
    }
    return std::nullopt;
}

int typeWidth(int type)
{
    switch (type) {
    case TypeShort: return 2;
    case TypeLong: return 4;
    case TypeQuad:
    case TypeBlob:
    case TypeInt64: return 8;
    default: return 0;
    }
}

bool RecordValues::fieldFits(int id) const
{
    if (!m_format.has(id))
        return false;
    const FieldDesc &d = m_format.fields[id];
    // The read takes the type's width whatever the stored length says.
    const std::int64_t length = std::max<std::int64_t>(d.length, typeWidth(d.type));
    return d.offset >= 0 && length >= 0 && d.offset + length <= std::int64_t(m_data.size());
}

bool RecordValues::isNull(int id) const
{
    if (!fieldFits(id))
        return true;
    const int byte = id / 8;
    if (byte >= m_data.size())
        return true;
    return (static_cast<unsigned char>(m_data[byte]) >> (id % 8)) & 1;
}

std::optional<std::int64_t> RecordValues::integer(int id) const
{
    if (isNull(id))
        return std::nullopt;
    const FieldDesc &d = m_format.fields[id];
    const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData()) + d.offset;
    switch (d.type) {
    case TypeShort: return std::int16_t(get16(p));
    case TypeLong: return std::int32_t(get32(p));
    case TypeInt64: return get64(p);
    default: return std::nullopt;
    }
}

std::optional<QByteArray> RecordValues::text(int id) const
{
    if (isNull(id))
        return std::nullopt;
    const FieldDesc &d = m_format.fields[id];
    const char *p = m_data.constData() + d.offset;
    switch (d.type) {
    case TypeText: return QByteArray(p, qsizetype(d.length));
    case TypeCString: return QByteArray(p, qsizetype(strnlen(p, std::size_t(d.length))));
    case TypeVarying: {
        if (d.length < 2)
            return std::nullopt;
        const int length = get16(reinterpret_cast<const unsigned char *>(p));
        if (length > d.length - 2)
            return std::nullopt;
        return QByteArray(p + 2, length);
    }
    default: return std::nullopt;
    }
}

std::optional<RecordValues::BlobId> RecordValues::blob(int id) const
{
    if (isNull(id))
        return std::nullopt;
    const FieldDesc &d = m_format.fields[id];
    if (d.type != TypeBlob || d.length < 8)
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData()) + d.offset;
    BlobId b;
    b.relation = get16(p);
    b.record = get32(p + 4) | (std::uint64_t(p[3]) << 32);
    if (b.relation == 0 && b.record == 0)
        return std::nullopt;
    return b;
}

SystemFormats systemFormats(int odsMajor, int odsMinorOriginal, int maxAlignment)
{
    // Until 11.2 the engine laid VARCHAR columns of system relations out two
    // bytes shorter than their declared size.
    const bool shortVarying = odsMajor < 11 || (odsMajor == 11 && odsMinorOriginal < 2);
    const int name = 31;
    const int blob = 8;
    const int editString = shortVarying ? 127 : 129;
    SystemFormats s;
    s.pages = layout(4, maxAlignment, {{TypeLong, 4}, {TypeShort, 2}, {TypeLong, 4}, {TypeShort, 2}});
    s.relations = layout(odsMajor >= 12 ? 17 : 16, maxAlignment,
                         {{TypeBlob, blob}, {TypeBlob, blob}, {TypeBlob, blob}, {TypeShort, 2}, {TypeShort, 2},
                          {TypeShort, 2}, {TypeShort, 2}, {TypeShort, 2}, {TypeText, name}});
    s.relationFields = layout(odsMajor >= 12 ? 21 : 19, maxAlignment,
                              {{TypeText, name}, {TypeText, name}, {TypeText, name}, {TypeText, name}, {TypeText, name},
                               {TypeVarying, editString}, {TypeShort, 2}, {TypeBlob, blob}, {TypeShort, 2}, {TypeShort, 2}});
    s.formats = layout(3, maxAlignment, {{TypeShort, 2}, {TypeShort, 2}, {TypeBlob, blob}});
    return s;
}

} // namespace ods
