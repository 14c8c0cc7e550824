#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The per-user key that holds the program's settings between runs: named
// values, each either a 32-bit integer or a text, like the registry key
// "Software\Brindlewood\Jumbletop\" of the Windows program.
//
// The key lives in one file, by default $XDG_CONFIG_HOME/Brindlewood/Jumbletop.conf
// (~/.config/... when the variable is unset). The file is UTF-8 JSON:
//
//   { "key": "Software\\Brindlewood\\Jumbletop\\",
//     "values": [ { "name": "Top", "type": "integer", "value": 120 },
//                 { "name": "DNS", "type": "text", "value": "9.9.9.9" } ] }
//
// JSON keeps each value's type and holds any text (quotes, control
// characters, non-ASCII) without escaping rules of our own; the array keeps
// the values in the order they were first written. Value names match without
// regard to letter case, as registry value names do. Entries of another type,
// or ones this version does not understand, are kept as they are but read as
// neither integer nor text.
//
// Reads and writes work on the copy in memory; close() writes the whole file
// in one piece (QSaveFile), so a crash or a failed write leaves either the old
// or the new file, never a mixture.
//
// A store that existed but cannot be used is never overwritten:
// - one that was read but is damaged (not the JSON above) is moved aside to
//   "<path>.damaged", replacing an older one, and the key opens empty; if it
//   cannot be moved, nothing is written to the path for the rest of the run;
// - one that cannot be read at all (no permission, a folder in its place) is
//   left alone and the key opens empty; nothing is written to the path.
class SettingsStore final
{
public:
    enum class Type { Integer, Text, Other };

    explicit SettingsStore(QString path = defaultPath());
    ~SettingsStore(); // closes, so what was written is kept even on an early return

    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static QString defaultPath();
    static const char KeyName[];

    const QString &path() const { return m_path; }

    // Loads the key; a missing file is an empty key that close() creates.
    // False when the file exists but could not be read or was damaged: the
    // key is then empty, errorString() says why, and damagedCopyPath() names
    // where a damaged file was kept.
    bool open();

    // The file the last open() moved a damaged store to, or empty.
    QString damagedCopyPath() const { return m_damagedCopy; }
    static QString damagedCopyPathFor(const QString &path);
    // Where any open() of this process moved a damaged store, once: the
    // first caller gets the path and later ones get nothing, so whichever
    // code opened the store first, the user is told once.
    static QString takeDamageNotice();

    bool hasValue(const QString &name) const;
    std::optional<Type> valueType(const QString &name) const;
    // nullopt when the value is missing or is not of the asked type, so that
    // a caller can skip it and go on with the next value.
    std::optional<qint32> readInteger(const QString &name) const;
    std::optional<QString> readText(const QString &name) const;

    // Creates the value or replaces it, whatever type it had.
    void writeInteger(const QString &name, qint32 value);
    void writeText(const QString &name, const QString &value);
    // Deletes the value, whatever its type; false when there was none.
    bool removeValue(const QString &name);

    // Writes the key to its file when anything was written since open().
    // False when that failed, or when the file must stay as it is (see the
    // class comment); the file then keeps its former content.
    bool close();

    QString errorString() const { return m_error; }

private:
    struct Entry
    {
        QString name;
        Type type = Type::Other;
        qint32 integer = 0;
        QString text;
        QJsonValue raw; // an Other entry, written back unchanged
    };

    const Entry *find(const QString &name) const;
    Entry &entryFor(const QString &name);
    QByteArray serialize() const;
    bool parse(const QByteArray &bytes); // false, with m_error, when damaged

    QString m_path;
    QList<Entry> m_entries;
    bool m_dirty = false;
    bool m_keepFile = false; // the file existed but could not be read or set aside
    QString m_damagedCopy;
    QString m_error;
};
