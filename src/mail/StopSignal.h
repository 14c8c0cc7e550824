#pragma once

#include <QDeadlineTimer>

#include <atomic>
#include <poll.h>

// A switch that one thread throws to end another thread's waits at once. Every
// wait of the mail code on a socket polls fd() beside its own descriptors, so
// request() wakes it whatever its time-out: closing the program never waits
// for a silent DNS server or mail exchanger.
class StopSignal final
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    // Any thread; once thrown it stays thrown.
    void request();
    bool isRequested() const;
    // Readable once request() has run.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_requested{false};
};

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// poll() on fds until one of them has an event, the deadline passes or stop
// (which may be null) is requested. Stopped wins over everything else.
WaitResult waitForEvents(pollfd *fds, nfds_t count, QDeadlineTimer deadline,
                         const StopSignal *stop);
