#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>

// A loopback port that was free a moment ago; another process may take it
// before the caller binds it, so callers try again with another.
inline quint16 freeLoopbackPort(bool udp)
{
    if (udp) {
        QUdpSocket socket;
        return socket.bind(QHostAddress::LocalHost, 0) ? socket.localPort() : 0;
    }
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// tests/mail/mail_peer.py, a real SMTP server (aiosmtpd) on 127.0.0.1,
// run as a child process; see the script for its modes and what it records.
class MailPeer final
{
public:
    static bool available() { return QFile::exists(QStringLiteral("/usr/bin/python3")); }

    // Starts the server with mode and its arguments, writing into outDir, on
    // a free port; false, with said() telling why, when it did not come up.
    bool start(const QString &outDir, const QStringList &modeAndArguments)
    {
        m_outDir = outDir;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = freeLoopbackPort(false);
            m_process.start(QStringLiteral("/usr/bin/python3"),
                            QStringList{QStringLiteral(JUMBLETOP_MAIL_PEER), outDir, QString::number(port)}
                                + modeAndArguments);
            if (!m_process.waitForStarted(5000)) {
                m_said += m_process.errorString().toUtf8();
                return false;
            }
            // Python may warn before it is ready; the line "ready" is the sign.
            QDeadlineTimer ready(20000);
            QByteArray said;
            bool isReady = false;
            while (!isReady && !ready.hasExpired()
                   && (m_process.canReadLine() || m_process.state() == QProcess::Running)) {
                if (!m_process.canReadLine()) {
                    m_process.waitForReadyRead(100);
                    continue;
                }
                const QByteArray line = m_process.readLine();
                isReady = line.startsWith("ready");
                said += line;
            }
            if (isReady) {
                m_port = port;
                return true;
            }
            m_said += said + m_process.readAll();
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return false;
    }

    ~MailPeer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; }
    QByteArray said() { return m_said + m_process.readAll(); }

    // The accepted message as the script described it; empty when none.
    QJsonObject message() const
    {
        QFile json(QDir(m_outDir).filePath(QStringLiteral("message.json")));
        if (!json.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(json.readAll()).object();
    }
    QByteArray rawMessage() const
    {
        QFile eml(QDir(m_outDir).filePath(QStringLiteral("message.eml")));
        return eml.open(QIODevice::ReadOnly) ? eml.readAll() : QByteArray();
    }
    // One object per EHLO and login attempt, in order.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        QFile file(QDir(m_outDir).filePath(QStringLiteral("events.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd())
            out << QJsonDocument::fromJson(file.readLine()).object();
        return out;
    }

private:
    QString m_outDir;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_said;
};
