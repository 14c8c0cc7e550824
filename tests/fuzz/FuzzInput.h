#pragma once

// What the fuzz targets share: the input as a file that the code under test
// opens by its path, the way it opens a user's file.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// The input in an anonymous in-memory file, named by /proc/self/fd/N: no disk
// and nothing left behind when a run ends, however it ends. One file serves
// every input, overwritten in place: its pages stay, so a catalogue of
// megabytes costs a copy per input, not its pages made anew.
class MemoryFile final
{
public:
    MemoryFile(const std::uint8_t *data, std::size_t size)
    {
        static const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
        m_fd = fd;
        if (m_fd < 0 || ::ftruncate(m_fd, off_t(size)) != 0)
            std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, off_t(done));
            if (n <= 0)
                std::abort();
            done += std::size_t(n);
        }
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd = -1;
};

// A finding is a broken promise, not only a crash: abort so that libFuzzer
// keeps the input.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace fuzz
