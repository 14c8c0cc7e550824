#pragma once

// Record formats: where each field lies in a record of a given format. User
// relations keep theirs in RDB$FORMATS as an array of descriptors (whose
// layout changed between on-disk structures); the system relations' formats
// are fixed by the engine and computed here the way it computes them.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace ods {

enum DataType : int {
    TypeText = 1,
    TypeCString = 2,
    TypeVarying = 3,
    TypeShort = 8,
    TypeLong = 9,
    TypeQuad = 10,
    TypeBlob = 17,
    TypeInt64 = 19,
};

// Offsets and lengths come from the file: they are kept and compared in 64
// bits, so that no sum of them can wrap.
struct FieldDesc
{
    int type = 0;             // 0: the field does not exist in this format
    std::int64_t length = 0;  // bytes, a VARCHAR's two length bytes included
    std::int64_t offset = 0;
};

// The bytes a value of a fixed-width type takes; 0 for text, whose length is its own.
int typeWidth(int type);

struct Format
{
    QList<FieldDesc> fields; // by field id
    // What the engine takes as the record's length: where the last field ends.
    // A record of this format that decompresses to another length is damaged.
    std::int64_t recordLength = 0;
    bool has(int id) const { return id >= 0 && id < fields.size() && fields[id].type != 0 && fields[id].offset != 0; }
};

// Parses RDB$FORMATS.RDB$DESCRIPTOR of the given on-disk structure. Every
// field must lie inside a record's largest size, after the one before, and be
// as wide as its type; otherwise the descriptor is damaged (nullopt).
std::optional<Format> parseFormat(const QByteArray &descriptor, int odsMajor);
// A descriptor's largest plausible size: sixteen bytes for every field of a
// record of the largest size, each at least a byte long.
constexpr qsizetype MaxDescriptorSize = 16 * 65536;

// Field values of a record of a known format, bounds-checked against the record.
class RecordValues
{
public:
    RecordValues(const QByteArray &data, const Format &format) : m_data(data), m_format(format) {}
    bool isNull(int id) const;
    // nullopt when NULL, missing from the format, of another type, or out of range.
    std::optional<std::int64_t> integer(int id) const;
    std::optional<QByteArray> text(int id) const; // CHAR or VARCHAR, bytes as stored
    // The blob id's relation and record number; nullopt when NULL or unreadable.
    struct BlobId { std::uint32_t relation = 0; std::uint64_t record = 0; };
    std::optional<BlobId> blob(int id) const;
    bool fieldFits(int id) const;

private:
    const QByteArray &m_data;
    const Format &m_format;
};

// The fixed formats of the system relations this reader needs, for an ODS
// major version, the minor version the file was created with, and the
// largest alignment of the engine that wrote the file (8; 4 or 8 for ODS 10).
struct SystemFormats
{
    Format pages;          // RDB$PAGES
    Format relations;      // RDB$RELATIONS
    Format relationFields; // RDB$RELATION_FIELDS
    Format formats;        // RDB$FORMATS
};
SystemFormats systemFormats(int odsMajor, int odsMinorOriginal, int maxAlignment);

// Field ids (positions) within those system relations.
namespace sys {
enum Pages { PageNumber = 0, PageRelation = 1, PageSequence = 2, PageType = 3 };
enum Relations { ViewBlr = 0, RelationId = 3, SystemFlag = 4, RelationName = 8 };
enum RelationFields { FieldName = 0, FieldRelation = 1, FieldPosition = 6, FieldId = 9 };
enum Formats { FormatRelation = 0, FormatNumber = 1, FormatDescriptor = 2 };
} // namespace sys

} // namespace ods
