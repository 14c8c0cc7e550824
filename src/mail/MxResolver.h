#pragma once

#include <QList>
#include <QString>

class QHostAddress;
class StopSignal;

struct MxRecord
{
    quint16 preference = 0;
    QString exchange; // the exchanger's host name
};

// Asks one DNS server for a domain's MX records, through c-ares: a standard
// query (RFC 1035) with one question of type MX and class IN, recursion
// desired, no EDNS, sent once over UDP (a truncated reply is read as it is,
// never retried over TCP), waiting at most timeout() for the reply. Blocking;
// it runs on the relay worker's thread, and a StopSignal ends the wait.
class MxResolver final
{
public:
    static constexpr int DefaultTimeoutMs = 60000;

    explicit MxResolver(const StopSignal *stop = nullptr);

    // "a.b.c.d" (port 53) or "a.b.c.d:port"; an IPv6 address may be given bare
    // or as "[address]:port". Stored as it is and read when asking, so a bad
    // text fails the query like an unreachable server.
    void setServer(const QString &server) { m_server = server; }
    QString server() const { return m_server; }
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }

    // True when a reply came in time, could be read and carried no error code;
    // records() then holds the MX records of its answer section (possibly
    // none). False on any failure, with errorString() saying why.
    bool queryMx(const QString &domain);
    QList<MxRecord> records() const { return m_records; }
    QString errorString() const { return m_error; }
    // Forgets the previous results.
    void clear();

    // Reads a server text as setServer() describes; false when it is not one.
    static bool parseServer(const QString &text, QHostAddress *address, quint16 *port);

private:
    const StopSignal *m_stop;
    QString m_server;
    int m_timeoutMs = DefaultTimeoutMs;
    QList<MxRecord> m_records;
    QString m_error;
};
