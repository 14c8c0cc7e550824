#include "AnsiText.h"

#include <QStringDecoder>

#include <algorithm>

namespace AnsiText {

namespace {

// The 32 characters Windows-1252 places at 0x80..0x9F; the rest match Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QString decode(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

QByteArray encode(const QString &text, int maxBytes)
{
    // Windows-1252 when every character has a byte there: the Windows program
    // reads names that way, and each character then takes one byte of the column.
    QByteArray ansi;
    ansi.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            ansi.append(char(u));
            continue;
        }
        const char16_t *end = kCp1252High + 32;
        const char16_t *at = std::find(kCp1252High, end, u);
        if (at == end) {
            ansi.clear();
            break;
        }
        ansi.append(char(0x80 + (at - kCp1252High)));
    }
    if (!ansi.isEmpty() || text.isEmpty())
        return ansi.left(maxBytes);

    QByteArray out = text.toUtf8();
    if (out.size() <= maxBytes)
        return out;
    int cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(out.at(cut)) & 0xC0) == 0x80)
        --cut;
    out.truncate(cut);
    return out;
}

} // namespace AnsiText
