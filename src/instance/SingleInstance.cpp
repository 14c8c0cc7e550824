#include "SingleInstance.h"

#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Room for the socket's path in a sockaddr_un, its terminating NUL included.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

QString privateDirectory()
{
    QStringList candidates;
    if (const QString runtime = PrivateDirectory::runtimeDirectory(); !runtime.isEmpty())
        candidates << runtime + QStringLiteral("/jumbletop");
    // Without one (a bare session), the temporary directory: still private,
    // and a test's own when it sets TMPDIR.
    candidates << QDir::tempPath() + QStringLiteral("/jumbletop-%1").arg(::geteuid());
    for (const QString &dir : std::as_const(candidates)) {
        // A deep runtime directory may leave no room for the socket's name.
        if (QFile::encodeName(dir).size() + 16 <= kMaxSocketPath && PrivateDirectory::isOwnPrivate(dir))
            return dir;
    }
    return QString();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A socket that this user made: another user's, or anything else found at
// the path, is never spoken to.
bool isOwnSocket(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
           && credentials.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    const QString dir = privateDirectory();
    if (!dir.isEmpty())
        m_socketPath = dir + QStringLiteral("/instance");
}

SingleInstance::~SingleInstance()
{
    releaseLock();
    if (m_server) {
        m_server->close(); // removes the socket file, so the next start is the first
    }
}

void SingleInstance::releaseLock()
{
    if (m_lock >= 0) {
        ::close(m_lock); // lets the lock go
        m_lock = -1;
    }
}

bool SingleInstance::handOver(const InstanceMessage &message)
{
    if (m_socketPath.isEmpty())
        return false;
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return false;
    // Another start between this point and its listen() makes this one wait,
    // so that it then finds that program listening.
    while (::flock(m_lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            releaseLock();
            return false;
        }
    }

    const QByteArray socketPath = QFile::encodeName(m_socketPath);
    if (!isOwnSocket(socketPath))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    int connected = -1;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // Refused: a socket left by a program that crashed. listen() replaces it.
    const bool handed = connected == 0 && writeAll(fd, message.encode());
    ::close(fd);
    if (handed)
        releaseLock();
    return handed;
}

bool SingleInstance::listen()
{
    if (m_socketPath.isEmpty() || m_lock < 0) {
        releaseLock();
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            takeConnection(socket);
    });
    // Holding the lock and having found nobody listening, whatever is at the
    // path is left over from a program that ended without removing it.
    QLocalServer::removeServer(m_socketPath);
    const bool listening = m_server->listen(m_socketPath);
    if (!listening)
        qWarning("jumbletop: cannot listen for later starts at %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
    releaseLock();
    return listening;
}

void SingleInstance::takeConnection(QLocalSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto read = [this, socket] {
        const QByteArray arrived = socket->property("arrived").toByteArray() + socket->readAll();
        const InstanceMessage::Decoded decoded = InstanceMessage::decode(arrived);
        if (decoded.status == InstanceMessage::Status::NeedMore) {
            socket->setProperty("arrived", arrived);
            return;
        }
        socket->abort();
        socket->deleteLater();
        if (decoded.status == InstanceMessage::Status::Complete)
            emit received(decoded.message);
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    if (socket->bytesAvailable() > 0)
        read();
}
