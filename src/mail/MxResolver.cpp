/*
 * Asks one configured DNS server for a domain's MX records through c-ares. queryMx() clears old
 * results and reads the server text with parseServer(). It then builds a channel bound to that
 * server alone, sends the query and runs the channel until onReply() marks the shared QueryState
 * finished, the deadline passes or a stop is requested. describe() turns failure codes into
 * messages.
 */
#include "MxResolver.h"

#include "AresChannel.h"
#include "StopSignal.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUrl>

namespace {

constexpr int ClassIn = 1; // RFC 1035 3.2.4
constexpr int TypeMx = 15; // RFC 1035 3.2.2

// Filled by onReply() and polled through finished by the channel's run loop; it lives on
// queryMx()'s stack.
struct QueryState
{
    bool finished = false;
    int status = ARES_SUCCESS;
    QList<MxRecord> records;
};

void onReply(void *arg, int status, int /*timeouts*/, unsigned char *reply, int length)
{
    auto *state = static_cast<QueryState *>(arg);
    state->finished = true;
    // c-ares reports a reply without answers (NOERROR, no MX) as ENODATA.
    state->status = status == ARES_ENODATA ? ARES_SUCCESS : status;
    // Tests the status as c-ares gave it, so an ENODATA reply ends here as a success with no
    // records.
    if (status != ARES_SUCCESS)
        return;
    ares_mx_reply *mx = nullptr;
    const int parsed = ares_parse_mx_reply(reply, length, &mx);
    if (parsed == ARES_ENODATA)
        return; // a valid reply without MX records
    if (parsed != ARES_SUCCESS) {
        state->status = parsed;
        return;
    }
    // Records are appended in the order c-ares lists them, host names read as Latin-1.
    for (const ares_mx_reply *r = mx; r; r = r->next)
        state->records.append(MxRecord{r->priority, QString::fromLatin1(r->host)});
    ares_free_data(mx);
}

// Pure ASCII is sent as it is; any character at or above 0x80 sends the whole name in its ACE
// (Punycode) form.
QByteArray queryName(const QString &domain)
{
    // Internationalised names go out in their ASCII form, as a resolver would.
    for (const QChar c : domain) {
        if (c.unicode() >= 0x80) {
            const QByteArray ace = QUrl::toAce(domain);
            // QUrl::toAce() returns an empty array for a name it cannot convert; the UTF-8 bytes
            // go out instead.
            return ace.isEmpty() ? domain.toUtf8() : ace;
        }
    }
    return domain.toLatin1();
}

// Own texts for a time-out and a non-existent domain; any other code gets the message
// ares_strerror() gives.
QString describe(int status)
{
    switch (status) {
    case ARES_ETIMEOUT:
        return QStringLiteral("No reply from the DNS server");
    case ARES_ENOTFOUND:
        return QStringLiteral("The domain does not exist");
    default:
        return QString::fromUtf8(ares_strerror(status));
    }
}

} // namespace

MxResolver::MxResolver(const StopSignal *stop)
    : m_stop(stop)
{
}

void MxResolver::clear()
{
    m_records.clear();
    m_error.clear();
}

bool MxResolver::parseServer(const QString &text, QHostAddress *address, quint16 *port)
{
    QString host = text.trimmed();
    quint16 number = 53;
    QHostAddress parsed;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            bool ok = false;
            const uint value = rest.mid(1).toUInt(&ok);
            if (!ok || value == 0 || value > 65535)
                return false;
            number = quint16(value);
        }
        if (!parsed.setAddress(host) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (host.count(u':') == 1) {
        const qsizetype colon = host.indexOf(u':');
        bool ok = false;
        const uint value = host.mid(colon + 1).toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return false;
        number = quint16(value);
        host.truncate(colon);
        if (!parsed.setAddress(host) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    } else {
        if (!parsed.setAddress(host))
            return false;
    }
    // setAddress() also takes forms such as "127.1"; only the dotted quad counts.
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol
        && host.split(u'.').size() != 4)
        return false;
    if (address)
        *address = parsed;
    if (port)
        *port = number;
    return true;
}

bool MxResolver::queryMx(const QString &domain)
{
    clear();
    // A stop already requested fails before the channel is built.
    if (m_stop && m_stop->isRequested()) {
        m_error = QStringLiteral("Stopped");
        return false;
    }
    QHostAddress address;
    quint16 port = 53;
    if (!parseServer(m_server, &address, &port)) {
        m_error = QStringLiteral("Not a DNS server address: %1").arg(m_server);
        return false;
    }

    ares_options options{};
    // One try of one question over UDP; no search list, no host aliases and
    // no EDNS, whatever resolv.conf says.
    options.flags = ARES_FLAG_IGNTC | ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    options.timeout = m_timeoutMs;
    options.tries = 1;
    AresChannel channel;
    if (!channel.init(&options, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES, &m_error))
        return false;

    const QString serverText = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
        : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    const int set = ares_set_servers_ports_csv(channel.handle(), serverText.toLatin1().constData());
    if (set != ARES_SUCCESS) {
        m_error = QString::fromUtf8(ares_strerror(set));
        return false;
    }

    QueryState state;
    ares_query(channel.handle(), queryName(domain).constData(), ClassIn, TypeMx, onReply, &state);
    // The wait ends at the first of these: onReply() setting finished, m_timeoutMs passing, or the
    // stop signal.
    switch (channel.run(state.finished, QDeadlineTimer(m_timeoutMs), m_stop)) {
    case AresChannel::Result::Finished:
        break;
    case AresChannel::Result::TimedOut:
        m_error = describe(ARES_ETIMEOUT);
        return false;
    case AresChannel::Result::Stopped:
        m_error = QStringLiteral("Stopped");
        return false;
    case AresChannel::Result::Failed:
        m_error = QStringLiteral("The DNS query could not be carried out");
        return false;
    }
    if (state.status != ARES_SUCCESS) {
        m_error = describe(state.status);
        return false;
    }
    // Records are copied out only here, so any failure leaves records() empty after clear().
    m_records = state.records;
    return true;
}
