/*
 * Reads and edits INI-style profile files line by line, keeping each line's bytes and line end so
 * a rewrite changes only the lines it touches. load parses the whole file into Lines marked as
 * section header, key or other. Readers search that list case-insensitively; writers edit it and
 * pass the result to encode, which picks the byte encoding, and then to
 * FileTools::writeAtomically. Every call loads the file afresh, so nothing is cached between
 * calls, and failures leave their message in m_error. Each line is decoded on its own: as UTF-8
 * when valid, otherwise as Windows-1252.
 */
#include "ProfileFile.h"

#include "FileTools.h"

#include <algorithm>
#include <iterator>

#include <QFile>
#include <QList>
#include <QStringDecoder>

struct ProfileFile::Line
{
    enum class Kind { Other, Section, Key };

    QByteArray raw;     // the line's bytes, without its line end
    QByteArray lineEnd; // "\r\n", "\n", "\r" or nothing on an unterminated last line
    Kind kind = Kind::Other;
    QString name;  // section or key name, trimmed
    QString value; // a key's value, trimmed and unquoted
};

struct ProfileFile::Content
{
    QList<Line> lines;
    QByteArray newline = "\n"; // what the file already uses, for the lines we add
};

namespace {

const QByteArray kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString &s)
{
    // Only spaces and tabs are trimmed, unlike QString::trimmed, which strips other whitespace
    // too.
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && isBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

bool isQuoteChar(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool isEnclosedInQuotes(const QString &s)
{
    // Needs the same quote at both ends and at least two characters, so a lone quote is not a
    // quoted value.
    return s.size() >= 2 && isQuoteChar(s.front()) && s.back() == s.front();
}

// 0x80-0x9F of Windows-1252 differ from Latin-1; the five unassigned bytes
// map to the C1 controls of the same code, as Windows itself converts them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindows1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes outside 0x80 to 0x9F are the same code points in Windows-1252 and Latin-1 and map
        // straight across.
        text += (b >= 0x80 && b <= 0x9F) ? QChar(kWindows1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// nullopt when a character has no byte in Windows-1252.
std::optional<QByteArray> encodeWindows1252(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Characters below 0x80 and from 0xA0 to 0xFF are their own byte. Any other must be in the
        // table, whose index plus 0x80 gives the byte.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes += char(u);
            continue;
        }
        const auto *end = std::end(kWindows1252High);
        const auto *found = std::find(std::begin(kWindows1252High), end, u);
        if (found == end)
            return std::nullopt;
        bytes += char(0x80 + (found - std::begin(kWindows1252High)));
    }
    return bytes;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless decoding checks this byte array on its own; the decoded text is discarded and only
    // the error flag is used.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

QString decodeLine(const QByteArray &bytes)
{
    // Plain ASCII is valid UTF-8 and decodes the same either way.
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : decodeWindows1252(bytes);
}

bool hasControlCharacter(const QString &s)
{
    for (QChar c : s) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool isHoldableName(const QString &name)
{
    // The name must survive being written as "[name]" or "name=". So it has no brackets or equals
    // sign, and no blank at either end, which trimming would drop. It also has no control
    // characters, such as \r or \n that would break the line, and no broken surrogates.
    return !name.isEmpty() && name.isValidUtf16() && !hasControlCharacter(name)
           && !isBlank(name.front()) && !isBlank(name.back()) && !name.contains(u'[')
           && !name.contains(u']') && !name.contains(u'=');
}

QString encodeValue(const QString &value)
{
    // A value is quoted when reading it back would otherwise change it: blanks at either end would
    // be trimmed, and outer matching quotes would be stripped. Example: "'x'" is written as
    // "\"'x'\"", which reads back as 'x'.
    const bool keepAsIs = value.isEmpty()
                          || (!isBlank(value.front()) && !isBlank(value.back())
                              && !isEnclosedInQuotes(value));
    return keepAsIs ? value : QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

ProfileFile::ProfileFile(QString path)
    : m_path(std::move(path))
{
}

bool ProfileFile::isValidSectionName(const QString &name)
{
    return isHoldableName(name);
}

bool ProfileFile::isValidKeyName(const QString &name)
{
    // A key starting with ';' would read back as a comment line.
    return isHoldableName(name) && !name.startsWith(u';');
}

std::optional<ProfileFile::Content> ProfileFile::load() const
{
    m_error.clear();
    Content content;
    QFile file(m_path);
    // A missing file is an empty profile, not an error; only a failed open or read gives nullopt.
    if (!file.exists())
        return content;
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return std::nullopt;
    }

    bool newlineSeen = false;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        Line line;
        qsizetype end = pos;
        // A line ends at \n or \r; \r\n is taken as a single line end.
        while (end < bytes.size() && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        line.raw = bytes.mid(pos, end - pos);
        if (end < bytes.size()) {
            const bool crlf = bytes.at(end) == '\r' && end + 1 < bytes.size() && bytes.at(end + 1) == '\n';
            line.lineEnd = bytes.mid(end, crlf ? 2 : 1);
            if (!newlineSeen) {
                // The first line end found becomes the one used for lines added later.
                content.newline = line.lineEnd;
                newlineSeen = true;
            }
        }
        pos = end + line.lineEnd.size();

        QByteArray body = line.raw;
        // The byte order mark is removed only for parsing the first line. raw keeps it, so the
        // file is written back with it.
        if (content.lines.isEmpty() && body.startsWith(kUtf8Bom))
            body.remove(0, kUtf8Bom.size());
        const QString text = trimBlanks(decodeLine(body));
        // A line starting with '[' is a section even without its closing bracket, and then the
        // rest of the line is its name.
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']', 1);
            line.kind = Line::Kind::Section;
            line.name = trimBlanks(text.mid(1, close < 0 ? -1 : close - 1));
        } else if (!text.isEmpty() && !text.startsWith(u';')) {
            const qsizetype eq = text.indexOf(u'=');
            // eq > 0 needs at least one character before '='; a line starting with '=' stays
            // Other.
            if (eq > 0) {
                const QString key = trimBlanks(text.left(eq));
                if (!key.isEmpty()) {
                    line.kind = Line::Kind::Key;
                    line.name = key;
                    line.value = trimBlanks(text.mid(eq + 1));
                    if (isEnclosedInQuotes(line.value))
                        line.value = line.value.mid(1, line.value.size() - 2);
                }
            }
        }
        content.lines.append(line);
    }
    return content;
}

qsizetype ProfileFile::findSection(const QList<Line> &lines, const QString &section)
{
    // Returns the first matching header, so readers and writers only ever use the first of
    // same-named sections.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind == Line::Kind::Section
            && lines.at(i).name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QStringList> ProfileFile::sectionNames() const
{
    const std::optional<Content> content = load();
    if (!content)
        return std::nullopt;
    QStringList names;
    for (const Line &line : content->lines) {
        if (line.kind != Line::Kind::Section)
            continue;
        // Same-named sections are listed once, under the spelling of the first.
        const bool seen = std::any_of(names.cbegin(), names.cend(), [&](const QString &n) {
            return n.compare(line.name, Qt::CaseInsensitive) == 0;
        });
        if (!seen)
            names.append(line.name);
    }
    return names;
}

std::optional<QString> ProfileFile::readValue(const QString &section, const QString &key,
                                              const QString &defaultValue) const
{
    const std::optional<Content> content = load();
    if (!content)
        return std::nullopt;
    const QList<Line> &lines = content->lines;
    const qsizetype header = findSection(lines, section);
    // A missing section or key gives the default; only a failed load gives nullopt.
    if (header < 0)
        return defaultValue;
    for (qsizetype i = header + 1; i < lines.size() && lines.at(i).kind != Line::Kind::Section; ++i) {
        if (lines.at(i).kind == Line::Kind::Key
            && lines.at(i).name.compare(key, Qt::CaseInsensitive) == 0)
            return lines.at(i).value;
    }
    return defaultValue;
}

std::optional<bool> ProfileFile::sectionExists(const QString &section) const
{
    const std::optional<Content> content = load();
    if (!content)
        return std::nullopt;
    const QList<Line> &lines = content->lines;
    const qsizetype header = findSection(lines, section);
    if (header < 0)
        return false;
    // A header with no key under it counts as absent.
    for (qsizetype i = header + 1; i < lines.size() && lines.at(i).kind != Line::Kind::Section; ++i) {
        if (lines.at(i).kind == Line::Kind::Key)
            return true;
    }
    return false;
}

bool ProfileFile::writeValue(const QString &section, const QString &key, const QString &value)
{
    return writeValues(section, {{key, value}});
}

bool ProfileFile::writeValues(const QString &section, const QList<QPair<QString, QString>> &values)
{
    if (!isValidSectionName(section)) {
        m_error = QStringLiteral("\"%1\" cannot be a section name").arg(section);
        return false;
    }
    for (const auto &[key, value] : values) {
        if (!isValidKeyName(key)) {
            m_error = QStringLiteral("\"%1\" cannot be a key name").arg(key);
            return false;
        }
        // A line break would end the value early when it is read back.
        if (value.contains(u'\r') || value.contains(u'\n') || !value.isValidUtf16()) {
            m_error = QStringLiteral("The value for \"%1\" cannot be held on one line").arg(key);
            return false;
        }
    }

    std::optional<Content> content = load();
    if (!content)
        return false;
    QList<Line> &lines = content->lines;

    auto terminate = [&](qsizetype i) {
        // Before a line is added after it, an unterminated last line gets the file's line end, so
        // the new line does not run on from it.
        if (lines[i].lineEnd.isEmpty())
            lines[i].lineEnd = content->newline;
    };
    // Lines made here carry their kind and name, as read ones do, so that the
    // next key of the same call finds them.
    auto newLine = [&](const QString &text, Line::Kind kind, const QString &name) {
        Line line;
        line.raw = text.toUtf8();
        line.lineEnd = content->newline;
        line.kind = kind;
        line.name = name;
        return line;
    };

    // Every key goes into the one replacement of the file: a reader never
    // sees the section with only some of them.
    for (const auto &[key, value] : values) {
        const QByteArray encodedValue = encodeValue(value).toUtf8();
        // The section is looked up again for each key, so a section added for the first key is
        // found by the next.
        const qsizetype header = findSection(lines, section);
        if (header < 0) {
            if (!lines.isEmpty())
                terminate(lines.size() - 1);
            lines.append(newLine(QLatin1Char('[') + section + QLatin1Char(']'), Line::Kind::Section, section));
            Line keyLine = newLine(key + QLatin1Char('='), Line::Kind::Key, key);
            keyLine.raw += encodedValue;
            lines.append(keyLine);
        } else {
            // lastKey starts at the header, so in a section with no keys a new key goes straight
            // after the header. Otherwise it goes after the last key, ahead of any comments or
            // blank lines that follow.
            qsizetype lastKey = header;
            qsizetype found = -1;
            for (qsizetype i = header + 1; i < lines.size() && lines.at(i).kind != Line::Kind::Section; ++i) {
                if (lines.at(i).kind != Line::Kind::Key)
                    continue;
                lastKey = i;
                if (lines.at(i).name.compare(key, Qt::CaseInsensitive) == 0) {
                    found = i;
                    break;
                }
            }
            if (found >= 0) {
                // Keep the key as it is spelt and spaced; only the value changes.
                QByteArray &raw = lines[found].raw;
                // cut skips past the '=' and the blanks after it, so "Key = old" becomes "Key =
                // new".
                qsizetype cut = raw.indexOf('=') + 1;
                while (cut < raw.size() && (raw.at(cut) == ' ' || raw.at(cut) == '\t'))
                    ++cut;
                QByteArray prefix = raw.left(cut);
                // The new value is UTF-8, so a Windows-1252 line must become UTF-8
                // as a whole or it would no longer read back as one text.
                if (!isValidUtf8(raw))
                    prefix = decodeWindows1252(prefix).toUtf8();
                raw = prefix + encodedValue;
            } else {
                terminate(lastKey);
                Line keyLine = newLine(key + QLatin1Char('='), Line::Kind::Key, key);
                keyLine.raw += encodedValue;
                lines.insert(lastKey + 1, keyLine);
            }
        }
    }

    // Every key is applied in memory first, and the file is written once. Nothing is written when
    // a name or value failed the checks above.
    return FileTools::writeAtomically(m_path, encode(lines), &m_error);
}

QString ProfileFile::Section::value(const QString &key) const
{
    // The first case-insensitive match wins. An absent key gives an empty string, the same as an
    // empty value.
    for (const auto &[name, value] : keys) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString();
}

std::optional<int> ProfileFile::removeSections(const std::function<bool(const Section &)> &doomed)
{
    std::optional<Content> content = load();
    if (!content)
        return std::nullopt;
    QList<Line> &lines = content->lines;
    int removed = 0;
    qsizetype i = 0;
    // Lines before the first header are never removed. A removed section takes every line up to
    // the next header with it, comments included. i stays put so the section that now follows is
    // tested next.
    while (i < lines.size()) {
        if (lines.at(i).kind != Line::Kind::Section) {
            ++i;
            continue;
        }
        Section section{lines.at(i).name, {}};
        qsizetype end = i + 1;
        for (; end < lines.size() && lines.at(end).kind != Line::Kind::Section; ++end) {
            if (lines.at(end).kind == Line::Kind::Key)
                section.keys.append({lines.at(end).name, lines.at(end).value});
        }
        if (doomed(section)) {
            lines.remove(i, end - i);
            ++removed;
        } else {
            i = end;
        }
    }
    // When nothing is removed, the file is not rewritten.
    if (removed == 0)
        return 0;
    if (!FileTools::writeAtomically(m_path, encode(lines), &m_error))
        return std::nullopt;
    return removed;
}

QByteArray ProfileFile::encode(const QList<Line> &lines)
{
    // The Windows program reads the file as Windows-1252: the whole file is
    // written so when every character of it has a byte there and each line
    // reads back as the same text (bytes that happen to form UTF-8 would be
    // read as UTF-8). Otherwise each line keeps the bytes it has, and new
    // text is UTF-8. A file that starts with a UTF-8 mark stays UTF-8.
    QByteArray ansi;
    // fits starts false when the first line carries the UTF-8 mark, so such a file stays UTF-8.
    bool fits = lines.isEmpty() || !lines.first().raw.startsWith(kUtf8Bom);
    for (qsizetype i = 0; fits && i < lines.size(); ++i) {
        const QString text = decodeLine(lines.at(i).raw);
        const std::optional<QByteArray> bytes = encodeWindows1252(text);
        // Each line must survive a round trip. Windows-1252 bytes that happen to form valid UTF-8
        // would read back differently, and then the whole file keeps its own bytes.
        fits = bytes && decodeLine(*bytes) == text;
        if (fits)
            ansi += *bytes + lines.at(i).lineEnd;
    }
    if (fits)
        return ansi;
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.raw + line.lineEnd;
    return bytes;
}

