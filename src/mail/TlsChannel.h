#pragma once

#include <QDeadlineTimer>
#include <QString>

class StopSignal;
struct ssl_ctx_st;
struct ssl_st;

// TLS (OpenSSL) on a connected, non-blocking socket that the caller owns, for
// the SMTP client's way to a relay server. The server's certificate must chain
// to the system's trust store (OpenSSL's default paths, which SSL_CERT_FILE
// and SSL_CERT_DIR replace) and name the host the user gave; anything else
// ends the handshake. Every wait ends at the deadline or at once when the
// StopSignal is requested.
class TlsChannel final
{
public:
    explicit TlsChannel(const StopSignal *stop = nullptr);
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    bool handshake(int fd, const QString &host, QDeadlineTimer deadline);
    // Bytes written (all of them) or -1.
    qsizetype write(const char *data, qsizetype size, QDeadlineTimer deadline);
    // Bytes read, 0 when the peer closed, -1 on failure.
    qsizetype read(char *buffer, qsizetype size, QDeadlineTimer deadline);
    // Sends close_notify when it can without waiting; the socket stays the caller's.
    void shutdown();

    QString errorString() const { return m_error; }
    bool timedOut() const { return m_timedOut; }
    // "TLSv1.3", for status texts and tests.
    QString protocol() const;

private:
    // Waits for what OpenSSL asked for after result; false with m_error set.
    bool waitFor(int result, QDeadlineTimer deadline);
    bool failWithQueue(const QString &what);

    const StopSignal *m_stop;
    ssl_ctx_st *m_context = nullptr;
    ssl_st *m_ssl = nullptr;
    int m_fd = -1;
    QString m_error;
    bool m_timedOut = false;
};
