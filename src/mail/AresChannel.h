#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <ares.h>

class StopSignal;

// One c-ares channel, driven on the calling thread by poll() so that a wait
// ends at a deadline or at a stop request instead of when c-ares gives up.
// Internal to the mail library: MxResolver and HostLookup each hold one.
class AresChannel final
{
public:
    enum class Result { Finished, TimedOut, Stopped, Failed };

    AresChannel() = default;
    ~AresChannel();
    AresChannel(const AresChannel &) = delete;
    AresChannel &operator=(const AresChannel &) = delete;

    // options and optmask as for ares_init_options; the system's resolver
    // configuration fills in whatever they leave out.
    bool init(ares_options *options, int optmask, QString *error);
    ares_channel handle() const { return m_channel; }

    // Processes the channel's sockets and time-outs until finished becomes
    // true (the request's callback sets it), the deadline passes, or stop is
    // requested. On TimedOut and Stopped the request is cancelled, so its
    // callback has run (with ARES_ECANCELLED) before this returns.
    Result run(const bool &finished, QDeadlineTimer deadline, const StopSignal *stop);

private:
    ares_channel m_channel = nullptr;
};
