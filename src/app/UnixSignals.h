#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

// Turns the signals with which a desktop or a terminal asks a program to end
// (SIGTERM at logout, SIGINT for Ctrl+C, SIGHUP when the terminal goes away)
// into a Qt signal on the main thread, where the program can close the normal
// way. The handler itself only writes the signal's number into a pipe that a
// QSocketNotifier watches (the self-pipe trick): almost nothing else is safe
// inside a handler.
//
// Libraries in the process claim these signals for themselves after start-up:
// the Firebird client installs a handler of its own for SIGTERM and SIGINT
// whenever it attaches a catalogue, one that shuts the engine down and leaves
// the program running; Chromium (WebEngine) resets them to their defaults when
// it starts. So the handler is made ours again each time the main thread's
// event loop is about to wait, that is, right after whatever handler of the
// program attached a catalogue or started a player; a sigaction() query per
// signal is all that costs.
//
// One object per process, made on the main thread after its event dispatcher.
class UnixSignals final : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

    UnixSignals(const UnixSignals &) = delete;
    UnixSignals &operator=(const UnixSignals &) = delete;

    static constexpr std::array<int, 3> Handled = {SIGTERM, SIGINT, SIGHUP};

    // Installs the handler again where another one has taken its place; the
    // number of signals that had to be taken back.
    int reassert();

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
