/*
 * Resolves a host name to addresses. lookup() returns early on a stop request, an empty name or a
 * numeric address. Otherwise it starts one ares_getaddrinfo on a fresh AresChannel and lets run()
 * drive it, while onResult fills a LookupState on the stack. The addresses or an error text end up
 * in m_addresses or m_error.
 */
#include "HostLookup.h"

#include "AresChannel.h"
#include "StopSignal.h"

#include <QUrl>

#include <netinet/in.h>

namespace {

struct LookupState
{
    bool finished = false;
    int status = ARES_SUCCESS;
    QList<QHostAddress> addresses;
};

// Runs from inside channel.run(), also after a cancel. It sets finished first so that run() ends,
// and it keeps each address once, in the order the resolver gives them.
void onResult(void *arg, int status, int /*timeouts*/, ares_addrinfo *result)
{
    auto *state = static_cast<LookupState *>(arg);
    state->finished = true;
    state->status = status;
    if (!result)
        return;
    for (const ares_addrinfo_node *node = result->nodes; node; node = node->ai_next) {
        const QHostAddress address(node->ai_addr);
        if (!address.isNull() && !state->addresses.contains(address))
            state->addresses.append(address);
    }
    ares_freeaddrinfo(result);
}

} // namespace

HostLookup::HostLookup(const StopSignal *stop)
    : m_stop(stop)
{
}

bool HostLookup::lookup(const QString &host, QDeadlineTimer deadline)
{
    m_addresses.clear();
    m_error.clear();
    if (m_stop && m_stop->isRequested()) {
        m_error = QStringLiteral("Stopped");
        return false;
    }
    if (host.isEmpty()) {
        m_error = QStringLiteral("No host name");
        return false;
    }
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        m_addresses.append(literal);
        return true;
    }

    AresChannel channel;
    if (!channel.init(nullptr, 0, &m_error))
        return false;
    // A name with any character at or above 0x80 goes to the resolver in its ACE (xn--) form, and
    // a plain ASCII name passes unchanged.
    QByteArray name = host.toLatin1();
    for (const QChar c : host) {
        if (c.unicode() >= 0x80) {
            name = QUrl::toAce(host);
            break;
        }
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    LookupState state;
    ares_getaddrinfo(channel.handle(), name.constData(), nullptr, &hints, onResult, &state);
    switch (channel.run(state.finished, deadline, m_stop)) {
    case AresChannel::Result::Finished:
        break;
    case AresChannel::Result::TimedOut:
        m_error = QStringLiteral("Timed out looking up host %1").arg(host);
        return false;
    case AresChannel::Result::Stopped:
        m_error = QStringLiteral("Stopped");
        return false;
    case AresChannel::Result::Failed:
        m_error = QStringLiteral("Could not look up host %1").arg(host);
        return false;
    }
    if (state.status != ARES_SUCCESS || state.addresses.isEmpty()) {
        // Success that yields no address is also reported as not found.
        m_error = state.status == ARES_ENOTFOUND || state.status == ARES_ENODATA
            || state.status == ARES_SUCCESS
            ? QStringLiteral("Host not found: %1").arg(host)
            : QStringLiteral("%1: %2").arg(QString::fromUtf8(ares_strerror(state.status)), host);
        return false;
    }
    m_addresses = state.addresses;
    return true;
}
