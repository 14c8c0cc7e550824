// The settings store's reader: whatever the file holds, the store opens (a
// damaged file set aside), its values read, and what is written reads back.

#include "FuzzInput.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The store writes and sets files aside beside itself: a folder of its own.
    static QTemporaryDir dir;
    fuzz::require(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Jumbletop.conf"));
    QFile::remove(SettingsStore::damagedCopyPathFor(path));
    {
        QFile file(path);
        fuzz::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fuzz::require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    {
        SettingsStore store(path);
        store.open();
        for (const char *name : {"Top", "Left", "Width", "Height", "DNS", "Name", "Mail", "Contacts", "Path"}) {
            const QString key = QString::fromLatin1(name);
            store.readInteger(key);
            store.readText(key);
            store.valueType(key);
        }
        store.writeText(QStringLiteral("Mail"), QStringLiteral("fuzz@example.org"));
        fuzz::require(store.close());
    }
    SettingsStore again(path);
    fuzz::require(again.open());
    fuzz::require(again.readText(QStringLiteral("Mail")) == QStringLiteral("fuzz@example.org"));
    return 0;
}
