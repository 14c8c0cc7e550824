#pragma once

#include "FileTools.h"

#include <QFile>
#include <QList>
#include <QString>

// Locks that processes hold on a file, as the kernel lists them in
// /proc/locks. A test that waits for another process to take a file must
// not find out by trying the lock itself, as FileTools' probe does: the
// moment the probe holds the file, the other process's own attempt fails
// (the engine then reports the catalogue as unusable), and a busy machine
// makes that moment long. Reading the kernel's list takes nothing
// (FileTools::lockHolders).
namespace FileLocks {

// The process ids holding a lock on path (one per lock); empty when none
// does or path does not exist.
inline QList<qint64> holders(const QString &path)
{
    return FileTools::lockHolders(QFile::encodeName(path)).value_or(QList<qint64>());
}

inline bool isHeld(const QString &path)
{
    return !holders(path).isEmpty();
}

} // namespace FileLocks
