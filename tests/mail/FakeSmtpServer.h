#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// A mail exchanger for tests: a QTcpServer on a loopback address that answers
// each command with the reply the test set for its verb, keeps every byte each
// connection sent, and keeps each message it accepted with the dot-stuffing
// undone, as a real server would.
class FakeSmtpServer final : public QObject
{
    Q_OBJECT

public:
    explicit FakeSmtpServer(QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

    // Sent on connecting; empty: the server stays silent.
    QByteArray greeting = "220 fake.test ESMTP ready\r\n";
    // Replies by verb ("EHLO", "HELO", "RSET", "MAIL", "RCPT", "DATA"), each
    // with its CR LF; a verb not listed gets "250 OK" ("354 ..." for DATA).
    QHash<QByteArray, QByteArray> replies;
    // The reply to the "." that ends the message.
    QByteArray dataEndReply = "250 2.0.0 Accepted\r\n";
    // The server drops the connection instead of answering this verb.
    QByteArray dropAt;
    // The server does not answer this verb at all.
    QByteArray silentAt;

    struct Connection
    {
        QByteArray received; // every byte the client sent, in order
        bool closedByClient = false;
    };
    QList<Connection> connections;
    QList<QByteArray> messages; // accepted DATA, dot-stuffing undone

private:
    struct Session
    {
        qsizetype index;
        QByteArray pending;
        bool inData = false;
        QByteArray data;
    };
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, Session *session);
    void onLine(QTcpSocket *socket, Session *session, const QByteArray &line);

    QTcpServer *m_server;
};
