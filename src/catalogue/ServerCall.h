#pragma once

#include <QObject>
#include <QString>

#include <functional>

class SqlConnection;

// The one place where a statement reaches a catalogue on a server. The client
// library blocks in the network for as long as TCP does when a server goes
// silent without closing the connection, so every such call is bounded:
//
// - a watchdog thread gives each call serverTimeout() seconds; then it cancels
//   the call (fb_cancel_operation, from its own thread) and, when that brings
//   nothing back within a second (the cancel itself travels over the silent
//   connection), drops every connection of this process to that server, so
//   that every call on it returns with an error at once;
// - a call made from the window's thread runs on a thread of its own while the
//   window's event loop goes on (painting, timers, the close box, signals; not
//   the user's clicks and keys, which wait, so that no command starts inside
//   another), and after a moment the window is told that it waits.
//
// A call that was cut off throws DataError(Kind::Timeout). The server is then
// reported silent once, through ServerCall::notifier(); the window closes the
// catalogue on it as a whole. A catalogue without a server (embedded) runs
// its calls at once, on the calling thread: no network, nothing to bound.
namespace ServerCall {

// Seconds a call may take before it is cut off (the ServerTimeout setting).
int timeoutSeconds();
void setTimeoutSeconds(int seconds);

// Runs work, which uses connection's attachment (connection.database()), as
// described above. work runs on another thread when called from the window's
// thread: it must not touch widgets, and what it throws is thrown here.
void run(const SqlConnection &connection, const std::function<void()> &work);

// Runs work on the calling thread (a worker's), watched by the same deadline.
// attachment is the client library's handle to cancel (0 when not attached yet).
void guarded(const QString &host, int port, unsigned int attachment, const std::function<void()> &work);

// Ends every call to host:port now, as the deadline would (quitting while a call hangs).
void abandon(const QString &host, int port);
// Ends every call to any server.
void abandonAll();
// Calls under way to any server.
int running();
// Calls made from the window's thread that have not returned yet.
int windowCalls();

// The window's view of the calls; lives on the application's thread.
class Notifier final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // A call from the window has lasted more than a moment (true), or ended (false).
    void waiting(const QString &host, bool waiting);
    // A server did not answer within the deadline; its calls were cut off.
    void silent(const QString &host, int port);
};
Notifier *notifier();

} // namespace ServerCall
