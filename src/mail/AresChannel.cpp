/*
 * Wraps one c-ares channel. init() readies the library once per process and then the channel, and
 * run() drives whatever request the caller started on handle(). Each pass of run() checks the stop
 * request and the deadline, asks c-ares which sockets it wants, waits in waitForEvents for them or
 * for the nearer of c-ares's own time-out and the deadline, and feeds the outcome to
 * ares_process_fd. It repeats until the request's callback sets finished.
 */
#include "AresChannel.h"

#include "StopSignal.h"

#include <mutex>

namespace {

bool initLibrary(QString *error)
{
    // call_once runs the initialisation only once across threads, and later calls reuse the stored
    // status, so a failed initialisation keeps failing with the same message.
    static int status = ARES_SUCCESS;
    static std::once_flag once;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    if (status != ARES_SUCCESS && error)
        *error = QString::fromUtf8(ares_strerror(status));
    return status == ARES_SUCCESS;
}

} // namespace

AresChannel::~AresChannel()
{
    if (m_channel)
        ares_destroy(m_channel);
}

bool AresChannel::init(ares_options *options, int optmask, QString *error)
{
    if (!initLibrary(error))
        return false;
    const int status = ares_init_options(&m_channel, options, optmask);
    if (status != ARES_SUCCESS) {
        // Cleared so that the destructor, which destroys only a non-null channel, leaves it alone.
        m_channel = nullptr;
        if (error)
            *error = QString::fromUtf8(ares_strerror(status));
        return false;
    }
    return true;
}

AresChannel::Result AresChannel::run(const bool &finished, QDeadlineTimer deadline,
                                     const StopSignal *stop)
{
    while (!finished) {
        if (stop && stop->isRequested()) {
            ares_cancel(m_channel);
            return Result::Stopped;
        }
        if (deadline.hasExpired()) {
            ares_cancel(m_channel);
            return Result::TimedOut;
        }

        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int mask = ares_getsock(m_channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        // Only the sockets c-ares wants read or written go into fds, packed at the front, and
        // count holds how many there are.
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i))
                events |= POLLOUT;
            if (events)
                fds[count++] = pollfd{sockets[i], events, 0};
        }

        // Sleep until c-ares's own next time-out or our deadline, whichever is first.
        const qint64 remaining = deadline.remainingTime();
        timeval maxWait{};
        timeval *maxWaitPtr = nullptr;
        // A deadline that never expires has a negative remainingTime(), and then c-ares gets no
        // upper bound; 2500 ms left becomes 2 s and 500000 µs.
        if (remaining >= 0) {
            maxWait.tv_sec = remaining / 1000;
            maxWait.tv_usec = (remaining % 1000) * 1000;
            maxWaitPtr = &maxWait;
        }
        timeval wait{};
        const timeval *next = ares_timeout(m_channel, maxWaitPtr, &wait);
        QDeadlineTimer step = QDeadlineTimer::Forever;
        // Rounds up to whole milliseconds so that the wait never ends just before c-ares's
        // time-out: 1 s and 1500 µs gives 1000 + 2 = 1002 ms.
        if (next)
            step = QDeadlineTimer(qint64(next->tv_sec) * 1000 + (next->tv_usec + 999) / 1000);
        else if (count == 0)
            return Result::Failed; // nothing to wait for, yet the request has not ended

        switch (waitForEvents(fds, count, step, stop)) {
        case WaitResult::Stopped:
            ares_cancel(m_channel);
            return Result::Stopped;
        case WaitResult::Failed:
            ares_cancel(m_channel);
            return Result::Failed;
        case WaitResult::TimedOut:
            ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            break;
        case WaitResult::Ready: {
            bool any = false;
            for (nfds_t i = 0; i < count; ++i) {
                const short ev = fds[i].revents;
                if (!ev)
                    continue;
                any = true;
                // Errors and hang-ups count as readable, so c-ares reads that socket and meets the
                // condition itself.
                const bool readable = ev & (POLLIN | POLLERR | POLLHUP);
                const bool writable = ev & POLLOUT;
                ares_process_fd(m_channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                writable ? fds[i].fd : ARES_SOCKET_BAD);
            }
            // Ready with no revents on any socket still gives c-ares a pass for its time-outs, so
            // the loop keeps moving.
            if (!any)
                ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            break;
        }
        }
    }
    return Result::Finished;
}
