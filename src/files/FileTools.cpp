#include "FileTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace FileTools {

QString resolveCaseInsensitive(const QString &dir, const QString &name)
{
    const QString exact = dir + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir + entry;
    }
    return exact;
}

QString writeFailureReason(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EFBIG:
        return QStringLiteral("the file is larger than this system allows");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    // QSaveFile makes the temporary file beside path (keeping the old file's
    // permissions) and renames it into place. The bytes themselves go through
    // its descriptor: Qt's own buffered writing lets a write that stopped part
    // way reach the rename (a full disk then replaced a file with a piece of
    // the new one, or with nothing).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const int fd = file.handle();
    if (fd < 0) {
        file.cancelWriting();
        return fail(QStringLiteral("the file could not be opened"));
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            file.cancelWriting();
            return fail(writeFailureReason(code));
        }
        done += n;
    }
    // Some file systems only find out at the flush that the blocks are not there.
    struct stat st {};
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int code = errno;
        file.cancelWriting();
        return fail(writeFailureReason(code));
    }
    if (::fstat(fd, &st) != 0 || st.st_size != bytes.size()) {
        file.cancelWriting();
        return fail(writeFailureReason(ENOSPC));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QList<QByteArray> entryNames(const QString &dir)
{
    QList<QByteArray> names;
    DIR *stream = ::opendir(QFile::encodeName(dir).constData());
    if (!stream)
        return names;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(stream);
    return names;
}

bool isLockedByAnotherHolder(const QString &path)
{
    return isLockedByAnotherHolder(QFile::encodeName(path));
}

bool isLockedByAnotherHolder(const QByteArray &native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // not a lock: the other probes or the engine say what it is
    // Only EWOULDBLOCK says that another holder has the file. Other failures
    // (EBADF for an exclusive lock on a read-only descriptor over NFS, ENOLCK)
    // say nothing about other processes; the engine's attach reports a real problem.
    bool held = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::optional<QList<qint64>> lockHolders(const QByteArray &native)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return std::nullopt;
    QFile list(QStringLiteral("/proc/locks"));
    if (!list.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<qint64> pids;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:56789 0 EOF"; a lock that someone
    // waits for carries "->" after its number, which shifts the rest along.
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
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

void keepFromChildProcesses(const QByteArray &native)
{
    struct stat file {};
    if (::stat(native.constData(), &file) != 0)
        return;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    const int own = ::dirfd(fds);
    while (const dirent *entry = ::readdir(fds)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        struct stat st {};
        if (!ok || fd == own || ::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(fds);
}

bool isReadOnly(const QString &path)
{
    return isReadOnly(QFile::encodeName(path));
}

bool isReadOnly(const QByteArray &native)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return true;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

bool isFile(const QByteArray &native)
{
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace FileTools
