#include "UnixSignals.h"

#include <QSocketNotifier>
#include <QAbstractEventDispatcher>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to close; dropping this one is fine.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

bool isOurs(int signalNumber)
{
    struct sigaction current = {};
    if (::sigaction(signalNumber, nullptr, &current) != 0)
        return true; // nothing to be done about it
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == &onSignal;
}

void install(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the handler does all its work later.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

void restoreDefault(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

// Chromium may have started with these signals blocked on the main thread.
void unblock()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : UnixSignals::Handled)
        sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

UnixSignals::UnixSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(g_pipe[0] < 0);
    // Close-on-exec, so that WebEngine's helper processes do not inherit it;
    // non-blocking, so that a handler never waits.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::readPipe);
    for (int signalNumber : Handled)
        install(signalNumber);
    unblock();

    // Whatever a handler of the program did (attach a catalogue, start a
    // player), the handler is ours again before the program waits for input.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &UnixSignals::reassert);
}

UnixSignals::~UnixSignals()
{
    if (g_pipe[0] < 0)
        return;
    for (int signalNumber : Handled) {
        if (isOurs(signalNumber))
            restoreDefault(signalNumber);
    }
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int UnixSignals::reassert()
{
    if (g_pipe[0] < 0)
        return 0;
    int taken = 0;
    for (int signalNumber : Handled) {
        if (!isOurs(signalNumber)) {
            install(signalNumber);
            ++taken;
        }
    }
    if (taken > 0)
        unblock();
    return taken;
}

void UnixSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
