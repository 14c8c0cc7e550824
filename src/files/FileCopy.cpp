/*
 * Copies through a temporary file in the target's directory: copyToNewName reads the source in
 * pieces, writes each one fully, reports progress and flushes, then renameWithoutReplacing gives
 * the temporary the target's name. Descriptor closes each descriptor on every return path, and
 * discard unlinks the temporary on each failure or cancel before the rename.
 */
#include "FileCopy.h"

#include "FileTools.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCopy {

namespace {

// Bytes read per piece; progress is called once after each piece.
constexpr qsizetype kPiece = 1024 * 1024;

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Gives the temporary file its name unless a file has it; falls back to a
// hard link on file systems without the no-replace rename.
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when the target exists, instead of
    // overwriting it.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the kernel or file system lacks the flag; any other errno, EEXIST
    // included, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link also fails with EEXIST on an existing name, so the fallback keeps the no-replace rule;
    // unlinking the temporary then leaves only the target.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

Result copyToNewName(const QByteArray &source, const QByteArray &target, const Progress &progress)
{
    const QString shownTarget = QFile::decodeName(target);
    const auto failed = [&](const QString &reason) {
        return Result{Outcome::Failed, QStringLiteral("Could not copy %1 to %2: %3")
                                           .arg(QFile::decodeName(source), shownTarget, reason)};
    };
    const Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return failed(QStringLiteral("it is not a file"));
    // Only an early answer for the user: a file may still appear during the copy, and the rename
    // decides in the end.
    if (::access(target.constData(), F_OK) == 0)
        return {Outcome::TargetExists, {}};

    // Hidden, and with no catalogue's extension, so that nothing lists it.
    const qsizetype slash = target.lastIndexOf('/');
    // For "/d/a.game" this gives "/d/.a.game.XXXXXX"; mkostemp replaces the six X's with a unique
    // suffix.
    QByteArray temporary = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    const Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return failed(FileTools::writeFailureReason(errno));
    const auto discard = [&] { ::unlink(temporary.constData()); };

    QByteArray buffer(kPiece, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            discard();
            return failed(QString::fromLocal8Bit(std::strerror(code)));
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.get(), buffer.constData() + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write that returns 0 with bytes still to go is taken as a full disk.
                const int code = w < 0 ? errno : ENOSPC;
                discard();
                return failed(FileTools::writeFailureReason(code));
            }
            written += w;
        }
        done += n;
        // total is the source size from fstat at open, so a source that grows meanwhile can report
        // done above total.
        if (progress && !progress(done, st.st_size)) {
            discard();
            return {Outcome::Cancelled, {}};
        }
    }
    // A full disk may only show at the flush.
    if (::fsync(out.get()) != 0 && errno != EINVAL && errno != EROFS) {
        const int code = errno;
        discard();
        return failed(FileTools::writeFailureReason(code));
    }
    const int code = renameWithoutReplacing(temporary, target);
    if (code != 0) {
        discard();
        // The target appeared between the early check and the rename; the temporary is already
        // removed.
        if (code == EEXIST)
            return {Outcome::TargetExists, {}};
        return failed(FileTools::writeFailureReason(code));
    }
    return {Outcome::Copied, {}};
}

} // namespace FileCopy
