/*
 * Runs a one-connection TCP server on a loopback port that the system picks. The constructor binds
 * and listens, serve starts a thread that accepts one client and writes whatever the source
 * returns, and finish joins that thread and returns the byte count. Call finish before serving
 * again, because assigning to a thread that is still joinable ends the program.
 */
#include "HostileServer.h"

#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

HostileServer::HostileServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, and getsockname reads back which one
    // it chose.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
}

HostileServer::~HostileServer()
{
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

void HostileServer::serve(Source source)
{
    m_sent = 0;
    m_thread = std::thread([this, source = std::move(source)] {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        bool open = true;
        while (open) {
            const QByteArray piece = source();
            if (piece.isEmpty())
                break;
            for (qsizetype done = 0; done < piece.size();) {
                // MSG_NOSIGNAL makes a write to a client that has gone away return an error
                // instead of raising a signal that would stop the whole process.
                const ssize_t n = ::send(fd, piece.constData() + done, std::size_t(piece.size() - done), MSG_NOSIGNAL);
                if (n <= 0) {
                    open = false; // the client closed: it stopped listening
                    break;
                }
                done += n;
                m_sent += std::uint64_t(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
        // Whatever the client still sends is read and dropped, until it closes.
        char sink[4096];
        // Draining until the client closes lets it read the last bytes sent, since closing with
        // its data still unread could reset the connection.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    });
}

std::uint64_t HostileServer::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_sent;
}
