#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A real file system of a few kilobytes (a tmpfs mounted on a temporary
// directory; the tests run as root), to see what a full disk does to a write.
// tmpfs hands out whole pages of 4 KiB.
class SmallDisk final
{
public:
    static constexpr qint64 kPage = 4096;

    // Mounted on a temporary directory of its own, or on dir (which must be
    // empty) when one is given.
    explicit SmallDisk(int kilobytes, const QString &dir = {})
        : m_path(dir.isEmpty() ? m_dir.path() : dir)
    {
        if (m_path.isEmpty())
            return;
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

    // Takes all the free space but `leave` bytes (whole pages) with a file
    // of its own; false when the disk had less than that free.
    bool fill(qint64 leave)
    {
        const QByteArray name = QFile::encodeName(filePath(QStringLiteral(".filler")));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray page(kPage, 'f');
        qint64 size = 0;
        while (::write(fd, page.constData(), page.size()) == page.size())
            size += page.size();
        const bool ok = size >= leave && ::ftruncate(fd, size - leave) == 0;
        ::close(fd);
        return ok;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
    QString m_error;
};
