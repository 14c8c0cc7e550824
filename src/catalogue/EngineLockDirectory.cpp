#include "EngineLockDirectory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// dir exists (made 0700 when missing), is a directory and not a link to one,
// belongs to this user and lets nobody else in.
bool isOwnPrivateDirectory(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

// A parent of ours: present (or makeable) and owned by this user.
bool isOwnDirectory(const QString &dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

} // namespace

namespace EngineLockDirectory {

QString useOwn()
{
    const QByteArray preset = qgetenv("FIREBIRD_LOCK");
    if (!preset.isEmpty())
        return QFile::decodeName(preset);

    QStringList candidates;
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isOwnDirectory(runtime))
        candidates << runtime + QStringLiteral("/jumbletop-firebird");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && isOwnDirectory(cache + QStringLiteral("/jumbletop")))
        candidates << cache + QStringLiteral("/jumbletop/firebird");
    candidates << QStringLiteral("/tmp/jumbletop-firebird-%1").arg(::geteuid());

    for (const QString &dir : std::as_const(candidates)) {
        if (isOwnPrivateDirectory(dir)) {
            // The engine wants the separator at the end.
            const QString value = dir + QLatin1Char('/');
            qputenv("FIREBIRD_LOCK", QFile::encodeName(value));
            return value;
        }
    }
    return QString();
}

} // namespace EngineLockDirectory
