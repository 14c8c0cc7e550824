#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QUdpSocket;

// A DNS server for tests on 127.0.0.1 (port chosen by the system): it answers
// every query with the MX records and address records the test gives it, or
// with an error code, or not at all, and keeps every query it got.
class FakeDnsServer final : public QObject
{
    Q_OBJECT

public:
    // Hold: keeps each query unanswered until answerHeld().
    enum class Mode { Answer, Silent, Garbage, Hold };

    struct Mx
    {
        quint16 preference;
        QByteArray exchange;
    };
    struct Address
    {
        QByteArray name;
        QHostAddress address; // IPv4
    };
    struct Query
    {
        QByteArray raw;
        quint16 id = 0;
        quint16 flags = 0;
        quint16 qdCount = 0, anCount = 0, nsCount = 0, arCount = 0;
        QByteArray name; // dotted, as asked
        quint16 type = 0;
        quint16 klass = 0;
        qsizetype trailingBytes = 0; // after the first question
    };

    explicit FakeDnsServer(QObject *parent = nullptr);

    bool listen();
    quint16 port() const;
    // The text for the DNS server setting: "127.0.0.1:port".
    QString serverText() const;

    Mode mode = Mode::Answer;
    int rcode = 0; // 3 = NXDOMAIN
    QList<Mx> mx;
    QList<Address> answerAddresses;     // A records in the answer section
    QList<Address> additionalAddresses; // A records in the additional section
    bool truncateMxData = false;        // an MX record whose data stops short

    QList<Query> queries;

    // Answers the queries kept in Hold mode, as Answer mode would have.
    void answerHeld();

private:
    void onReadyRead();
    QByteArray reply(const Query &query) const;

    QUdpSocket *m_socket;
    struct Held
    {
        Query query;
        QHostAddress address;
        quint16 port;
    };
    QList<Held> m_held;
};
