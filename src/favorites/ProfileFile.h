#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A private-profile (.ini) file, read and written the way the Windows
// profile functions do it: "[section]" header lines, "key=value" lines,
// section and key names matched without regard to letter case, blanks
// around names and values ignored, lines starting with ";" being comments.
//
// Every call reads the file afresh, so a change made by hand shows at once.
// A write changes or adds only the one line it needs; every other line keeps
// its bytes and its line end. The file is replaced in one piece (temporary
// file and rename) and only once every byte is written, so neither a crash
// nor a full disk leaves half of it.
//
// Text is 8-bit: each line reads as UTF-8 when it is valid UTF-8 and as
// Windows-1252 otherwise. A write makes the whole file Windows-1252, as the
// Windows program reads it, when every character fits; otherwise new text is
// UTF-8 and the other lines keep their bytes.
//
// A value with leading or trailing blanks, or one enclosed in a pair of
// quotes, is written inside double quotes, and one pair of enclosing quotes
// is dropped on reading (as Windows does), so every one-line value reads
// back as written.
//
// When two sections have the same name the first one counts.
class ProfileFile final
{
public:
    explicit ProfileFile(QString path);

    const QString &path() const { return m_path; }

    // Whether a name can be held as a section name: not empty, no "[", "]",
    // "=", line break or other control character, no leading or trailing
    // blank. A name that fails would be lost or changed by the format.
    static bool isValidSectionName(const QString &name);
    // Same for key names; a key also may not start with ";" or "[".
    static bool isValidKeyName(const QString &name);

    // The section names in file order. A missing file has none; nullopt when
    // the file exists but cannot be read (errorString() says why).
    std::optional<QStringList> sectionNames() const;

    // The key's value, or defaultValue when the section or key is missing;
    // nullopt when the file cannot be read.
    std::optional<QString> readValue(const QString &section, const QString &key,
                                     const QString &defaultValue = QString()) const;

    // True when the section exists and holds at least one key; nullopt when
    // the file cannot be read.
    std::optional<bool> sectionExists(const QString &section) const;

    // Sets the key's value, creating the file, the section and the key as
    // needed. Refuses names that fail the checks above and values with a line
    // break. False on failure, and the file is then left as it was.
    bool writeValue(const QString &section, const QString &key, const QString &value);
    // Sets several keys of one section in a single replacement of the file,
    // so that no reader ever sees only some of them.
    bool writeValues(const QString &section, const QList<QPair<QString, QString>> &values);

    // The keys of one section as read, for removeSections to choose by.
    struct Section
    {
        QString name;
        QList<QPair<QString, QString>> keys; // in file order
        // The first key of that name (in any letter case), or an empty text.
        QString value(const QString &key) const;
    };
    // Removes, in a single replacement of the file, every section that
    // doomed picks, from its header line up to the next section's; every
    // other line keeps its bytes. The number of sections removed (the file
    // is not written when it is 0), or nullopt when the file could not be
    // read or written (errorString() says why).
    std::optional<int> removeSections(const std::function<bool(const Section &)> &doomed);

    QString errorString() const { return m_error; }

private:
    struct Line;
    struct Content;

    std::optional<Content> load() const;
    static QByteArray encode(const QList<Line> &lines);
    static qsizetype findSection(const QList<Line> &lines, const QString &section);

    QString m_path;
    mutable QString m_error;
};
