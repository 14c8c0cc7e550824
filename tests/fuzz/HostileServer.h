#pragma once

// A mail exchanger on loopback that answers whatever it is given, whatever
// the client says: the hostile server of the SMTP client's fuzz target and of
// the test that replays its findings.

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class HostileServer final
{
public:
    // Sends what the source hands out, piece by piece, until it hands out an
    // empty piece or the client goes away; then closes its side for writing
    // and waits for the client to close.
    using Source = std::function<QByteArray()>;

    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    std::uint16_t port() const { return m_port; }
    // Serves one connection on a thread of its own.
    void serve(Source source);
    // Waits for that connection to end; the bytes sent.
    std::uint64_t finish();

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_sent{0};
};
