/*
 * Drives the relay worker against a Python SMTP peer and a fake SMTP server on loopback, then
 * checks what each side saw. initTestCase makes a test authority and three certificates with the
 * openssl tool, then points OpenSSL's trust at that authority. init gives each data row a fresh
 * directory, which is both the peer's working directory and the place that holds the attachments.
 * Each test builds a RelayServer with localServer and wraps it in a worker with relayTo. It hands
 * the worker to runRelay, then compares the run's statuses, outcomes and reasons with the events
 * and the message the server recorded.
 */
#include "FakeSmtpServer.h"
#include "FileBytes.h"
#include "MailPeer.h"
#include "RelayRun.h"
#include "SmtpClient.h"
#include "TestEnvironment.h"
#include "Unit_Relay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

// The relay worker handing the mail to the user's own server, on real
// sockets on loopback: aiosmtpd (tests/mail/mail_peer.py) speaking STARTTLS
// or TLS from the first byte, with a login, and certificates that openssl
// makes for the test from a test authority. OpenSSL takes that authority
// through SSL_CERT_FILE, its documented way to name the trusted certificates;
// the checks themselves stay on.
class TestRelayServer final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void delivered_data();
    void delivered();
    void refused_data();
    void refused();
    void serverWithoutStartTlsGetsNothing();
    void silentServer_data();
    void silentServer();

private:
    bool openssl(const QStringList &args);
    bool makeCertificate(const QString &name, const QString &subjectAltName, bool byTheAuthority);
    QString certFile(const QString &name) const { return m_certs->filePath(name + ".pem"); }
    QString keyFile(const QString &name) const { return m_certs->filePath(name + ".key"); }
    std::unique_ptr<TRelay> relayTo(const RelayServer &server) const;
    // A server at host:port with the test's login and password.
    static RelayServer localServer(const QString &mode, quint16 port, const QString &password,
                                   const QString &host = QStringLiteral("localhost"));

    // Holds the test authority and every certificate and key for the whole run. It is created once
    // in initTestCase, so certFile and keyFile only give usable paths after that.
    std::unique_ptr<QTemporaryDir> m_certs;
    // Recreated by init for each data row and removed by cleanup. It is the peer's working
    // directory and the place where relayTo expects Flash.jpg and Flash.swf.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Grows with every openssl call and is never cleared, so a failure message also shows the
    // commands that ran before it.
    QByteArray m_opensslSaid;
};

namespace {

using namespace RelayStatus;
const QString User = QStringLiteral("alice");
const QString Password = QStringLiteral("s3cret pass");

// Flattens the peer's events into lines that compare directly: the event name, then "/tls" or
// "/clear", and for login events the mechanism, the login and "ok" or "refused", e.g. "auth/tls
// PLAIN alice ok".
QStringList eventsOf(const QList<QJsonObject> &events)
{
    QStringList out;
    for (const QJsonObject &e : events) {
        QString line = e["event"].toString() + (e["tls"].toBool() ? "/tls" : "/clear");
        if (e.contains("mechanism"))
            line += QStringLiteral(" %1 %2 %3").arg(e["mechanism"].toString(), e["login"].toString(),
                                                    e["ok"].toBool() ? "ok" : "refused");
        out << line;
    }
    return out;
}

} // namespace

// Runs the openssl command line tool inside the certificate directory, with stdout and stderr
// merged into one transcript.
bool TestRelayServer::openssl(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_certs->path());
    p.start(QStringLiteral("openssl"), args);
    // The process gets 60 seconds. A timeout, a crash or a nonzero exit all count as failure, but
    // whatever output was read is still recorded.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    m_opensslSaid += "openssl " + args.join(' ').toUtf8() + ":\n" + p.readAll();
    return ok;
}

// Writes name.key and name.pem for the given subjectAltName, either self-signed or signed by the
// test authority, and returns false at the first failing step. The signed path needs ca.pem and
// ca.key, so it can only run after the authority exists.
bool TestRelayServer::makeCertificate(const QString &name, const QString &subjectAltName, bool byTheAuthority)
{
    // The extension file is read only by the signing step through -extfile. The self-signed path
    // passes the same value with -addext instead.
    const QString ext = m_certs->filePath(name + ".ext");
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly) || extFile.write(("subjectAltName=" + subjectAltName + "\n").toUtf8()) < 0)
        return false;
    extFile.close();
    // RSA: the key type every server of this kind takes.
    if (!byTheAuthority)
        return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile(name), "-out",
                        certFile(name), "-days", "2", "-subj", "/CN=" + name, "-addext",
                        "subjectAltName=" + subjectAltName});
    // Signed path: a request is made from a fresh key, then the authority signs it with the
    // extension file. The && stops at the first failing openssl call, and -CAcreateserial lets the
    // first signature create the serial file.
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile(name), "-out",
                    m_certs->filePath(name + ".csr"), "-subj", "/CN=" + name})
        && openssl({"x509", "-req", "-in", m_certs->filePath(name + ".csr"), "-CA", certFile("ca"), "-CAkey",
                    keyFile("ca"), "-CAcreateserial", "-out", certFile(name), "-days", "2", "-extfile", ext});
}

// Skips the whole case when the Python peer cannot run. The authority must exist before
// makeCertificate signs anything, which fixes the order of the calls below.
void TestRelayServer::initTestCase()
{
    if (!MailPeer::available())
        JUMBLETOP_SKIP_MISSING(QStringLiteral("/usr/bin/python3 (with python3-aiosmtpd) is not installed"));
    m_certs = std::make_unique<QTemporaryDir>();
    QVERIFY(m_certs->isValid());
    QVERIFY2(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile("ca"), "-out",
                      certFile("ca"), "-days", "2", "-subj", "/CN=Jumbletop Test Authority", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
             m_opensslSaid.constData());
    // localhost matches the name the relay connects to. other.example is validly signed but for
    // another name, for the hostname-mismatch rows. stranger is self-signed for DNS:localhost, so
    // only its issuer is wrong.
    QVERIFY2(makeCertificate("localhost", "DNS:localhost", true), m_opensslSaid.constData());
    QVERIFY2(makeCertificate("other.example", "DNS:other.example", true), m_opensslSaid.constData());
    QVERIFY2(makeCertificate("stranger", "DNS:localhost", false), m_opensslSaid.constData());
    // The test authority is the only one trusted in this process.
    qputenv("SSL_CERT_FILE", certFile("ca").toUtf8());
    // Both variables are set only after the files exist, and they stay set for every later test in
    // the process.
    qputenv("SSL_CERT_DIR", m_certs->path().toUtf8());
}

// Each data row gets an empty directory, so the attachments and peer files of one row never reach
// the next.
void TestRelayServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRelayServer::cleanup()
{
    m_dir.reset();
}

// Any mode other than "tls" becomes STARTTLS. The login is always User; only the password and the
// host vary, so refused can send a wrong password while the peer still expects Password.
RelayServer TestRelayServer::localServer(const QString &mode, quint16 port, const QString &password,
                                         const QString &host)
{
    RelayServer server;
    server.host = host;
    server.port = port;
    server.encryption = mode == "tls" ? RelayServer::Encryption::Tls : RelayServer::Encryption::StartTls;
    server.user = User;
    server.password = password;
    return server;
}

// Builds a worker whose text uses bare CR as the line separator and whose attachment list is two
// paths in m_dir joined by CR. delivered writes both files, and refused writes only Flash.jpg.
std::unique_ptr<TRelay> TestRelayServer::relayTo(const RelayServer &server) const
{
    // The DNS server is never asked: nothing listens there.
    auto relay = std::make_unique<TRelay>(
        QStringLiteral("127.0.0.1:9"), QStringLiteral("Test Sender"), QStringLiteral("sender@example.org"),
        QStringLiteral("friend@example.test"), QStringLiteral("Jumbletop"),
        QStringLiteral("Hello,\r\r.a line that starts with a dot\rPlease find attached file.\r\r"),
        m_dir->filePath("Flash.jpg") + "\r" + m_dir->filePath("Flash.swf"));
    relay->setRelayServer(server);
    return relay;
}

// leftOut, when not empty, is passed to the peer as one more argument. In the LOGIN-only row it
// names PLAIN, and the worker's login then shows up as LOGIN. Over STARTTLS the peer logs an EHLO
// before and after the upgrade; with TLS from the first byte it logs only the encrypted one.
void TestRelayServer::delivered_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("leftOut");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("STARTTLS, PLAIN login")
        << "starttls" << "" << QStringList{"ehlo/clear", "ehlo/tls", "auth/tls PLAIN alice ok"};
    QTest::newRow("STARTTLS, a server that offers LOGIN only")
        << "starttls" << "PLAIN" << QStringList{"ehlo/clear", "ehlo/tls", "auth/tls LOGIN alice ok"};
    QTest::newRow("TLS from the first byte")
        << "tls" << "" << QStringList{"ehlo/tls", "auth/tls PLAIN alice ok"};
}

void TestRelayServer::delivered()
{
    QFETCH(QString, mode);
    QFETCH(QString, leftOut);
    QFETCH(QStringList, events);

    MailPeer peer;
    QStringList args{mode, certFile("localhost"), keyFile("localhost"), User, Password};
    if (!leftOut.isEmpty())
        args << leftOut;
    // The peer gets the mode, certificate, key, login and password, plus the optional mechanism to
    // leave out. Its own output becomes the failure message.
    QVERIFY2(peer.start(m_dir->path(), args), peer.said().constData());

    // Two attachments of different size and content: 3000 bytes repeating 0 to 250, and 120000
    // bytes from a multiplicative hash of the index.
    QByteArray jpg, swf;
    for (int i = 0; i < 3000; ++i)
        jpg.append(char(i % 251));
    for (int i = 0; i < 120000; ++i)
        swf.append(char((i * 2654435761u) >> 24));
    QVERIFY(writeFile(m_dir->filePath("Flash.jpg"), jpg));
    QVERIFY(writeFile(m_dir->filePath("Flash.swf"), swf));
    // release gives up the test's ownership of the worker; runRelay takes the raw pointer.
    const RelayRun r = runRelay(relayTo(localServer(mode, peer.port(), Password)).release(), 30000);

    // If the run does not report freed, the test fails and shows the statuses seen so far.
    QVERIFY2(r.freed, qPrintable(r.statuses.join(" | ")));
    // Exactly three statuses, in order (sending, trying the host, sent), then one true outcome and
    // no failure reasons.
    QCOMPARE(r.statuses, (QStringList{Sending, Trying + "localhost", Sent}));
    QCOMPARE(r.outcomes, QList<bool>{true});
    QCOMPARE(r.reasons, QStringList());
    QCOMPARE(eventsOf(peer.events()), events);

    // The message as the server keeps it.
    const QJsonObject info = peer.message();
    QVERIFY2(!info.isEmpty(), peer.said().constData());
    QVERIFY(info["tls"].toBool());
    QCOMPARE(info["login"].toString(), User);
    QCOMPARE(info["mail_from"].toString(), QStringLiteral("sender@example.org"));
    QCOMPARE(info["rcpt_tos"].toArray(), QJsonArray{"friend@example.test"});
    QCOMPARE(info["helo"].toString(), SmtpClient::localHostName());
    QCOMPARE(info["defects"].toArray(), QJsonArray());
    QCOMPARE(info["from_name"].toString(), QStringLiteral("Test Sender"));
    QCOMPARE(info["to"].toArray(), QJsonArray{"friend@example.test"});
    QCOMPARE(info["subject"].toString(), QStringLiteral("Jumbletop"));
    QCOMPARE(info["x_mailer"].toString(), QStringLiteral("Jumbletop 1.0"));
    // The peer splits the message into the body text and the two attachments, each base64 in JSON.
    // The body's bare CRs must arrive as CR LF.
    const QJsonArray parts = info["parts"].toArray();
    QCOMPARE(parts.size(), 3);
    QCOMPARE(QByteArray::fromBase64(parts[0].toObject()["payload"].toString().toLatin1()),
             QByteArray("Hello,\r\n\r\n.a line that starts with a dot\r\nPlease find attached file.\r\n\r\n"));
    QCOMPARE(QByteArray::fromBase64(parts[1].toObject()["payload"].toString().toLatin1()), jpg);
    QCOMPARE(parts[1].toObject()["filename"].toString(), QStringLiteral("Flash.jpg"));
    QCOMPARE(QByteArray::fromBase64(parts[2].toObject()["payload"].toString().toLatin1()), swf);
    QCOMPARE(parts[2].toObject()["filename"].toString(), QStringLiteral("Flash.swf"));
    // Byte for byte: what the server keeps is the message the worker sent,
    // the dot-stuffing undone, every line ending in CR LF.
    const QByteArray raw = peer.rawMessage();
    QVERIFY(raw.contains("\r\n.a line that starts with a dot\r\n"));
    // dataBlock dot-stuffs raw. Turning every CR LF followed by two dots back into one dot must
    // give raw again, so the stored message matches the stuffed block once the stuffing is undone.
    QCOMPARE(SmtpClient::dataBlock(raw).replace("\r\n..", "\r\n."), raw);
}

// Every row starts the peer with the right password; only the certificate it serves and the
// password the worker sends change. A certificate failure under STARTTLS comes after the clear
// EHLO, and in TLS mode before any event, so no login event is logged in either case.
void TestRelayServer::refused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("wrong password")
        << "starttls" << "localhost" << "wrong"
        << "The server refused the login: 5.7.8 Authentication credentials invalid"
        << QStringList{"ehlo/clear", "ehlo/tls", "auth/tls PLAIN alice refused"};
    QTest::newRow("STARTTLS, a certificate for another name")
        << "starttls" << "other.example" << Password
        << "The certificate of localhost is not accepted: hostname mismatch" << QStringList{"ehlo/clear"};
    QTest::newRow("TLS, a certificate for another name")
        << "tls" << "other.example" << Password
        << "The certificate of localhost is not accepted: hostname mismatch" << QStringList();
    QTest::newRow("a certificate no trusted authority made")
        << "starttls" << "stranger" << Password
        << "The certificate of localhost is not accepted: self-signed certificate" << QStringList{"ehlo/clear"};
}

void TestRelayServer::refused()
{
    QFETCH(QString, mode);
    QFETCH(QString, certificate);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QFETCH(QStringList, events);

    MailPeer peer;
    QVERIFY2(peer.start(m_dir->path(), {mode, certFile(certificate), keyFile(certificate), User, Password}),
             peer.said().constData());
    QVERIFY(writeFile(m_dir->filePath("Flash.jpg"), "picture"));
    const RelayRun r = runRelay(relayTo(localServer(mode, peer.port(), password)).release(), 30000);

    QVERIFY2(r.freed, qPrintable(r.statuses.join(" | ")));
    // The failure status carries the error alone, while the reason is prefixed with the host name
    // and a colon.
    QCOMPARE(r.statuses, (QStringList{Sending, Trying + "localhost", Failed + error}));
    QCOMPARE(r.outcomes, QList<bool>{false});
    QCOMPARE(r.reasons, QStringList{"localhost: " + error});
    // No login and no message went where the certificate was wrong.
    QCOMPARE(eventsOf(peer.events()), events);
    QVERIFY(peer.message().isEmpty());
}

void TestRelayServer::serverWithoutStartTlsGetsNothing()
{
    FakeSmtpServer plain; // answers EHLO with a bare 250: no STARTTLS
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    const RelayRun r =
        runRelay(relayTo(localServer("starttls", plain.port(), Password, "127.0.0.1")).release(), 30000);

    const QString error = QStringLiteral("The server 127.0.0.1 does not offer STARTTLS, so the mail and the "
                                         "login would travel unencrypted; nothing was sent");
    QCOMPARE(r.statuses, (QStringList{Sending, Trying + "127.0.0.1", Failed + error}));
    QCOMPARE(r.outcomes, QList<bool>{false});
    // QTRY keeps the event loop running until the fake server has taken the connection and read
    // the QUIT.
    QTRY_COMPARE(plain.connections.size(), 1);
    QTRY_VERIFY(plain.connections[0].received.endsWith("QUIT\r\n"));
    QCOMPARE(plain.connections[0].received, "EHLO " + SmtpClient::localHostName().toUtf8() + "\r\nQUIT\r\n");
    QVERIFY(plain.messages.isEmpty());
}

// Both rows end the same way: one failed outcome, whose reason is either the cancellation or the
// 2000 ms limit set below.
void TestRelayServer::silentServer_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Cancel") << true << "Cancelled";
    QTest::newRow("the time limit") << false << "Timed out: the mail was not sent within 2 seconds";
}

void TestRelayServer::silentServer()
{
    QFETCH(bool, cancel);
    QFETCH(QString, reason);
    FakeSmtpServer silent;
    silent.greeting.clear(); // takes the connection and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    auto relay = relayTo(localServer("starttls", silent.port(), Password, "127.0.0.1"));
    if (!cancel)
        relay->setTimeLimit(2000);
    // Cancel once the server holds the worker's connection (the worker then
    // waits for its greeting); the limit needs nobody.
    QTimer watch;
    // The guard turns null if the worker is deleted, so the timer never calls cancel on a worker
    // that is gone.
    QPointer<TRelay> worker(relay.get());
    // Polls every 10 ms until the fake server holds exactly one connection, then stops itself and
    // cancels once.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (worker && silent.connections.size() == 1) {
            watch.stop();
            worker->cancel();
        }
    });
    if (cancel)
        watch.start(10);
    const RelayRun r = runRelay(relay.release(), 60000);

    QVERIFY2(r.freed, qPrintable(r.statuses.join(" | ")));
    QCOMPARE(r.statuses, (QStringList{Sending, Trying + "127.0.0.1", Failed + reason}));
    QCOMPARE(r.outcomes, QList<bool>{false});
    QCOMPARE(r.reasons, QStringList{"127.0.0.1: " + reason});
    QCOMPARE(r.done, 1);
    // The silent server received no bytes at all, in either row.
    QCOMPARE(silent.connections[0].received, QByteArray());
}

JUMBLETOP_GUILESS_TEST_MAIN(TestRelayServer)
#include "TestRelayServer.moc"
