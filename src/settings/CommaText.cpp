/*
 * Turns a list of strings into one comma-separated line and back, quoting only the entries that
 * need it, so that reading what was written gives the same list. For example, ["a b", "c"] is
 * written as "a b" in quotes, then a comma, then c. Reading is lenient: blanks also separate
 * entries, and a leading or doubled comma yields an empty entry, so "a,,b" reads as a, empty, b.
 */
#include "CommaText.h"

namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

bool isBlankOrControl(QChar c)
{
    // Code 0 is outside this range, so a NUL character is written unquoted and is kept inside an
    // unquoted entry when read back.
    return c.unicode() >= 1 && c.unicode() <= 32;
}

bool needsQuotes(const QString &entry)
{
    for (QChar c : entry) {
        if (isBlankOrControl(c) || c == kQuote || c == kComma)
            return true;
    }
    return false;
}

} // namespace

QString toCommaText(const QStringList &entries)
{
    // Without the special case a single empty entry would be written as
    // nothing at all and read back as an empty list.
    if (entries.size() == 1 && entries.first().isEmpty())
        return QStringLiteral("\"\"");

    QString text;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += kComma;
        const QString &entry = entries.at(i);
        if (needsQuotes(entry)) {
            QString quoted = entry;
            quoted.replace(kQuote, QStringLiteral("\"\""));
            text += kQuote + quoted + kQuote;
        } else {
            text += entry;
        }
    }
    return text;
}

QStringList fromCommaText(const QString &text)
{
    QStringList entries;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && isBlankOrControl(text.at(p)))
            ++p;
    };

    skipBlanks();
    while (p < n) {
        QString entry;
        if (text.at(p) == kQuote) {
            ++p;
            while (p < n) {
                if (text.at(p) == kQuote) {
                    if (p + 1 < n && text.at(p + 1) == kQuote) {
                        entry += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p; // the closing quote
                    break;
                }
                entry += text.at(p++);
            }
            // An entry whose closing quote is missing runs to the end of the text.
        } else {
            const qsizetype start = p;
            while (p < n && !isBlankOrControl(text.at(p)) && text.at(p) != kComma)
                ++p;
            entry = text.mid(start, p - start);
        }
        entries.append(entry);

        skipBlanks();
        if (p < n && text.at(p) == kComma) {
            // Without this step, "x," would read back as just x. With it, toCommaText(["x", ""])
            // survives the round trip.
            if (p + 1 == n)
                entries.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return entries;
}
