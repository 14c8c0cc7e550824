#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class StopSignal;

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

// The SMTP client of the relay worker (RFC 5321, no authentication, no
// encryption), on a POSIX TCP socket, blocking on the caller's thread; every
// wait also ends at once when the StopSignal is requested.
//
// The dialogue, as it reaches the exchanger:
//   connectToHost(): wait for 220; "EHLO name"; when the reply is not 250,
//                    "HELO name" on the same connection, expecting 250.
//   sendMessage():   "RSET" (any reply); "MAIL FROM:<from>" 250;
//                    "RCPT TO:<recipient>" 250 or 251; "DATA" 354; the
//                    message, CR LF line ends, a line starting with "." sent
//                    with one more "." in front; "." alone, expecting 250.
//   quit():          "QUIT", then close without waiting for the reply.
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
    int m_fd = -1;
    QByteArray m_input;
    QString m_error;
};
