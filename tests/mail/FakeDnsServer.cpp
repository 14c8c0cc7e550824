/*
 * Answers DNS queries over UDP on a loopback port, for tests of a resolver. Every datagram of at
 * least 12 bytes is parsed into a Query and appended to queries. Then mode decides what happens:
 * nothing is sent, the query is held until answerHeld, garbage is sent back under the right id, or
 * a reply is built. reply reads rcode, mx, the address lists and truncateMxData when it runs, so
 * held queries are answered with whatever settings are in place at that moment.
 */
#include "FakeDnsServer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// Writes big-endian, the byte order of DNS fields.
void put16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value >> 16));
    put16(out, quint16(value & 0xffff));
}

// Each label gets a length byte in front of it, and a zero byte ends the name, so "mx.test"
// becomes 2 m x 4 t e s t 0. Empty labels are skipped, which means a trailing dot or an empty name
// adds nothing.
QByteArray encodeName(const QByteArray &dotted)
{
    QByteArray out;
    for (const QByteArray &label : dotted.split('.')) {
        if (label.isEmpty())
            continue;
        out.append(char(label.size()));
        out.append(label);
    }
    out.append('\0');
    return out;
}

// The caller makes sure that both bytes at at and at + 1 exist.
quint16 get16(const QByteArray &in, qsizetype at)
{
    return quint16((quint8(in[at]) << 8) | quint8(in[at + 1]));
}

} // namespace

FakeDnsServer::FakeDnsServer(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &FakeDnsServer::onReadyRead);
}

bool FakeDnsServer::listen()
{
    // Port 0 lets the system pick a free port, which port and serverText then report.
    return m_socket->bind(QHostAddress::LocalHost, 0);
}

quint16 FakeDnsServer::port() const
{
    return m_socket->localPort();
}

QString FakeDnsServer::serverText() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void FakeDnsServer::onReadyRead()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        Query q;
        q.raw = datagram.data();
        // A datagram shorter than the 12-byte header is neither answered nor recorded.
        if (q.raw.size() < 12)
            continue;
        q.id = get16(q.raw, 0);
        q.flags = get16(q.raw, 2);
        q.qdCount = get16(q.raw, 4);
        q.anCount = get16(q.raw, 6);
        q.nsCount = get16(q.raw, 8);
        q.arCount = get16(q.raw, 10);
        qsizetype at = 12;
        QList<QByteArray> labels;
        while (at < q.raw.size() && q.raw[at] != '\0') {
            const int length = quint8(q.raw[at]);
            labels << q.raw.mid(at + 1, length);
            at += 1 + length;
        }
        // The increment steps past the zero byte that ends the name.
        ++at;
        q.name = labels.join('.');
        if (at + 4 <= q.raw.size()) {
            q.type = get16(q.raw, at);
            q.klass = get16(q.raw, at + 2);
        }
        // The count is of bytes after the question. Example: the name mx.test ends at offset 21,
        // so a 25-byte query leaves 0 trailing bytes.
        q.trailingBytes = q.raw.size() - (at + 4);
        queries << q;

        // Silent still records the query, so a test can see what was asked while the resolver
        // times out.
        if (mode == Mode::Silent)
            continue;
        if (mode == Mode::Hold) {
            m_held.append({q, datagram.senderAddress(), quint16(datagram.senderPort())});
            continue;
        }
        QByteArray answer = mode == Mode::Garbage ? QByteArray("\x12\x34garbage") : reply(q);
        if (mode == Mode::Garbage) {
            // Right id, but the rest cannot be read as a reply.
            answer[0] = char(q.id >> 8);
            answer[1] = char(q.id & 0xff);
        }
        m_socket->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

void FakeDnsServer::answerHeld()
{
    for (const Held &held : std::as_const(m_held))
        m_socket->writeDatagram(reply(held.query), held.address, held.port);
    m_held.clear();
}

QByteArray FakeDnsServer::reply(const Query &query) const
{
    const bool error = rcode != 0;
    QByteArray out;
    put16(out, query.id);
    // QR, opcode 0, AA, RD as asked, RA, the rcode.
    put16(out, quint16(0x8000 | 0x0400 | (query.flags & 0x0100) | 0x0080 | (rcode & 0xf)));
    put16(out, 1);
    // With a nonzero rcode, every count but the question's is 0, and the reply ends after the
    // echoed question.
    put16(out, error ? 0 : quint16(mx.size() + answerAddresses.size()));
    put16(out, 0);
    put16(out, error ? 0 : quint16(additionalAddresses.size()));
    out.append(encodeName(query.name));
    put16(out, query.type);
    put16(out, query.klass);
    if (error)
        return out;

    auto addressRecord = [&out](const Address &a) {
        out.append(encodeName(a.name));
        put16(out, 1); // A
        put16(out, 1); // IN
        // Every record is given a time to live of 60 seconds.
        put32(out, 60);
        put16(out, 4);
        put32(out, a.address.toIPv4Address());
    };
    for (const Mx &record : mx) {
        // The two top bits mark a compression pointer, and offset 12 is where the question's name
        // starts, right after the header.
        put16(out, 0xc00c); // the question's name
        put16(out, 15);
        put16(out, 1);
        put32(out, 60);
        QByteArray data;
        put16(data, record.preference);
        data.append(encodeName(record.exchange));
        if (truncateMxData)
            data.chop(data.size() / 2);
        put16(out, quint16(data.size()));
        out.append(data);
    }
    for (const Address &a : answerAddresses)
        addressRecord(a);
    for (const Address &a : additionalAddresses)
        addressRecord(a);
    return out;
}
