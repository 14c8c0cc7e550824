/*
 * Puts a watchdog over calls to a database server. Each guarded call is registered with a deadline
 * in a process-wide registry. A detached thread checks the deadlines every 100 ms, asks the engine
 * to cancel a call that is overdue, and, if the call has not come back after a further second,
 * shuts down every socket to that server, marks its calls as cut off and emits silent. guarded()
 * turns a cut-off call into a Timeout DataError. run() moves a call made from the application's
 * thread onto a worker thread and keeps the event loop turning, without user input, until the
 * worker finishes.
 */
#include "ServerCall.h"

#include "DataError.h"
#include "SqlConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <ibase.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// How long a cancelled call may take to come back before its server's
// connections are dropped.
constexpr qint64 kCancelGraceMs = 1000;
// How long a call from the window may last before the window says it waits.
constexpr int kWaitingAfterMs = 300;

// One guarded call: its server, the attachment handle to cancel, when it becomes overdue and when
// the cancel was sent (-1 means not yet), all on the registry's clock. cutOff marks that its
// server's connections were dropped.
struct Call
{
    QString host;
    int port = 0;
    unsigned int attachment = 0;
    qint64 deadline = 0;
    qint64 cancelledAt = -1;
    bool cutOff = false;
};

// Never destroyed: the watchdog thread outlives main().
struct Registry
{
    std::mutex mutex;
    std::condition_variable wake;
    std::list<std::shared_ptr<Call>> calls;
    bool watching = false;
    QElapsedTimer clock;
};

Registry &registry()
{
    // The clock starts with the registry, so deadlines and cancel times are milliseconds since the
    // registry was first used.
    static Registry *r = [] {
        auto *created = new Registry;
        created->clock.start();
        return created;
    }();
    return *r;
}

// Read in enter(), so a new timeout applies only to calls registered after the change.
std::atomic<int> g_timeoutSeconds{10};
std::atomic<int> g_windowCalls{0};

int effectivePort(int port)
{
    // A port of 0 or below means 3050, so a call with port 0 and a call with 3050 count as the
    // same server.
    return port > 0 ? port : 3050;
}

// The addresses that host names, for matching the peers of open sockets.
QList<QHostAddress> addressesOf(const QString &host)
{
    QHostAddress literal;
    // A literal address needs no lookup. Otherwise every address the resolver returns is kept, so
    // a host with both IPv4 and IPv6 entries matches sockets of either family.
    if (literal.setAddress(host))
        return {literal};
    QList<QHostAddress> found;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) == 0) {
        for (addrinfo *a = result; a; a = a->ai_next)
            found << QHostAddress(a->ai_addr);
        freeaddrinfo(result);
    }
    return found;
}

// Drops every TCP connection of this process to host:port: a call blocked in
// it returns at once with a lost connection. The client library keeps no other
// way to give up on a connection whose peer has gone silent.
void dropConnections(const QString &host, int port)
{
    const QList<QHostAddress> addresses = addressesOf(host);
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        // Skips entries that are not whole numbers, such as . and .., and the descriptor of the
        // directory being listed.
        if (!end || *end || fd < 0 || fd == dirfd(dir))
            continue;
        struct stat info{};
        if (fstat(int(fd), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        const QHostAddress address(reinterpret_cast<sockaddr *>(&peer));
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port);
        // Only peers on the server's port are compared: a server given with port 0 matches sockets
        // whose peer port is 3050.
        if (peerPort != effectivePort(port))
            continue;
        for (const QHostAddress &a : addresses) {
            if (a.isEqual(address, QHostAddress::TolerantConversion)) {
                ::shutdown(int(fd), SHUT_RDWR);
                break;
            }
        }
    }
    closedir(dir);
}

void tellSilent(const QString &host, int port)
{
    ServerCall::Notifier *n = ServerCall::notifier();
    // Queued to the notifier, so slots of silent run in the notifier's thread and not in the
    // watchdog's.
    QMetaObject::invokeMethod(n, [n, host, port] { emit n->silent(host, port); }, Qt::QueuedConnection);
}

// Cuts off every call to host:port; the registry's lock is held.
void cutOffLocked(Registry &r, const QString &host, int port)
{
    for (const auto &call : r.calls) {
        if (call->host == host && effectivePort(call->port) == effectivePort(port))
            call->cutOff = true;
    }
}

void watch()
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    for (;;) {
        // Waits at most 100 ms, so each deadline is checked at that interval.
        r.wake.wait_for(lock, std::chrono::milliseconds(100));
        const qint64 now = r.clock.elapsed();
        QList<unsigned int> toCancel;
        QList<QPair<QString, int>> toDrop;
        for (const auto &call : r.calls) {
            if (call->cutOff)
                continue;
            // The first pass after the deadline asks the engine to cancel. A call with no
            // attachment yet, still attaching, gets cancelledAt set a full grace period back, so
            // it is dropped in this same pass: at now 12000, cancelledAt becomes 11000, and 12000
            // >= 11000 + 1000.
            if (call->cancelledAt < 0 && now >= call->deadline) {
                call->cancelledAt = now;
                if (call->attachment)
                    toCancel << call->attachment;
                else
                    call->cancelledAt = now - kCancelGraceMs; // nothing to cancel yet: attaching
            }
            // A cancel that has not brought the call back within the grace period drops the
            // server. Each server is listed once, however many of its calls are overdue.
            if (call->cancelledAt >= 0 && now >= call->cancelledAt + kCancelGraceMs) {
                const QPair<QString, int> server{call->host, effectivePort(call->port)};
                if (!toDrop.contains(server))
                    toDrop << server;
            }
        }
        // Every call to a dropped server is cut off, including calls not yet overdue, because
        // their connections go down as well.
        for (const auto &[host, port] : std::as_const(toDrop))
            cutOffLocked(r, host, port);
        // The lock is released around the engine and socket calls, which may block, so that
        // enter() and leave() are not held up meanwhile. The handles and servers were copied out
        // while the lock was held.
        lock.unlock();
        for (unsigned int attachment : std::as_const(toCancel)) {
            ISC_STATUS_ARRAY status{};
            isc_db_handle handle = attachment;
            // fb_cancel_raise makes the request running on that attachment fail with a
            // cancellation error.
            fb_cancel_operation(status, &handle, fb_cancel_raise);
        }
        for (const auto &[host, port] : std::as_const(toDrop)) {
            dropConnections(host, port);
            tellSilent(host, port);
        }
        lock.lock();
    }
}

// Registers a call with a deadline the current timeout ahead. The first call also starts the
// detached watchdog thread, which runs as long as the process does.
std::shared_ptr<Call> enter(const QString &host, int port, unsigned int attachment)
{
    Registry &r = registry();
    auto call = std::make_shared<Call>();
    call->host = host;
    call->port = port;
    call->attachment = attachment;
    std::lock_guard lock(r.mutex);
    call->deadline = r.clock.elapsed() + qint64(g_timeoutSeconds) * 1000;
    r.calls.push_back(call);
    if (!r.watching) {
        r.watching = true;
        std::thread(watch).detach();
    }
    return call;
}

// Takes the call out; true when it was cut off.
bool leave(const std::shared_ptr<Call> &call)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.calls.remove(call);
    // Read while the lock is held, so a cut-off made by the watchdog just before removal is still
    // reported.
    return call->cutOff;
}

DataError noAnswer(const QString &host)
{
    return DataError(QStringLiteral("The server %1 does not answer").arg(host), DataError::Kind::Timeout);
}

} // namespace

namespace ServerCall {

int timeoutSeconds() { return g_timeoutSeconds; }
// Zero or a negative value falls back to 10 seconds.
void setTimeoutSeconds(int seconds) { g_timeoutSeconds = seconds > 0 ? seconds : 10; }

Notifier *notifier()
{
    // Moved to the application's thread when one exists, so queued emits are delivered there. A
    // notifier created before the application stays in the thread that created it.
    static Notifier *n = [] {
        auto *created = new Notifier;
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return n;
}

void guarded(const QString &host, int port, unsigned int attachment, const std::function<void()> &work)
{
    // With no host there is no server to go silent, so the work runs unwatched.
    if (host.isEmpty()) {
        work();
        return;
    }
    const std::shared_ptr<Call> call = enter(host, port, attachment);
    try {
        work();
    } catch (const DataError &) {
        // A call that was cut off surfaces as the Timeout error, whatever the engine reported for
        // the lost connection. Any other exception passes on unchanged once the call is
        // deregistered.
        if (leave(call))
            throw noAnswer(host);
        throw;
    } catch (...) {
        leave(call);
        throw;
    }
    // Work that returned normally is still reported as a timeout when it was cut off meanwhile,
    // because its connection is gone.
    if (leave(call))
        throw noAnswer(host);
}

void run(const SqlConnection &connection, const std::function<void()> &work)
{
    const QString host = connection.host();
    if (host.isEmpty()) {
        work();
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    const int port = connection.port();
    const SqlConnection::Binding binding = connection.binding();
    // Off the application's thread, or before any application exists, the call blocks its own
    // thread under the watchdog.
    if (!app || QThread::currentThread() != app->thread()) {
        guarded(host, port, binding.attachment, work);
        return;
    }

    // From the window's thread: the call runs elsewhere, the event loop goes on.
    ++g_windowCalls;
    const auto counted = qScopeGuard([] { --g_windowCalls; });
    struct State
    {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        QPointer<QEventLoop> loop;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    Notifier *n = notifier();
    // work is captured by reference. The join below keeps it alive for the whole of the worker's
    // run.
    std::thread worker([state, binding, host, port, &work, n] {
        try {
            const SqlConnection::BoundHere bound(binding);
            guarded(host, port, binding.attachment, work);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        // The quit is queued to the notifier, so it runs in this thread's event loop. The QPointer
        // tells whether that loop still exists.
        QMetaObject::invokeMethod(n, [state] {
            if (state->loop)
                state->loop->quit();
        }, Qt::QueuedConnection);
    });
    bool told = false;
    QTimer waiting;
    waiting.setSingleShot(true);
    // After 300 ms without an answer the window is told that it waits. told pairs that emit with
    // the false emit at the end.
    QObject::connect(&waiting, &QTimer::timeout, n, [&] {
        told = true;
        emit n->waiting(host, true);
    });
    waiting.start(kWaitingAfterMs);
    // User input waits: no command may start inside this one. The worker ends
    // at the latest when the watchdog has dropped its connection.
    while (!state->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Joined only after done is set, which the worker does once guarded() has returned or thrown.
    // So the join waits at most for the queued quit to be posted.
    worker.join();
    waiting.stop();
    if (told)
        emit n->waiting(host, false);
    if (state->error)
        std::rethrow_exception(state->error);
}

// Marks every registered call to the server as cut off before its sockets are dropped. Each such
// call, on leaving, then throws Timeout instead of the engine's lost-connection error.
void abandon(const QString &host, int port)
{
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        cutOffLocked(r, host, port);
    }
    dropConnections(host, port);
}

void abandonAll()
{
    Registry &r = registry();
    // The servers are collected while the lock is held and abandoned after it is released, because
    // abandon() takes the same lock and std::mutex does not nest.
    QList<QPair<QString, int>> servers;
    {
        std::lock_guard lock(r.mutex);
        for (const auto &call : r.calls) {
            const QPair<QString, int> server{call->host, effectivePort(call->port)};
            if (!servers.contains(server))
                servers << server;
        }
    }
    for (const auto &[host, port] : std::as_const(servers))
        abandon(host, port);
}

// Calls from the application's thread now in progress, counted up in run() and counted down by its
// scope guard.
int windowCalls() { return g_windowCalls; }

// Every call registered and not yet left, whether from the window or from another thread.
int running()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return int(r.calls.size());
}

} // namespace ServerCall
