/*
 * Lets one thread end another thread's blocking waits. request() sets an atomic flag and makes an
 * eventfd readable; waitForEvents() polls the caller's descriptors together with that eventfd and
 * checks the flag around every poll. If eventfd() fails, m_fd is -1 and a stop is seen only when a
 * poll returns.
 */
#include "StopSignal.h"

#include <QVarLengthArray>

#include <cerrno>
#include <climits>
#include <sys/eventfd.h>
#include <unistd.h>

StopSignal::StopSignal()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

StopSignal::~StopSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignal::request()
{
    // The flag is set before the write, so a waiter woken by the eventfd already sees it.
    m_requested.store(true);
    if (m_fd >= 0) {
        const eventfd_t one = 1;
        // Never read back, so the descriptor stays readable for every later wait.
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

bool StopSignal::isRequested() const
{
    return m_requested.load();
}

WaitResult waitForEvents(pollfd *fds, nfds_t count, QDeadlineTimer deadline,
                         const StopSignal *stop)
{
    QVarLengthArray<pollfd, 8> all(fds, fds + count);
    const bool watchStop = stop && stop->fd() >= 0;
    if (watchStop)
        all.append(pollfd{stop->fd(), POLLIN, 0});
    for (;;) {
        if (stop && stop->isRequested())
            return WaitResult::Stopped;
        const qint64 remaining = deadline.remainingTime(); // -1 when forever
        // The remaining time is clamped to poll's int range; -1 waits without limit.
        const int timeout = remaining < 0 ? -1 : int(qMin<qint64>(remaining, INT_MAX));
        for (pollfd &p : all)
            p.revents = 0;
        const int n = ::poll(all.data(), nfds_t(all.size()), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        if (stop && stop->isRequested())
            return WaitResult::Stopped;
        // A zero return before the deadline has expired polls again.
        if (n == 0) {
            if (deadline.hasExpired())
                return WaitResult::TimedOut;
            continue;
        }
        // Only the caller's entries get revents back; the stop entry stays internal.
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = all[qsizetype(i)].revents;
        return WaitResult::Ready;
    }
}
