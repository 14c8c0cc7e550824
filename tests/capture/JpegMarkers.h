#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>

// A small reader of a JPEG file's marker segments, independent of libjpeg,
// so that tests can check what was written rather than what libjpeg reads back.
struct JpegSegment
{
    quint8 marker = 0;   // the byte after 0xFF
    QByteArray payload;  // the segment's data without its length field
};

struct JpegStructure
{
    bool valid = false;
    QList<JpegSegment> segments; // in file order, up to and including SOS
    bool endsWithEoi = false;

    QList<quint8> markers() const
    {
        QList<quint8> out;
        for (const JpegSegment &s : segments)
            out << s.marker;
        return out;
    }
    const JpegSegment *first(quint8 marker) const
    {
        for (const JpegSegment &s : segments)
            if (s.marker == marker)
                return &s;
        return nullptr;
    }
};

inline JpegStructure parseJpeg(const QByteArray &bytes)
{
    JpegStructure out;
    const auto byteAt = [&](qsizetype i) { return quint8(bytes.at(i)); };
    if (bytes.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return out;
    qsizetype pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (byteAt(pos) != 0xFF)
            return out;
        const quint8 marker = byteAt(pos + 1);
        const int length = (byteAt(pos + 2) << 8) | byteAt(pos + 3);
        if (length < 2 || pos + 2 + length > bytes.size())
            return out;
        out.segments.append({marker, bytes.mid(pos + 4, length - 2)});
        pos += 2 + length;
        if (marker == 0xDA) { // SOS: entropy-coded data follows up to EOI
            out.valid = true;
            out.endsWithEoi = bytes.endsWith(QByteArray("\xFF\xD9", 2));
            return out;
        }
    }
    return out;
}

// The quantisation tables of all DQT segments, indexed by table number.
inline QVector<QVector<int>> quantTables(const JpegStructure &jpeg, bool *eightBit = nullptr)
{
    QVector<QVector<int>> tables(4);
    if (eightBit)
        *eightBit = true;
    for (const JpegSegment &s : jpeg.segments) {
        if (s.marker != 0xDB)
            continue;
        qsizetype i = 0;
        while (i < s.payload.size()) {
            const int precision = quint8(s.payload.at(i)) >> 4;
            const int id = quint8(s.payload.at(i)) & 0x0F;
            ++i;
            if (precision != 0 && eightBit)
                *eightBit = false;
            QVector<int> table;
            for (int k = 0; k < 64 && i < s.payload.size(); ++k) {
                if (precision == 0) {
                    table << quint8(s.payload.at(i));
                    i += 1;
                } else {
                    table << ((quint8(s.payload.at(i)) << 8) | quint8(s.payload.at(i + 1)));
                    i += 2;
                }
            }
            if (id < 4)
                tables[id] = table;
        }
    }
    return tables;
}
