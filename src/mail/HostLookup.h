#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

class StopSignal;

// Finds the addresses of a mail exchanger's host name the way the system
// does — the hosts file, then the name servers of resolv.conf, as nsswitch
// orders them — but through c-ares, so that a stop request ends the wait.
// The configured DNS server of the settings is asked for the MX records only
// (MxResolver); exchanger names are resolved here, as the original program's
// SMTP component did through the operating system. A numeric address is taken
// as it is.
class HostLookup final
{
public:
    explicit HostLookup(const StopSignal *stop = nullptr);

    // IPv4 and IPv6 addresses of host, in the order the resolver gives them.
    bool lookup(const QString &host, QDeadlineTimer deadline);
    QList<QHostAddress> addresses() const { return m_addresses; }
    QString errorString() const { return m_error; }

private:
    const StopSignal *m_stop;
    QList<QHostAddress> m_addresses;
    QString m_error;
};
