/*
 * Serves each accepted TCP connection as a line-by-line SMTP dialogue. onNewConnection adds a
 * Connection record and a Session for the socket, onReadyRead appends the raw bytes to that record
 * and cuts CR LF lines out of the session's buffer, and onLine answers each line from the public
 * settings. A session finds its record through its index in connections, so the indexes stay right
 * only while no entry is removed from that list. The socket property closedByServer is set before
 * the server ends a connection, so the disconnected handler does not count that close as the
 * client's.
 */
#include "FakeSmtpServer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

FakeSmtpServer::FakeSmtpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeSmtpServer::onNewConnection);
}

bool FakeSmtpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 FakeSmtpServer::port() const
{
    return m_server->serverPort();
}

void FakeSmtpServer::onNewConnection()
{
    // One newConnection signal can stand for several queued connections, so the loop takes them
    // until none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connections.append(Connection());
        // Both lambdas hold the shared pointer, so the session lives as long as the socket's
        // connections do, and no field is needed to own it.
        auto session = std::make_shared<Session>();
        session->index = connections.size() - 1;
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket, session] { onReadyRead(socket, session.get()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, session] {
            // disconnected also fires after the server's own abort or disconnectFromHost; only a
            // close the server did not start marks the record as closedByClient.
            if (socket->property("closedByServer").toBool() == false)
                connections[session->index].closedByClient = true;
            socket->deleteLater();
        });
        if (!greeting.isEmpty())
            socket->write(greeting);
    }
}

void FakeSmtpServer::onReadyRead(QTcpSocket *socket, Session *session)
{
    const QByteArray bytes = socket->readAll();
    connections[session->index].received += bytes;
    session->pending += bytes;
    qsizetype end;
    // A line split across reads stays in pending until its CR LF arrives; a bare LF does not end a
    // line.
    while ((end = session->pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = session->pending.left(end);
        session->pending.remove(0, end + 2);
        onLine(socket, session, line);
        // After a drop or a QUIT, the lines still buffered are left unanswered.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void FakeSmtpServer::onLine(QTcpSocket *socket, Session *session, const QByteArray &line)
{
    if (session->inData) {
        if (line == ".") {
            session->inData = false;
            // Only a reply starting with 250 counts as accepted: with dataEndReply "552 Too
            // big\r\n" the message is answered but not kept.
            if (dataEndReply.startsWith("250"))
                messages << session->data;
            session->data.clear();
            socket->write(dataEndReply);
            return;
        }
        // RFC 5321 4.5.2: drop the first "." of a line that begins with one.
        session->data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
        return;
    }
    // The verb is the first word, cut again at a colon and upper-cased: "mail FROM:<a@b>" gives
    // "MAIL", "RCPT TO:<x>" gives "RCPT".
    QByteArray verb = line;
    const qsizetype cut = verb.indexOf(' ');
    if (cut >= 0)
        verb.truncate(cut);
    const qsizetype colon = verb.indexOf(':');
    if (colon >= 0)
        verb.truncate(colon);
    verb = verb.toUpper();

    // Checked before QUIT and before the replies, so dropAt and silentAt can take any verb, QUIT
    // included.
    if (verb == dropAt) {
        socket->setProperty("closedByServer", true);
        socket->abort();
        return;
    }
    if (verb == silentAt)
        return;
    if (verb == "QUIT") {
        socket->write("221 2.0.0 Bye\r\n");
        socket->setProperty("closedByServer", true);
        socket->disconnectFromHost();
        return;
    }
    // A verb missing from replies, or mapped to an empty reply, gets the default.
    QByteArray reply = replies.value(verb);
    if (reply.isEmpty())
        reply = verb == "DATA" ? "354 End data with <CR><LF>.<CR><LF>\r\n" : "250 OK\r\n";
    // Only a 354 reply starts the message; a refused DATA such as "554 ..." keeps the session
    // reading commands.
    if (verb == "DATA" && reply.startsWith("354"))
        session->inData = true;
    socket->write(reply);
}
