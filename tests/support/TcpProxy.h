#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QStringList>
#include <QtEndian>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>

// A TCP proxy of the tests' own on loopback, between the program and a real
// server, that can pass traffic, delay it, go silent and reset on command. It
// runs on a thread of its own, so that it keeps forwarding while the thread
// under test is blocked in the network.
//
//   Pass    forwards everything at once
//   Delay   forwards every chunk after half of the round trip, each way
//   Silent  takes the bytes in and forwards none, closing nothing: a Wi-Fi
//           that dropped, a server that slept; the connections stay open
//   Reset   aborts every connection and every new one at once
class TcpProxy final
{
public:
    enum class Mode { Pass, Delay, Silent, Reset };

    TcpProxy(const QString &targetHost, int targetPort) : m_targetHost(targetHost), m_targetPort(targetPort)
    {
        m_thread.setObjectName(QStringLiteral("tcp-proxy"));
        m_thread.start();
        m_core = new Core(this);
        m_core->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_core, [this] { m_core->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~TcpProxy()
    {
        QMetaObject::invokeMethod(m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    int port() const { return m_port; }
    void setMode(Mode mode, int roundTripMs = 0)
    {
        m_roundTripMs = roundTripMs;
        m_mode = mode;
        QMetaObject::invokeMethod(m_core, [this] { m_core->modeChanged(); }, Qt::BlockingQueuedConnection);
    }
    Mode mode() const { return m_mode; }
    // Connections made through the proxy so far; a round trip count of the protocol
    // is the number of chunks the client sent (see requests()).
    int connections() const { return m_connections; }
    // Requests of the client library that the proxy forwarded (or held): a
    // chunk from the client after the server's answer to the one before (a
    // large message may come in several chunks), so their count is the round
    // trips.
    int requests() const { return m_requests; }
    void resetCounts()
    {
        m_connections = 0;
        m_requests = 0;
        QMutexLocker lock(&m_logMutex);
        m_log.clear();
    }
    // Keeps, for each request, the Firebird operation it opens with and its
    // size ("op_execute2 120"), so that a round trip can be told by name. The
    // operations are readable only without wire encryption.
    void setLogging(bool on) { m_logging = on; }
    QStringList log() const
    {
        QMutexLocker lock(&m_logMutex);
        return m_log;
    }
    // The name of a Firebird wire operation (its packets open with it, as a
    // 4-byte big-endian number).
    static QString operationName(quint32 op)
    {
        static const QHash<quint32, QString> names = {
            {1, "connect"},          {19, "attach"},          {21, "detach"},           {29, "transaction"},
            {30, "commit"},          {31, "rollback"},        {35, "open_blob"},        {36, "get_segment"},
            {39, "close_blob"},      {40, "info_database"},   {42, "info_transaction"}, {43, "info_blob"},
            {50, "commit_retaining"}, {56, "open_blob2"},     {62, "allocate_statement"}, {63, "execute"},
            {64, "exec_immediate"},  {65, "fetch"},           {67, "free_statement"},   {68, "prepare_statement"},
            {70, "info_sql"},        {71, "dummy"},           {76, "execute2"},         {86, "rollback_retaining"},
            {91, "cancel"},          {92, "cont_auth"},       {93, "ping"},             {96, "crypt"},
        };
        return QStringLiteral("op_") + names.value(op, QString::number(op));
    }

private:
    struct Chunk
    {
        qint64 due;
        QByteArray bytes;
    };

    // One client's connection and its connection to the target.
    struct Pair
    {
        QPointer<QTcpSocket> client, server;
        std::deque<Chunk> toServer, toClient;
        bool answered = true; // the server has sent something since the client's last request
    };

    class Core final : public QObject
    {
    public:
        explicit Core(TcpProxy *owner) : m_owner(owner)
        {
            m_clock.start();
            // A child, so that it moves to the proxy's thread with its owner.
            m_timer.setParent(this);
            m_timer.setSingleShot(true);
            QObject::connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
        }
        ~Core() override
        {
            for (const auto &pair : m_pairs) {
                if (pair->client)
                    pair->client->abort();
                if (pair->server)
                    pair->server->abort();
            }
        }

        void listen()
        {
            m_server = std::make_unique<QTcpServer>();
            m_server->listen(QHostAddress::LocalHost, 0);
            m_owner->m_port = m_server->serverPort();
            QObject::connect(m_server.get(), &QTcpServer::newConnection, this, [this] { accept(); });
        }

        void modeChanged()
        {
            if (m_owner->m_mode == Mode::Reset) {
                for (const auto &pair : m_pairs) {
                    if (pair->client)
                        pair->client->abort();
                    if (pair->server)
                        pair->server->abort();
                }
                m_pairs.clear();
                return;
            }
            flush();
        }

    private:
        void accept()
        {
            while (QTcpSocket *client = m_server->nextPendingConnection()) {
                if (m_owner->m_mode == Mode::Reset) {
                    client->abort();
                    client->deleteLater();
                    continue;
                }
                ++m_owner->m_connections;
                auto pair = std::make_shared<Pair>();
                pair->client = client;
                pair->server = new QTcpSocket(this);
                client->setParent(this);
                client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                pair->server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                m_pairs.push_back(pair);
                std::weak_ptr<Pair> weak = pair;
                QObject::connect(client, &QTcpSocket::readyRead, this, [this, weak] {
                    if (auto p = weak.lock()) {
                        const bool request = std::exchange(p->answered, false);
                        if (request)
                            ++m_owner->m_requests;
                        take(p->client, p->toServer, request && m_owner->m_logging);
                    }
                });
                QObject::connect(pair->server, &QTcpSocket::readyRead, this, [this, weak] {
                    if (auto p = weak.lock()) {
                        p->answered = true;
                        take(p->server, p->toClient, false);
                    }
                });
                auto end = [this, weak] {
                    if (auto p = weak.lock()) {
                        // A closed side closes the other, unless the proxy is silent.
                        if (m_owner->m_mode == Mode::Silent)
                            return;
                        if (p->client)
                            p->client->disconnectFromHost();
                        if (p->server)
                            p->server->disconnectFromHost();
                    }
                };
                QObject::connect(client, &QTcpSocket::disconnected, this, end);
                QObject::connect(pair->server, &QTcpSocket::disconnected, this, end);
                pair->server->connectToHost(m_owner->m_targetHost, quint16(m_owner->m_targetPort));
                QObject::connect(pair->server, &QTcpSocket::connected, this, [this] { flush(); });
            }
        }

        void take(QTcpSocket *from, std::deque<Chunk> &queue, bool log)
        {
            if (!from)
                return;
            const QByteArray bytes = from->readAll();
            if (bytes.isEmpty())
                return;
            if (log && bytes.size() >= 4) {
                const quint32 op = qFromBigEndian<quint32>(bytes.constData());
                QMutexLocker lock(&m_owner->m_logMutex);
                m_owner->m_log << QStringLiteral("%1 %2").arg(operationName(op)).arg(bytes.size());
            }
            const qint64 delay = m_owner->m_mode == Mode::Delay ? m_owner->m_roundTripMs / 2 : 0;
            queue.push_back({m_clock.elapsed() + delay, bytes});
            flush();
        }

        void flush()
        {
            if (m_owner->m_mode == Mode::Silent || m_owner->m_mode == Mode::Reset)
                return;
            const qint64 now = m_clock.elapsed();
            qint64 next = -1;
            auto drain = [&](std::deque<Chunk> &queue, QTcpSocket *to) {
                if (!to || to->state() != QAbstractSocket::ConnectedState)
                    return;
                while (!queue.empty() && queue.front().due <= now) {
                    to->write(queue.front().bytes);
                    queue.pop_front();
                }
                if (!queue.empty() && (next < 0 || queue.front().due < next))
                    next = queue.front().due;
            };
            for (const auto &pair : m_pairs) {
                drain(pair->toServer, pair->server);
                drain(pair->toClient, pair->client);
            }
            if (next >= 0)
                m_timer.start(int(std::max<qint64>(0, next - now)));
        }

        TcpProxy *m_owner;
        std::unique_ptr<QTcpServer> m_server;
        std::vector<std::shared_ptr<Pair>> m_pairs;
        QElapsedTimer m_clock;
        QTimer m_timer;
    };

    QString m_targetHost;
    int m_targetPort;
    QThread m_thread;
    Core *m_core = nullptr;
    std::atomic<int> m_port{0};
    std::atomic<Mode> m_mode{Mode::Pass};
    std::atomic<int> m_roundTripMs{0};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_logging{false};
    mutable QMutex m_logMutex;
    QStringList m_log;
};
