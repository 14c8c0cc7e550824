#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <memory>

class StopSignal;
class TlsChannel;

// The user's own mail server for outgoing mail (submission): every
// desktop mail program's way out of a network that blocks port 25.
struct RelayServer
{
    enum class Encryption { StartTls, Tls };
    QString host;
    quint16 port = 587;
    Encryption encryption = Encryption::StartTls; // Tls: from the first byte, as on 465
    QString user; // empty: no login
    QString password;

    bool isSet() const { return !host.isEmpty(); }
};

// How long each stage of the dialogue may take before a silent exchanger
// counts as a failed attempt; the defaults are the minimums of RFC 5321
// section 4.5.3.2. Tests make them short.
struct SmtpTimeouts
{
    int connectMs = 5 * 60 * 1000;   // name look-up and TCP connection (as the greeting)
    int greetingMs = 5 * 60 * 1000;  // 4.5.3.2.1 initial 220 message
    int commandMs = 5 * 60 * 1000;   // 4.5.3.2.2/3 MAIL, RCPT; also EHLO, HELO, RSET
    int dataStartMs = 2 * 60 * 1000; // 4.5.3.2.4 DATA initiation (the 354)
    int dataBlockMs = 3 * 60 * 1000; // 4.5.3.2.5 each block of message data sent
    int dataEndMs = 10 * 60 * 1000;  // 4.5.3.2.6 DATA termination (the 250 after ".")
};

// The SMTP client of the relay worker, on a POSIX TCP socket, blocking on the
// caller's thread; every wait also ends at once when the StopSignal is
// requested.
//
// To a mail exchanger (the default) it speaks RFC 5321 without authentication
// or encryption; the dialogue, as it reaches the exchanger:
//   connectToHost(): wait for 220; "EHLO name"; when the reply is not 250,
//                    "HELO name" on the same connection, expecting 250.
//   sendMessage():   "RSET" (any reply); "MAIL FROM:<from>" 250;
//                    "RCPT TO:<recipient>" 250 or 251; "DATA" 354; the
//                    message, CR LF line ends, a line starting with "." sent
//                    with one more "." in front; "." alone, expecting 250.
//   quit():          "QUIT", then close without waiting for the reply.
//
// To a relay server (setRelay), connectToHost() instead: TLS at once when
// the server wants it from the first byte; the 220; "EHLO name", expecting
// 250 (no HELO: a server without extensions offers neither STARTTLS nor
// AUTH); with STARTTLS, "STARTTLS" 220, TLS, and "EHLO name" again; then,
// when a user is set, AUTH PLAIN or AUTH LOGIN, as the server offers, 235.
// The certificate is checked (TlsChannel) before anything else is said; a
// server that offers no STARTTLS gets QUIT and neither login nor message.
// sendMessage() and quit() are then the same as for an exchanger.
//
// Any other reply, a lost or refused connection or a time-out is a failure;
// errorString() then holds the server's reply text (without its code) or the
// network error's text. A failure leaves an open connection open, as the
// worker expects: its next attempt QUITs it first, and the destructor closes
// it without QUIT.
class SmtpClient final
{
public:
    explicit SmtpClient(const StopSignal *stop = nullptr);
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    void setHost(const QString &host) { m_host = host; }
    QString host() const { return m_host; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    void setTimeouts(const SmtpTimeouts &timeouts) { m_timeouts = timeouts; }
    // The name given with EHLO and HELO; localHostName() unless set.
    void setHeloName(const QString &name) { m_heloName = name; }
    // Speak to this relay server instead of an exchanger; sets host and port.
    void setRelay(const RelayServer &relay);

    // Looks the host up (HostLookup), connects to the first of its addresses
    // that accepts, reads the greeting and greets back. Drops any earlier
    // connection without QUIT first.
    bool connectToHost();
    bool sendMessage(const QString &from, const QString &recipient, const QByteArray &message);
    // The socket is open and the peer has not closed it.
    bool isConnected();
    void quit();
    // Closes without QUIT.
    void abort();

    QString errorString() const { return m_error; }
    // The last failure was the server refusing the login.
    bool loginRefused() const { return m_loginRefused; }
    // The keywords of the last EHLO reply, upper case ("STARTTLS", "AUTH PLAIN LOGIN").
    QStringList extensions() const { return m_extensions; }

    // The login methods that the extensions offer, from "AUTH ..." or the
    // old "AUTH=..." form, upper case, in the server's order.
    static QStringList authMechanisms(const QStringList &extensions);

    // The local computer's host name, for EHLO and HELO.
    static QString localHostName();
    // message as DATA carries it, without the final ".": every line ends in
    // CR LF (bare CR and LF become CR LF) and a line that begins with "."
    // gets one more "." in front.
    static QByteArray dataBlock(const QByteArray &message);

private:
    struct Reply
    {
        int code = 0;
        QStringList lines; // the text after each line's code
        QString text() const;
    };

    bool openSocket(QDeadlineTimer deadline);
    bool greetRelay();
    bool startTls();
    bool login();
    bool ehlo(Reply *reply);
    // Reads what has arrived, waiting up to deadline: >0 bytes, 0 at the
    // server's close (socket closed), -1 on failure (m_error set).
    qsizetype receive(char *buffer, qsizetype size, QDeadlineTimer deadline, const QString &timedOut);
    bool writeAll(const QByteArray &bytes, int blockMs);
    bool readReply(Reply *reply, int timeoutMs);
    bool command(const QByteArray &line, int timeoutMs, Reply *reply);
    bool fail(const Reply &reply);
    bool fail(const QString &error);
    void closeSocket();

    const StopSignal *m_stop;
    QString m_host;
    quint16 m_port = 25;
    SmtpTimeouts m_timeouts;
    QString m_heloName;
    bool m_toRelay = false;
    RelayServer m_relay;
    std::unique_ptr<TlsChannel> m_tls;
    QStringList m_extensions;
    bool m_loginRefused = false;
    int m_fd = -1;
    QByteArray m_input;
    QString m_error;
};
