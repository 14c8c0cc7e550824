/*
 * Checks directories meant for this user alone: isOwnPrivate makes or narrows a 0700 directory,
 * isOwnParent accepts a parent made with mkpath, runtimeDirectory applies the parent test to
 * XDG_RUNTIME_DIR, and firstPrivate returns the first candidate that isOwnPrivate accepts.
 */
#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateDirectory {

bool isOwnPrivate(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    // EEXIST is accepted because the lstat checks below decide whether the existing entry can be
    // used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat rather than stat, so a symbolic link fails S_ISDIR instead of being followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // chmod runs only when a group or other bit is set; if it fails, the directory is refused.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

bool isOwnParent(const QString &dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

QString runtimeDirectory()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !isOwnParent(runtime))
        return QString();
    return runtime;
}

QString firstPrivate(const QStringList &candidates)
{
    for (const QString &dir : candidates) {
        if (isOwnPrivate(dir))
            return dir;
    }
    return QString();
}

} // namespace PrivateDirectory
