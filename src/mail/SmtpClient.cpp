/*
 * Speaks SMTP over a non-blocking POSIX TCP socket, optionally wrapped in a TlsChannel, while
 * acting as a blocking client. connectToHost() resets state, connects in openSocket(), reads the
 * greeting, and greets with EHLO/HELO or, for a relay, through greetRelay(), startTls() and
 * login(). sendMessage() runs one mail transaction. All traffic passes through command(),
 * writeAll(), readReply() and receive(), which share m_fd, m_tls and m_input, the bytes read past
 * the last reply line. Failures set m_error through fail().
 */
#include "SmtpClient.h"

#include "HostLookup.h"
#include "MailInput.h"
#include "StopSignal.h"
#include "TlsChannel.h"

#include <QSysInfo>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A reply longer than this, in one line or in all of its lines together, is
// not a sane SMTP reply; stop reading it.
constexpr qsizetype MaxReplyBytes = 64 * 1024;
// How much of a server's line an error message quotes.
constexpr qsizetype MaxQuotedBytes = 200;

// Uses the GNU strerror_r, which returns a pointer to the text, not always one into buffer.
QString errnoText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// Reads errno for any result besides Stopped and TimedOut, so it must run right after the failed
// wait, before another call can change errno.
QString waitError(WaitResult result, const QString &timedOut)
{
    switch (result) {
    case WaitResult::Stopped:
        return QStringLiteral("Stopped");
    case WaitResult::TimedOut:
        return timedOut;
    default:
        return errnoText(errno);
    }
}

// Fills storage for connect() and returns the length to pass with it. Any address that is not IPv6
// is written as IPv4; a scope id that is not a number, such as an interface name, becomes 0.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    *storage = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        return sizeof *in6;
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *in4;
}

} // namespace

// Joins every line's text with spaces; a reply without text, such as a bare "250", reads as its
// code.
QString SmtpClient::Reply::text() const
{
    const QString joined = lines.join(u' ').trimmed();
    return joined.isEmpty() ? QString::number(code) : joined;
}

SmtpClient::SmtpClient(const StopSignal *stop)
    : m_stop(stop)
{
}

SmtpClient::~SmtpClient()
{
    closeSocket();
}

// Falls back to "localhost" when the machine's name is empty, holds a space or fails
// MailInput::isSafeHeaderText().
QString SmtpClient::localHostName()
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty() || name.contains(u' ') || !MailInput::isSafeHeaderText(name))
        return QStringLiteral("localhost");
    return name;
}

// Example: "a\n.b" becomes "a\r\n..b\r\n"; "x\r\r\n" gives two line ends, since a lone CR counts
// as one. An empty message stays empty.
QByteArray SmtpClient::dataBlock(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 2);
    bool lineStart = true;
    const qsizetype size = message.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = message.at(i);
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // A CR directly followed by LF is one line end: the LF is skipped.
            if (c == '\r' && i + 1 < size && message.at(i + 1) == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // A last line without a break still gets CR LF, so the "." that sendMessage() appends stands
    // on a line of its own.
    if (!lineStart)
        out += "\r\n";
    return out;
}

// Host and port are copied even from an unset relay, so passing one with an empty host clears the
// host and relay mode together.
void SmtpClient::setRelay(const RelayServer &relay)
{
    m_toRelay = relay.isSet();
    m_relay = relay;
    m_host = relay.host;
    m_port = relay.port;
}

// Example: {"AUTH PLAIN LOGIN", "AUTH=LOGIN"} gives {"PLAIN", "LOGIN"}; "AUTHX" or a bare "AUTH"
// is skipped. Case is not folded here; ehlo() already stores the lines in upper case.
QStringList SmtpClient::authMechanisms(const QStringList &extensions)
{
    QStringList mechanisms;
    for (const QString &extension : extensions) {
        if (!extension.startsWith(QLatin1String("AUTH")) || extension.size() < 5
            || (extension[4] != u' ' && extension[4] != u'='))
            continue;
        for (const QString &name : extension.mid(5).split(u' ', Qt::SkipEmptyParts)) {
            if (!mechanisms.contains(name))
                mechanisms << name;
        }
    }
    return mechanisms;
}

// Tries the looked-up addresses in order under one deadline for them all. An address whose socket
// or connect fails outright moves on to the next, keeping that error. A time-out or stop during a
// pending connect ends the whole attempt. With no addresses the error is "Host not found".
bool SmtpClient::openSocket(QDeadlineTimer deadline)
{
    HostLookup lookup(m_stop);
    if (!lookup.lookup(m_host, deadline))
        return fail(lookup.errorString());

    QString lastError = QStringLiteral("Host not found: %1").arg(m_host);
    for (const QHostAddress &address : lookup.addresses()) {
        sockaddr_storage target;
        const socklen_t length = toSockaddr(address, m_port, &target);
        const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errnoText(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&target), length) != 0) {
            error = errno;
            // Non-blocking connect: wait until writable; SO_ERROR then holds the connect's
            // outcome, 0 on success.
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const WaitResult waited = waitForEvents(&p, 1, deadline, m_stop);
                if (waited != WaitResult::Ready) {
                    ::close(fd);
                    return fail(waitError(waited, errnoText(ETIMEDOUT)));
                }
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        if (error == 0) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        lastError = errnoText(error);
    }
    return fail(lastError);
}

bool SmtpClient::connectToHost()
{
    // Drops any previous connection and its TLS state, then clears per-connection results so
    // nothing from an earlier attempt carries over.
    abort();
    m_error.clear();
    m_loginRefused = false;
    m_extensions.clear();
    const QDeadlineTimer deadline(m_timeouts.connectMs);
    if (!openSocket(deadline))
        return false;
    // Implicit TLS: the handshake comes before the greeting and uses the greeting's time-out.
    if (m_toRelay && m_relay.encryption == RelayServer::Encryption::Tls) {
        m_tls = std::make_unique<TlsChannel>(m_stop);
        if (!m_tls->handshake(m_fd, m_host, QDeadlineTimer(m_timeouts.greetingMs)))
            return fail(m_tls->errorString());
    }

    Reply reply;
    if (!readReply(&reply, m_timeouts.greetingMs))
        return false;
    if (reply.code != 220)
        return fail(reply);
    if (m_toRelay)
        return greetRelay();
    // ehlo() succeeds on any reply; a non-250 reply falls back to HELO on the same connection, for
    // servers without extensions.
    if (!ehlo(&reply))
        return false;
    if (reply.code != 250) {
        const QByteArray name = (m_heloName.isEmpty() ? localHostName() : m_heloName).toUtf8();
        if (!command("HELO " + name, m_timeouts.commandMs, &reply))
            return false;
        if (reply.code != 250)
            return fail(reply);
    }
    return true;
}

// Returns true whenever a reply arrived and leaves the code to the caller. On 250, every line
// after the first (which carries the server's name) is stored upper-cased as an extension;
// otherwise the list stays empty.
bool SmtpClient::ehlo(Reply *reply)
{
    const QByteArray name = (m_heloName.isEmpty() ? localHostName() : m_heloName).toUtf8();
    if (!command("EHLO " + name, m_timeouts.commandMs, reply))
        return false;
    m_extensions.clear();
    if (reply->code == 250) {
        for (qsizetype i = 1; i < reply->lines.size(); ++i)
            m_extensions << reply->lines[i].trimmed().toUpper();
    }
    return true;
}

bool SmtpClient::greetRelay()
{
    Reply reply;
    if (!ehlo(&reply))
        return false;
    if (reply.code != 250)
        return fail(reply);
    // Skipped when TLS began at connect. Otherwise STARTTLS is required, and EHLO is repeated to
    // replace the extension list read before TLS.
    if (!m_tls) {
        if (!m_extensions.contains(QLatin1String("STARTTLS"))) {
            quit();
            return fail(QStringLiteral("The server %1 does not offer STARTTLS, so the mail "
                                       "and the login would travel unencrypted; nothing was sent")
                            .arg(m_host));
        }
        if (!startTls())
            return false;
        if (!ehlo(&reply))
            return false;
        if (reply.code != 250)
            return fail(reply);
    }
    return m_relay.user.isEmpty() || login();
}

bool SmtpClient::startTls()
{
    Reply reply;
    if (!command("STARTTLS", m_timeouts.commandMs, &reply))
        return false;
    if (reply.code != 220)
        return fail(reply);
    // Bytes the server sent before the handshake would be taken as coming
    // from the secure connection (RFC 3207 section 6): refuse them.
    if (!m_input.isEmpty())
        return fail(QStringLiteral("The server %1 sent more than it should after STARTTLS").arg(m_host));
    m_tls = std::make_unique<TlsChannel>(m_stop);
    if (!m_tls->handshake(m_fd, m_host, QDeadlineTimer(m_timeouts.commandMs)))
        return fail(m_tls->errorString());
    return true;
}

// PLAIN is preferred when both are offered. For user "u" and password "p" the PLAIN token is the
// base64 of "\0u\0p", "AHUAcA==". LOGIN sends the user and then the password, each only while the
// server answers 334. Any final code but 235 marks the login refused.
bool SmtpClient::login()
{
    // Never a password in the clear, whoever asks for it.
    if (!m_tls)
        return fail(QStringLiteral("No login without encryption"));
    const QStringList offered = authMechanisms(m_extensions);
    const QByteArray user = m_relay.user.toUtf8();
    const QByteArray password = m_relay.password.toUtf8();
    Reply reply;
    if (offered.contains(QLatin1String("PLAIN"))) {
        const QByteArray token = (QByteArray(1, '\0') + user + '\0' + password).toBase64();
        if (!command("AUTH PLAIN " + token, m_timeouts.commandMs, &reply))
            return false;
    } else if (offered.contains(QLatin1String("LOGIN"))) {
        if (!command("AUTH LOGIN", m_timeouts.commandMs, &reply))
            return false;
        if (reply.code == 334 && !command(user.toBase64(), m_timeouts.commandMs, &reply))
            return false;
        if (reply.code == 334 && !command(password.toBase64(), m_timeouts.commandMs, &reply))
            return false;
    } else {
        return fail(QStringLiteral("The server %1 offers no login this program knows (PLAIN or LOGIN)")
                        .arg(m_host));
    }
    if (reply.code == 235)
        return true;
    m_loginRefused = true;
    return fail(QStringLiteral("The server refused the login: %1").arg(reply.text()));
}

// Needs a connection from connectToHost(). RSET first clears any transaction left from an earlier
// message; its reply is not checked.
bool SmtpClient::sendMessage(const QString &from, const QString &recipient,
                             const QByteArray &message)
{
    m_error.clear();
    if (m_fd < 0)
        return fail(QStringLiteral("Not connected"));
    // A line break in an address would start a command of its own.
    if (!MailInput::isSafeHeaderText(from) || !MailInput::isSafeHeaderText(recipient))
        return fail(QStringLiteral("A mail address holds a control character"));

    Reply reply;
    if (!command("RSET", m_timeouts.commandMs, &reply))
        return false;
    if (!command("MAIL FROM:<" + from.toUtf8() + '>', m_timeouts.commandMs, &reply))
        return false;
    if (reply.code != 250)
        return fail(reply);
    if (!command("RCPT TO:<" + recipient.toUtf8() + '>', m_timeouts.commandMs, &reply))
        return false;
    if (reply.code != 250 && reply.code != 251)
        return fail(reply);
    if (!command("DATA", m_timeouts.dataStartMs, &reply))
        return false;
    if (reply.code != 354)
        return fail(reply);
    // dataBlock() ends non-empty text with CR LF, so the appended ".\r\n" completes the
    // end-of-data sequence.
    if (!writeAll(dataBlock(message) + ".\r\n", m_timeouts.dataBlockMs))
        return false;
    if (!readReply(&reply, m_timeouts.dataEndMs))
        return false;
    if (reply.code != 250)
        return fail(reply);
    return true;
}

// Peeks one byte without consuming it or blocking. 0 means the peer closed; EAGAIN means alive
// with nothing pending; pending bytes also count as connected.
bool SmtpClient::isConnected()
{
    if (m_fd < 0)
        return false;
    char c;
    const ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return false; // orderly shutdown by the peer
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return false;
    return true;
}

void SmtpClient::quit()
{
    if (isConnected()) {
        // One try, no wait: the reply to QUIT is not read (RFC 5321 allows it,
        // and the program has never waited for it).
        static const char line[] = "QUIT\r\n";
        // Non-blocking, with MSG_NOSIGNAL so a closed peer gives an error instead of SIGPIPE; the
        // result is ignored.
        [[maybe_unused]] const ssize_t n =
            ::send(m_fd, line, sizeof line - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    closeSocket();
}

void SmtpClient::abort()
{
    closeSocket();
}

// Can be called again on a closed client. The TLS shutdown runs while the descriptor is still
// open, and m_input is cleared so bytes of an old connection never reach the next reply.
void SmtpClient::closeSocket()
{
    if (m_tls && m_fd >= 0)
        m_tls->shutdown();
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_input.clear();
}

// Without TLS, partial sends advance, and EAGAIN waits for POLLOUT under a fresh blockMs deadline
// each time, so the limit applies to each stall, not to the whole write. With TLS, the rest goes
// to TlsChannel::write() in one call. A send error other than EINTR or EAGAIN closes the socket.
bool SmtpClient::writeAll(const QByteArray &bytes, int blockMs)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (m_stop && m_stop->isRequested())
            return fail(QStringLiteral("Stopped"));
        if (m_fd < 0)
            return fail(QStringLiteral("Not connected"));
        if (m_tls) {
            if (m_tls->write(bytes.constData() + sent, bytes.size() - sent, QDeadlineTimer(blockMs)) < 0)
                return fail(m_tls->timedOut() ? QStringLiteral("Timed out sending to the server")
                                              : m_tls->errorString());
            return true;
        }
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += n;
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            pollfd p{m_fd, POLLOUT, 0};
            const WaitResult waited = waitForEvents(&p, 1, QDeadlineTimer(blockMs), m_stop);
            if (waited != WaitResult::Ready)
                return fail(waitError(waited, QStringLiteral("Timed out sending to the server")));
            continue;
        }
        closeSocket();
        return fail(errnoText(error));
    }
    return true;
}

// Reads lines from m_input, refilling it through receive() under one deadline for the whole reply.
// "250-PIPELINING" continues; "250 OK" or a bare "250" ends it. The code comes from the first line
// only, and bytes after the last line stay in m_input for the next reply.
bool SmtpClient::readReply(Reply *reply, int timeoutMs)
{
    *reply = Reply();
    const QDeadlineTimer deadline(timeoutMs);
    // A server that keeps sending continuation lines would otherwise hold
    // the client until the time-out, and its lines in memory.
    qsizetype replyBytes = 0;
    for (;;) {
        qsizetype end = m_input.indexOf('\n');
        while (end < 0) {
            if (m_fd < 0)
                return fail(QStringLiteral("Not connected"));
            // Checked before each read so a single unterminated line cannot grow past the limit.
            if (replyBytes + m_input.size() > MaxReplyBytes)
                return fail(QStringLiteral("The server's reply is too long"));
            char buffer[4096];
            const qsizetype n = receive(buffer, sizeof buffer, deadline,
                                        QStringLiteral("Timed out waiting for the server's reply"));
            if (n == 0)
                return fail(QStringLiteral("Connection closed by the server"));
            if (n < 0)
                return false;
            m_input.append(buffer, n);
            end = m_input.indexOf('\n');
        }
        QByteArray line = m_input.left(end);
        m_input.remove(0, end + 1);
        replyBytes += end + 1;
        if (replyBytes > MaxReplyBytes)
            return fail(QStringLiteral("The server's reply is too long"));
        if (line.endsWith('\r'))
            line.chop(1);
        const bool numbered = line.size() >= 3 && std::isdigit(uchar(line[0]))
            && std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2]));
        // A fourth character other than a space or hyphen, as in "250X", is not a reply line.
        if (!numbered || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return fail(QStringLiteral("Unexpected reply from the server: %1")
                            .arg(QString::fromUtf8(line.left(MaxQuotedBytes))));
        if (reply->lines.isEmpty())
            reply->code = line.left(3).toInt();
        reply->lines << QString::fromUtf8(line.mid(4));
        if (line.size() <= 3 || line[3] == ' ')
            return true;
    }
}

// Without TLS, a poll that reports ready followed by a recv that finds nothing (EAGAIN) loops back
// to poll under the same deadline. On 0 the socket is closed here, so later calls see "Not
// connected".
qsizetype SmtpClient::receive(char *buffer, qsizetype size, QDeadlineTimer deadline,
                               const QString &timedOut)
{
    if (m_tls) {
        const qsizetype n = m_tls->read(buffer, size, deadline);
        if (n == 0)
            closeSocket();
        if (n < 0)
            fail(m_tls->timedOut() ? timedOut : m_tls->errorString());
        return n;
    }
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const WaitResult waited = waitForEvents(&p, 1, deadline, m_stop);
        if (waited != WaitResult::Ready) {
            fail(waitError(waited, timedOut));
            return -1;
        }
        const ssize_t n = ::recv(m_fd, buffer, size_t(size), MSG_DONTWAIT);
        if (n == 0)
            closeSocket();
        if (n >= 0)
            return n;
        const int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            continue;
        closeSocket();
        fail(errnoText(error));
        return -1;
    }
}

// Writing and reading each get their own timeoutMs deadline, so one command can take up to twice
// that.
bool SmtpClient::command(const QByteArray &line, int timeoutMs, Reply *reply)
{
    return writeAll(line + "\r\n", timeoutMs) && readReply(reply, timeoutMs);
}

bool SmtpClient::fail(const Reply &reply)
{
    return fail(reply.text());
}

// Always returns false, so callers can end with return fail(...).
bool SmtpClient::fail(const QString &error)
{
    m_error = error;
    return false;
}
