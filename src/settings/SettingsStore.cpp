/*
 * Keeps the program's named settings in memory and saves them as one JSON file. open() reads the
 * file and parse() turns it into m_entries; reads, writes and removals then work only on that
 * list, and every change sets m_dirty. close() writes the file only when something changed,
 * through serialize() and QSaveFile, and the destructor calls close() again. A file that could not
 * be read, or that was damaged and could not be moved aside, sets m_keepFile, which stops close()
 * from writing over it. A damaged file that was moved aside is reported once per process through a
 * notice shared by every store.
 */
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// parse() reads and serialize() writes these member names. Renaming kValues makes older files read
// as damaged; renaming kType or one of its values turns their entries into Other.
const QString kValues = QStringLiteral("values");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kInteger = QStringLiteral("integer");
const QString kText = QStringLiteral("text");

// JSON numbers are doubles; only whole numbers in the 32-bit range are integers.
std::optional<qint32> toInt32(const QJsonValue &v)
{
    // Strings, null or a missing value fail here. 120 gives 120; 1.5 fails the trunc test and 3e9
    // is above the qint32 maximum, so both give nullopt and parse() keeps such an entry as Other.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (std::trunc(d) != d || d < std::numeric_limits<qint32>::min()
        || d > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(d);
}

} // namespace

// Written as the "key" member of every saved file; parse() never reads or checks it.
const char SettingsStore::KeyName[] = "Software\\Brindlewood\\Jumbletop\\";

SettingsStore::SettingsStore(QString path)
    : m_path(std::move(path))
{
}

SettingsStore::~SettingsStore()
{
    close();
}

QString SettingsStore::defaultPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Falls back to ~/.config when Qt finds no writable config location.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Brindlewood/Jumbletop.conf");
}

QString SettingsStore::damagedCopyPathFor(const QString &path)
{
    return path + QStringLiteral(".damaged");
}

namespace {

QMutex g_noticeLock;
// One notice for the whole process, set by whichever store's open() moves a damaged file aside.
QString g_damageNotice; // guarded by g_noticeLock

} // namespace

QString SettingsStore::takeDamageNotice()
{
    const QMutexLocker lock(&g_noticeLock);
    // The exchange leaves the notice empty, so only the first caller after a move gets the path.
    return std::exchange(g_damageNotice, QString());
}

bool SettingsStore::open()
{
    // Every field is reset, so opening the same object again drops the entries, flags and errors
    // of the previous open().
    m_entries.clear();
    m_dirty = false;
    m_keepFile = false;
    m_damagedCopy.clear();
    m_error.clear();

    QFile file(m_path);
    // No file is not an error: the key is empty, m_keepFile stays false, and close() creates the
    // file after the first write.
    if (!file.exists())
        return true;
    // A folder or other non-file at the path is kept from being replaced by setting m_keepFile.
    if (!QFileInfo(m_path).isFile()) {
        m_error = QStringLiteral("%1 is not a file").arg(m_path);
        m_keepFile = true;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        m_keepFile = true;
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        m_keepFile = true;
        return false;
    }
    file.close();

    if (!parse(bytes)) {
        // What the user had stored may still be recovered by hand from the
        // copy; the store itself starts afresh.
        const QString copy = damagedCopyPathFor(m_path);
        // When the move works, m_keepFile stays false, so the next close() after a write creates a
        // fresh file at the path. When it fails, m_keepFile makes every later close() with changes
        // return false.
        if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(copy).constData()) == 0) {
            m_damagedCopy = copy;
            // Whoever opened the store first (the player's preparation does,
            // before the window exists) cannot tell the user; the window asks.
            const QMutexLocker lock(&g_noticeLock);
            g_damageNotice = copy;
        } else
            m_keepFile = true;
        m_entries.clear();
        return false;
    }
    return true;
}

bool SettingsStore::parse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_error = QStringLiteral("%1 is damaged: %2").arg(m_path, parseError.errorString());
        return false;
    }
    // The root must be an object whose "values" member is an array; anything else counts as
    // damaged.
    if (!doc.isObject() || !doc.object().value(kValues).isArray()) {
        m_error = QStringLiteral("%1 is damaged: no list of values").arg(m_path);
        return false;
    }

    QList<Entry> entries;
    const QJsonArray values = doc.object().value(kValues).toArray();
    for (const QJsonValue &item : values) {
        // An item that is not an object gives an empty object here, so it fails the name check and
        // the whole file counts as damaged.
        const QJsonObject object = item.toObject();
        const QJsonValue name = object.value(kName);
        if (!name.isString() || name.toString().isEmpty()) {
            m_error = QStringLiteral("%1 is damaged: a value without a name").arg(m_path);
            return false;
        }
        Entry entry;
        entry.name = name.toString();
        entry.raw = item;
        const QString type = object.value(kType).toString();
        const QJsonValue value = object.value(kValue);
        // A value whose type and content do not match stays Other. For example, type "integer"
        // with value 1.5 is read as neither integer nor text, and serialize() writes its raw
        // object back unchanged.
        if (type == kInteger && toInt32(value)) {
            entry.type = Type::Integer;
            entry.integer = *toInt32(value);
        } else if (type == kText && value.isString()) {
            entry.type = Type::Text;
            entry.text = value.toString();
        }
        // The first of two same-named values wins, as every lookup finds it first.
        const bool duplicate = std::any_of(entries.cbegin(), entries.cend(), [&](const Entry &e) {
            return e.name.compare(entry.name, Qt::CaseInsensitive) == 0;
        });
        if (!duplicate)
            entries.append(entry);
    }
    m_entries = std::move(entries);
    return true;
}

const SettingsStore::Entry *SettingsStore::find(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

SettingsStore::Entry &SettingsStore::entryFor(const QString &name)
{
    // When a matching entry exists, it keeps its stored spelling: writing "TOP" over "Top" still
    // saves "Top".
    for (Entry &entry : m_entries) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    Entry entry;
    entry.name = name;
    m_entries.append(entry);
    // The reference points into m_entries, so it is good only until the next append; the write
    // methods use it at once.
    return m_entries.last();
}

bool SettingsStore::hasValue(const QString &name) const
{
    return find(name) != nullptr;
}

std::optional<SettingsStore::Type> SettingsStore::valueType(const QString &name) const
{
    if (const Entry *entry = find(name))
        return entry->type;
    return std::nullopt;
}

std::optional<qint32> SettingsStore::readInteger(const QString &name) const
{
    const Entry *entry = find(name);
    if (!entry || entry->type != Type::Integer)
        return std::nullopt;
    return entry->integer;
}

std::optional<QString> SettingsStore::readText(const QString &name) const
{
    const Entry *entry = find(name);
    if (!entry || entry->type != Type::Text)
        return std::nullopt;
    return entry->text;
}

void SettingsStore::writeInteger(const QString &name, qint32 value)
{
    Entry &entry = entryFor(name);
    // Clearing text and raw makes serialize() write the typed form, even over an entry that used
    // to be Other.
    entry.type = Type::Integer;
    entry.integer = value;
    entry.text.clear();
    entry.raw = QJsonValue();
    m_dirty = true;
}

void SettingsStore::writeText(const QString &name, const QString &value)
{
    Entry &entry = entryFor(name);
    entry.type = Type::Text;
    entry.integer = 0;
    entry.text = value;
    entry.raw = QJsonValue();
    m_dirty = true;
}

bool SettingsStore::removeValue(const QString &name)
{
    // Case is ignored here as in find(). Only a real removal sets m_dirty, so removing a missing
    // name does not cause a save.
    const qsizetype removed = m_entries.removeIf(
        [&](const Entry &entry) { return entry.name.compare(name, Qt::CaseInsensitive) == 0; });
    if (removed > 0)
        m_dirty = true;
    return removed > 0;
}

QByteArray SettingsStore::serialize() const
{
    QJsonArray values;
    for (const Entry &entry : m_entries) {
        switch (entry.type) {
        case Type::Integer:
            values.append(QJsonObject{{kName, entry.name}, {kType, kInteger}, {kValue, entry.integer}});
            break;
        case Type::Text:
            values.append(QJsonObject{{kName, entry.name}, {kType, kText}, {kValue, entry.text}});
            break;
        case Type::Other:
            // An Other entry is written back as its whole original object, so values this code
            // does not understand survive a save.
            values.append(entry.raw);
            break;
        }
    }
    const QJsonObject root{{QStringLiteral("key"), QString::fromLatin1(KeyName)}, {kValues, values}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool SettingsStore::close()
{
    // With nothing written, the file is left untouched and the result is true, even after an
    // open() that failed.
    if (!m_dirty)
        return true;
    if (m_keepFile) {
        m_error = QStringLiteral("%1 could not be read, so it is left as it is").arg(m_path);
        return false;
    }

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        m_error = QStringLiteral("Cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the path only at commit(), so the old
    // content stays until then.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    // The store may hold the passwords of catalogue links: its owner alone reads it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Qt reports a write that stopped part way (a full disk, a size limit) as
    // a success, so the size that reached the file is checked before the new
    // file may take the old one's place.
    const QByteArray bytes = serialize();
    if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
        m_error = QStringLiteral("Could not write all of %1").arg(m_path);
        file.cancelWriting(); // the unfinished file goes with the QSaveFile
        return false;
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    // Each failure path above leaves m_dirty set, so a later close() (for example the
    // destructor's) tries again; after a success, a second close() does nothing.
    m_dirty = false;
    return true;
}
