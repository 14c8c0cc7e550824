#include "TlsChannel.h"

#include "StopSignal.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <sys/socket.h>

namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the
// server has gone; a program must not die of a relay that hangs up. This one
// sends with MSG_NOSIGNAL and is otherwise the plain socket.
int fdOf(BIO *bio)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO *bio, const char *data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fdOf(bio), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int bioRead(BIO *bio, char *buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fdOf(bio), buffer, size_t(size), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long bioCtrl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD *socketMethod()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "jumbletop socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

QString openSslQueueText()
{
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = QString::fromUtf8(buffer); // the last one is the closest to the cause
    }
    return text;
}

} // namespace

TlsChannel::TlsChannel(const StopSignal *stop)
    : m_stop(stop)
{
}

TlsChannel::~TlsChannel()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_context)
        SSL_CTX_free(m_context);
}

QString TlsChannel::protocol() const
{
    return m_ssl ? QString::fromLatin1(SSL_get_version(m_ssl)) : QString();
}

bool TlsChannel::failWithQueue(const QString &what)
{
    const QString detail = openSslQueueText();
    m_error = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    return false;
}

bool TlsChannel::waitFor(int result, QDeadlineTimer deadline)
{
    const int error = SSL_get_error(m_ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ)
        events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE)
        events = POLLOUT;
    else if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && result == 0))
        return failWithQueue(QStringLiteral("Connection closed by the server"));
    else if (error == SSL_ERROR_SYSCALL)
        return failWithQueue(QString::fromLocal8Bit(strerror(errno)));
    else
        return failWithQueue(QStringLiteral("TLS failure"));
    pollfd p{m_fd, events, 0};
    switch (waitForEvents(&p, 1, deadline, m_stop)) {
    case WaitResult::Ready:
        return true;
    case WaitResult::Stopped:
        m_error = QStringLiteral("Stopped");
        return false;
    case WaitResult::TimedOut:
        m_timedOut = true;
        m_error = QStringLiteral("Timed out waiting for the server");
        return false;
    case WaitResult::Failed:
        break;
    }
    m_error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

bool TlsChannel::handshake(int fd, const QString &host, QDeadlineTimer deadline)
{
    m_error.clear();
    m_timedOut = false;
    m_fd = fd;
    ERR_clear_error();
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context)
        return failWithQueue(QStringLiteral("TLS is not available"));
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // A server that closes without close_notify has still closed.
    SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(m_context) != 1)
        return failWithQueue(QStringLiteral("The system's certificates cannot be read"));
    m_ssl = SSL_new(m_context);
    BIO *bio = m_ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio)
        return failWithQueue(QStringLiteral("TLS is not available"));
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(fd)));
    SSL_set_bio(m_ssl, bio, bio);

    // The certificate must name the host as the user wrote it: a name, or an
    // address when an address was given.
    const bool isAddress = !QHostAddress(host).isNull();
    const QByteArray name = isAddress ? host.toLatin1() : QUrl::toAce(host);
    if (name.isEmpty())
        return failWithQueue(QStringLiteral("Not a host name: %1").arg(host));
    X509_VERIFY_PARAM *param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                                : X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    if (named != 1)
        return failWithQueue(QStringLiteral("Not a host name: %1").arg(host));
    if (!isAddress)
        SSL_set_tlsext_host_name(m_ssl, name.constData());

    for (;;) {
        const int result = SSL_connect(m_ssl);
        if (result == 1)
            return true;
        const long verified = SSL_get_verify_result(m_ssl);
        if (verified != X509_V_OK) {
            ERR_clear_error();
            m_error = QStringLiteral("The certificate of %1 is not accepted: %2")
                          .arg(host, QString::fromUtf8(X509_verify_cert_error_string(verified)));
            return false;
        }
        if (!waitFor(result, deadline)) {
            if (!m_timedOut && m_error != QLatin1String("Stopped"))
                m_error = QStringLiteral("No secure connection to %1: %2").arg(host, m_error);
            return false;
        }
    }
}

qsizetype TlsChannel::write(const char *data, qsizetype size, QDeadlineTimer deadline)
{
    m_error.clear();
    m_timedOut = false;
    qsizetype sent = 0;
    while (sent < size) {
        if (m_stop && m_stop->isRequested()) {
            m_error = QStringLiteral("Stopped");
            return -1;
        }
        ERR_clear_error();
        const int chunk = int(qMin<qsizetype>(size - sent, 1 << 20));
        const int result = SSL_write(m_ssl, data + sent, chunk);
        if (result > 0) {
            sent += result;
            continue;
        }
        if (!waitFor(result, deadline))
            return -1;
    }
    return sent;
}

qsizetype TlsChannel::read(char *buffer, qsizetype size, QDeadlineTimer deadline)
{
    m_error.clear();
    m_timedOut = false;
    for (;;) {
        if (m_stop && m_stop->isRequested()) {
            m_error = QStringLiteral("Stopped");
            return -1;
        }
        ERR_clear_error();
        const int result = SSL_read(m_ssl, buffer, int(qMin<qsizetype>(size, INT_MAX)));
        if (result > 0)
            return result;
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && result == 0))
            return 0;
        if (!waitFor(result, deadline))
            return -1;
    }
}

void TlsChannel::shutdown()
{
    if (m_ssl) {
        ERR_clear_error();
        SSL_shutdown(m_ssl); // the socket is non-blocking: one try
    }
}
