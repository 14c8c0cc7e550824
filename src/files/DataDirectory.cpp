/*
 * Picks the directory for the program's data: the program's own directory when it already holds a
 * catalogue and can be written, otherwise a "jumbletop" directory under the data home, made on
 * demand. holdsCatalogue and isWritableDirectory decide the first case, and every path returned
 * passes through withSlash, so callers can append a file name directly.
 */
#include "DataDirectory.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace DataDirectory {

namespace {

QString withSlash(const QString &dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// Writable as the read-only attribute is read elsewhere in the program: a
// directory without any write permission bit is not, even for root.
bool isWritableDirectory(const QString &dir)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(dir);
    // X_OK is tested as well as W_OK because making an entry in a directory needs search
    // permission too.
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0222) != 0
        && ::access(name.constData(), W_OK | X_OK) == 0;
}

} // namespace

bool holdsCatalogue(const QString &dir)
{
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().endsWith(QLatin1String(".game"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Choice choose(const QString &programDir, const QString &dataHome)
{
    if (holdsCatalogue(programDir) && isWritableDirectory(programDir))
        return {withSlash(programDir), false, {}};

    Choice choice;
    choice.path = withSlash(QDir(dataHome).absoluteFilePath(QStringLiteral("jumbletop")));
    const QFileInfo info(choice.path);
    if (info.isDir())
        return choice;
    // An existing entry that is not a directory fails like a failed mkpath; the fallback still
    // returns programDir, with created false and error set.
    if (info.exists() || !QDir().mkpath(choice.path)) {
        return {withSlash(programDir), false,
                QStringLiteral("cannot make the data directory %1").arg(QDir::toNativeSeparators(choice.path))};
    }
    choice.created = true;
    return choice;
}

} // namespace DataDirectory
