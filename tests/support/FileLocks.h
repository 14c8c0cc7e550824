#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>

// Locks that processes hold on a file, as the kernel lists them in
// /proc/locks. A test that waits for another process to take a file must
// not find out by trying the lock itself, as FileTools' probe does: the
// moment the probe holds the file, the other process's own attempt fails
// (the engine then reports the catalogue as unusable), and a busy machine
// makes that moment long. Reading the kernel's list takes nothing.
namespace FileLocks {

// The process ids holding a lock of any kind on path (one per lock); empty
// when none does or path does not exist.
inline QList<qint64> holders(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    QFile list(QStringLiteral("/proc/locks"));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    QList<qint64> pids;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; a lock someone
    // waits for carries "->" after its number, and shifts the rest along.
    for (const QByteArray &line : list.readAll().split('\n')) {
        QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields.at(1) == "->")
            continue;
        if (fields.size() < 6)
            continue;
        const QList<QByteArray> id = fields.at(5).split(':');
        if (id.size() != 3)
            continue;
        bool majorOk = false, minorOk = false, inodeOk = false;
        const uint devMajor = id.at(0).toUInt(&majorOk, 16);
        const uint devMinor = id.at(1).toUInt(&minorOk, 16);
        const qulonglong inode = id.at(2).toULongLong(&inodeOk);
        if (majorOk && minorOk && inodeOk && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev)
            && inode == qulonglong(st.st_ino))
            pids << fields.at(4).toLongLong();
    }
    return pids;
}

inline bool isHeld(const QString &path)
{
    return !holders(path).isEmpty();
}

} // namespace FileLocks
