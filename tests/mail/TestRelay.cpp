// GMime's headers use names that Qt's keywords would rewrite: include it first.
#include <gmime/gmime.h>

#include "FakeDnsServer.h"
#include "MailPeer.h"
#include "MimeReading.h"
#include "FakeSmtpServer.h"
#include "RelayRun.h"
#include "SmtpClient.h"
#include "Unit_Relay.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <map>
#include <memory>

// The relay worker TRelay end to end, on real sockets on loopback: a fake DNS
// server and fake mail exchangers written for the tests, then dnsmasq and an
// aiosmtpd server as real peers.
//
// Exchanger names in the MX replies are numeric loopback addresses
// ("127.0.0.2" ...) or "localhost": the worker resolves exchanger names the
// way the system does (HostLookup), so these resolve without any DNS server,
// and each fake exchanger listens on its own loopback address, all on the one
// test-chosen port given to the worker as its mail port.
class TestRelay final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exchangerOrder_data();
    void exchangerOrder();
    void addressRecordsAreNotUsed();
    void recipientWithoutAt();
    void resolveFails_data();
    void resolveFails();
    void firstRejectsSecondAcceptsThirdUntouched();
    void ehloRefusedFallsBackToHelo();
    void exactDialogue();
    void bodyLinesStartingWithDot();
    void attachments_data();
    void attachments();
    void failedExchangers_data();
    void failedExchangers();
    void unsafeInputIsRefused_data();
    void unsafeInputIsRefused();

    void stopWhileResolving();
    void stopWhileWaitingForGreeting();
    void stopWhileAHandOffWaits();
    void deletingTheOwnerStopsIt();
    void statusReceiverGoneMidway();

    void realPeers_data();
    void realPeers();

private:
    // Inputs for one TRelay. The defaults make a mail that every exchanger accepts, and mail()
    // fills dns from the fake DNS server. The body marks line breaks with lone CR characters,
    // which is why crlfBody splits on '\r'.
    struct Mail
    {
        QString dns;
        QString senderName = QStringLiteral("Test Sender");
        QString senderMail = QStringLiteral("sender@example.org");
        QString recipient = QStringLiteral("friend@example.test");
        QString subject = QStringLiteral("Jumbletop");
        QString body = QStringLiteral("Hello,\r\rTest Sender (sender@example.org) sent you this "
                                      "mail using \"Jumbletop\" program.\rPlease find attached "
                                      "file.\r\r\rJumbletop homepage: https://jumbletop.example/"
                                      " - over 700 free jumbletop for download.\r\r");
        // Attachment paths, one per line. attachments_data shows that CR, LF and CR LF all
        // separate entries and that a final break is allowed. Empty means no attachment.
        QString attachments;
    };
    using Run = RelayRun;

    Mail mail() const;
    RelayOptions options() const;
    // The default of 20000 ms is handed to runRelay as the bound on the whole run.
    Run run(const Mail &mail, const RelayOptions &options, int timeoutMs = 20000);
    // std::map::at throws for an octet with no server, such as 6, which no test listens on.
    FakeSmtpServer &smtp(int lastOctet) { return *m_smtp.at(lastOctet); }
    int connectionsEverywhere() const;
    void rejectRecipientEverywhere();
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Recreated in init() for every test function and data row, so queries, mode and records never
    // carry over from one test to the next.
    std::unique_ptr<FakeDnsServer> m_dns;
    std::map<int, std::unique_ptr<FakeSmtpServer>> m_smtp; // by last octet of 127.0.0.x
    // The port the OS chose for 127.0.0.1. The other four exchangers bind the same number on their
    // own addresses, and options() gives it to the worker as its mail port.
    quint16 m_port = 0;
    // Holds the attachment files and the smtpd output. It is removed in cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// A wait that ends through a stop or a short time-out of the test's own is
// told from one that runs to the product's time-out (60 s for DNS, minutes for
// SMTP) with a bound far from both, so a busy machine does not fail the test.
constexpr qint64 kFarBelowTheTimeOut = 20000;

using namespace RelayStatus;
// Makes an exchanger fail at RCPT. The worker reports the reply without its 550 code and line
// break, which is why exchangerOrder expects Failed + "5.1.1 No such user".
const QByteArray NoSuchUser = "550 5.1.1 No such user\r\n";

QString loopback(int lastOctet)
{
    return QStringLiteral("127.0.0.%1").arg(lastOctet);
}

QStringList triedHosts(const QStringList &statuses)
{
    QStringList hosts;
    for (const QString &line : statuses) {
        if (line.startsWith(Trying))
            hosts << line.mid(Trying.size());
    }
    return hosts;
}

// Turns the lone-CR body into the CR LF text expected inside the MIME part. For example, "a\rb\r"
// splits into "a", "b", "" and builds "a\r\nb\r\n\r\n", which the chop turns into "a\r\nb\r\n".
QByteArray crlfBody(const QString &body)
{
    QByteArray out;
    for (const QString &line : body.split(u'\r'))
        out += line.toUtf8() + "\r\n";
    out.chop(2); // the body ends in a line break: no further, empty line
    return out;
}

} // namespace

// Called once before any test, so GMime is ready before parse() and the other GMime calls in
// exactDialogue and attachments.
void TestRelay::initTestCase()
{
    g_mime_init();
}

void TestRelay::init()
{
    // Runs before each test function and each data row, so every test starts with empty servers
    // and an empty directory.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dns = std::make_unique<FakeDnsServer>();
    QVERIFY(m_dns->listen());
    // Five exchangers on 127.0.0.1 to 127.0.0.5, all on one port.
    for (int attempt = 0; attempt < 20 && m_smtp.empty(); ++attempt) {
        // Port 0 lets the OS pick a free port for 127.0.0.1. If even that bind fails, the attempt
        // is simply counted and tried again.
        auto first = std::make_unique<FakeSmtpServer>();
        if (!first->listen(QHostAddress(loopback(1)), 0))
            continue;
        m_port = first->port();
        m_smtp[1] = std::move(first);
        for (int octet = 2; octet <= 5; ++octet) {
            auto server = std::make_unique<FakeSmtpServer>();
            if (!server->listen(QHostAddress(loopback(octet)), m_port)) {
                // Dropping every server bound so far, including the first, leaves m_smtp empty.
                // The outer loop then starts over with a new port, up to 20 attempts.
                m_smtp.clear();
                break;
            }
            m_smtp[octet] = std::move(server);
        }
    }
    // Fails the test only when all 20 attempts failed to put the five exchangers on a common port.
    QVERIFY(!m_smtp.empty());
}

void TestRelay::cleanup()
{
    // Servers go first, then DNS, then the directory. The next init() starts from nothing, and the
    // fakes' ports are freed before new ones are chosen.
    m_smtp.clear();
    m_dns.reset();
    m_dir.reset();
}

TestRelay::Mail TestRelay::mail() const
{
    Mail m;
    // The worker's DNS server text always comes from the live fake, so a test that wants a
    // different server has to overwrite m.dns itself.
    m.dns = m_dns->serverText();
    return m;
}

RelayOptions TestRelay::options() const
{
    RelayOptions o;
    o.smtpPort = m_port;
    // A short DNS time-out so a failing resolve ends quickly. resolveFails lowers it further and
    // the stop tests raise it to the default.
    o.dnsTimeoutMs = 5000;
    return o;
}

TestRelay::Run TestRelay::run(const Mail &mail, const RelayOptions &options, int timeoutMs)
{
    // The relay is created with new and not deleted here. The tests check r.freed for whether it
    // goes away on its own.
    return runRelay(new TRelay(mail.dns, mail.senderName, mail.senderMail, mail.recipient, mail.subject,
                               mail.body, mail.attachments, options),
                    timeoutMs);
}

// Adds up connections accepted by all five fakes. A total of 0 shows the worker never got as far
// as SMTP.
int TestRelay::connectionsEverywhere() const
{
    int total = 0;
    for (const auto &[octet, server] : m_smtp)
        total += int(server->connections.size());
    return total;
}

// With RCPT refused everywhere, no exchanger accepts. The worker therefore walks the whole list,
// and the statuses show the full try order.
void TestRelay::rejectRecipientEverywhere()
{
    for (const auto &[octet, server] : m_smtp)
        server->replies["RCPT"] = NoSuchUser;
}

// On failure qFatal ends the whole test program rather than one test. The returned absolute path
// is what goes into the attachment lines.
QString TestRelay::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestRelay::exchangerOrder_data()
{
    // The rows show that a lower preference comes first, ties are ordered by name, and duplicate
    // exchangers are dropped. Names that differ only in case count as one, and the first spelling
    // seen, "LOCALHOST", is the one tried.
    QTest::addColumn<QList<FakeDnsServer::Mx>>("records");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("20, 10, 10: both 10s first, by name")
        << QList<FakeDnsServer::Mx>{{20, "127.0.0.4"}, {10, "127.0.0.3"}, {10, "127.0.0.2"}}
        << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    QTest::newRow("100, 20: 20 first")
        << QList<FakeDnsServer::Mx>{{100, "127.0.0.2"}, {20, "127.0.0.3"}}
        << QStringList{"127.0.0.3", "127.0.0.2"};
    QTest::newRow("the same exchanger twice: tried once")
        << QList<FakeDnsServer::Mx>{{10, "127.0.0.2"}, {20, "127.0.0.3"}, {10, "127.0.0.2"}}
        << QStringList{"127.0.0.2", "127.0.0.3"};
    QTest::newRow("same name in other case: tried once")
        << QList<FakeDnsServer::Mx>{{10, "LOCALHOST"}, {10, "localhost"}}
        << QStringList{"LOCALHOST"};
}

void TestRelay::exchangerOrder()
{
    QFETCH(QList<FakeDnsServer::Mx>, records);
    QFETCH(QStringList, order);
    m_dns->mx = records;
    // Every exchanger is tried, so each attempt shows up in the statuses.
    rejectRecipientEverywhere(); // so that every exchanger is tried

    const Run r = run(mail(), options());
    QVERIFY(r.freed);
    QCOMPARE(triedHosts(r.statuses), order);
    QStringList expected{Resolving, Sending};
    for (const QString &host : order)
        expected << Trying + host << Failed + "5.1.1 No such user";
    QCOMPARE(r.statuses, expected);
    // Even though several exchangers failed, the caller gets exactly one outcome (false) and one
    // done signal.
    QCOMPARE(r.outcomes, QList<bool>{false});
    QCOMPARE(r.done, 1);
    QCOMPARE(connectionsEverywhere(), int(order.size())); // each exchanger once
    // Only the MX query reaches the DNS server. Exchanger names are not looked up through it.
    QCOMPARE(m_dns->queries.size(), 1);
}

void TestRelay::addressRecordsAreNotUsed()
{
    m_dns->mx = {{10, "127.0.0.2"}, {20, "127.0.0.3"}};
    // Address records that point elsewhere: in the answer, for an exchanger
    // and for the domain, and in the additional section.
    m_dns->answerAddresses = {{"127.0.0.2", QHostAddress(loopback(4))},
                              {"example.test", QHostAddress(loopback(5))}};
    m_dns->additionalAddresses = {{"127.0.0.3", QHostAddress(loopback(4))}};
    rejectRecipientEverywhere();

    const Run r = run(mail(), options());
    QCOMPARE(triedHosts(r.statuses), (QStringList{"127.0.0.2", "127.0.0.3"}));
    QCOMPARE(smtp(2).connections.size(), 1);
    QCOMPARE(smtp(3).connections.size(), 1);
    QCOMPARE(smtp(4).connections.size(), 0);
    QCOMPARE(smtp(5).connections.size(), 0);
    QCOMPARE(r.outcomes, QList<bool>{false});
}

void TestRelay::recipientWithoutAt()
{
    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    // With no '@', the whole string serves both as the domain queried for MX and as the RCPT
    // address, as the checks below show.
    m.recipient = QStringLiteral("abcdef");
    const Run r = run(m, options());
    QCOMPARE(m_dns->queries.size(), 1);
    QCOMPARE(m_dns->queries[0].name, QByteArray("abcdef"));
    QCOMPARE(r.statuses.last(), Sent);
    QVERIFY(smtp(2).connections[0].received.contains("RCPT TO:<abcdef>\r\n"));
}

void TestRelay::resolveFails_data()
{
    // Each row fails in a different way at the DNS stage. All of them must end the same way:
    // Unable, no connection.
    QTest::addColumn<QString>("situation");
    QTest::newRow("silent server") << "silent";
    QTest::newRow("NXDOMAIN") << "nxdomain";
    QTest::newRow("no MX record") << "nomx";
    QTest::newRow("SERVFAIL") << "servfail";
    QTest::newRow("unreadable reply") << "garbage";
    QTest::newRow("nothing listening") << "closed";
    QTest::newRow("not a server address") << "badtext";
}

void TestRelay::resolveFails()
{
    QFETCH(QString, situation);
    Mail m = mail();
    RelayOptions o = options();
    // Keeps the silent row short; the timing check below depends on this value.
    o.dnsTimeoutMs = 500;
    std::unique_ptr<FakeDnsServer> gone;
    if (situation == "silent") {
        m_dns->mode = FakeDnsServer::Mode::Silent;
    } else if (situation == "nxdomain") {
        // DNS response code 3, NXDOMAIN.
        m_dns->rcode = 3;
    } else if (situation == "nomx") {
        // The domain exists (an address record), but no MX.
        m_dns->answerAddresses = {{"example.test", QHostAddress(loopback(2))}};
    } else if (situation == "servfail") {
        // DNS response code 2, SERVFAIL.
        m_dns->rcode = 2;
    } else if (situation == "garbage") {
        m_dns->mode = FakeDnsServer::Mode::Garbage;
    } else if (situation == "closed") {
        // A second fake is started only to get a working address, then destroyed, so nothing
        // listens where the worker sends its query.
        gone = std::make_unique<FakeDnsServer>();
        QVERIFY(gone->listen());
        m.dns = gone->serverText();
        gone.reset();
    } else if (situation == "badtext") {
        // A server text that names a host instead of an address.
        m.dns = QStringLiteral("dns.example");
    }
    // Applies to every row, so none of them can yield an MX record even if the server answers.
    m_dns->mx.clear();

    const Run r = run(m, o);
    // Exactly two statuses. Sending never appears, so the worker stops before the SMTP stage.
    QCOMPARE(r.statuses, (QStringList{Resolving, Unable}));
    QCOMPARE(r.outcomes, QList<bool>{false});
    QCOMPARE(r.done, 1);
    QCOMPARE(connectionsEverywhere(), 0);
    if (situation == "silent") {
        // The time from Resolving to Unable. 490 allows 10 ms of timer slack below the 500 ms
        // time-out, and 5000 shows the wait did not run on to some longer limit.
        const qint64 waited = r.statusTimes[1] - r.statusTimes[0];
        QVERIFY2(waited >= 490 && waited < 5000, qPrintable(QString::number(waited)));
        // One query in the whole wait: the silent server is not asked again within the time-out.
        QCOMPARE(m_dns->queries.size(), 1);
    }
}

void TestRelay::firstRejectsSecondAcceptsThirdUntouched()
{
    m_dns->mx = {{10, "127.0.0.2"}, {20, "127.0.0.3"}, {30, "127.0.0.4"}};
    // Only .2 refuses. .3 accepts with the default replies, and .4 must never be contacted.
    smtp(2).replies["RCPT"] = "550 5.1.1 <friend@example.test>: Recipient address rejected\r\n";

    const Run r = run(mail(), options());
    QCOMPARE(r.statuses,
             (QStringList{Resolving, Sending, Trying + "127.0.0.2",
                          Failed + "5.1.1 <friend@example.test>: Recipient address rejected",
                          Trying + "127.0.0.3", Sent}));
    QCOMPARE(r.outcomes, QList<bool>{true});
    // The outcome was delivered before relayDone, and allOnMainThread shows every signal reached
    // the receiver on the main thread.
    QCOMPARE(r.outcomesBeforeDone, 1);
    QCOMPARE(r.done, 1);
    QVERIFY(r.allOnMainThread);
    QCOMPARE(smtp(4).connections.size(), 0);
    // The rejected connection gets its QUIT when the next attempt begins.
    QTRY_VERIFY(smtp(2).connections[0].received.endsWith("RCPT TO:<friend@example.test>\r\nQUIT\r\n"));
    QTRY_VERIFY(smtp(3).connections[0].received.endsWith("\r\n.\r\nQUIT\r\n"));
    // Exactly one stored message: the mail went out once, at the second exchanger only.
    QCOMPARE(smtp(3).messages.size(), 1);
}

void TestRelay::ehloRefusedFallsBackToHelo()
{
    m_dns->mx = {{10, "127.0.0.2"}};
    // 502 to EHLO must lead to HELO on the same socket, not a new connection. The worker still
    // sends RSET before MAIL FROM.
    smtp(2).replies["EHLO"] = "502 5.5.1 EHLO not supported\r\n";
    const Run r = run(mail(), options());
    QCOMPARE(r.statuses.last(), Sent);
    QCOMPARE(smtp(2).connections.size(), 1); // the same connection
    const QByteArray name = SmtpClient::localHostName().toUtf8();
    QVERIFY(smtp(2).connections[0].received.startsWith("EHLO " + name + "\r\nHELO " + name
                                                       + "\r\nRSET\r\nMAIL FROM:"));
}

void TestRelay::exactDialogue()
{
    m_dns->mx = {{10, "127.0.0.2"}};
    const Mail m = mail();
    // Backing off one second keeps the Date header, which is in whole seconds, at or after this
    // bound even when the send happens within the same second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Run r = run(m, options());
    QCOMPARE(r.statuses, (QStringList{Resolving, Sending, Trying + "127.0.0.2", Sent}));
    // QUIT can arrive after Sent was reported, so the check waits for it before reading what was
    // received.
    QTRY_VERIFY(smtp(2).connections[0].received.endsWith("QUIT\r\n"));

    const QByteArray received = smtp(2).connections[0].received;
    const QByteArray name = SmtpClient::localHostName().toUtf8();
    const QByteArray commands = "EHLO " + name + "\r\n"
                                "RSET\r\n"
                                "MAIL FROM:<sender@example.org>\r\n"
                                "RCPT TO:<friend@example.test>\r\n"
                                "DATA\r\n";
    QVERIFY(received.startsWith(commands));
    QVERIFY(received.endsWith("\r\n.\r\nQUIT\r\n"));
    // The DATA payload is everything after the commands, minus the 10 bytes of ".\r\nQUIT\r\n".
    // The CR LF before the final dot stays part of the payload.
    const QByteArray data = received.mid(commands.size(),
                                         received.size() - commands.size() - int(qstrlen(".\r\nQUIT\r\n")));
    QVERIFY(allLinesEndInCrLf(data));
    // A lone-dot line would end DATA before the whole message was sent.
    QVERIFY(!data.startsWith(".\r\n") && !data.contains("\r\n.\r\n")); // no early end
    // SmtpClient::dataBlock applied to the message the fake stored must give back exactly the
    // bytes that went over the wire.
    QCOMPARE(SmtpClient::dataBlock(smtp(2).messages[0]), data);

    // The message, header field by header field.
    GPtr<GMimeMessage> message = parse(smtp(2).messages[0]);
    QVERIFY(message);
    GMimeObject *object = GMIME_OBJECT(message.get());
    QCOMPARE(QByteArray(g_mime_object_get_header(object, "From")),
             QByteArray("Test Sender <sender@example.org>"));
    QCOMPARE(QByteArray(g_mime_object_get_header(object, "To")), QByteArray("friend@example.test"));
    QCOMPARE(QByteArray(g_mime_object_get_header(object, "Subject")), QByteArray("Jumbletop"));
    QCOMPARE(QByteArray(g_mime_object_get_header(object, "X-Mailer")), QByteArray("Jumbletop 1.0"));
    // GMime's Date converted to Unix seconds. It must lie between the bound taken before the run
    // and now.
    const qint64 sent = g_date_time_to_unix(g_mime_message_get_date(message.get()));
    QVERIFY(sent >= before.toSecsSinceEpoch());
    QVERIFY(sent <= QDateTime::currentSecsSinceEpoch());
    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(body), "text", "plain"));
    QCOMPARE(QByteArray(g_mime_object_get_header(body, "Content-Transfer-Encoding")),
             QByteArray("7bit"));
    // The body's lone CRs come back as CR LF lines inside a 7bit text/plain part.
    QCOMPARE(decodedContent(body), crlfBody(m.body));
}

void TestRelay::bodyLinesStartingWithDot()
{
    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    // The lines start with one dot, two dots, and a lone dot. The last one alone would end DATA if
    // it were sent unchanged.
    m.body = QStringLiteral(".hidden line\r..two dots\r.\rlast\r");
    const Run r = run(m, options());
    QCOMPARE(r.statuses.last(), Sent);
    const QByteArray received = smtp(2).connections[0].received;
    // On the wire each of these lines gets one extra leading dot. The "\r\n\r\n" in front is the
    // blank line that ends the headers, so this is where the body starts.
    QVERIFY(received.contains("\r\n\r\n..hidden line\r\n...two dots\r\n..\r\nlast\r\n.\r\n"));
    // What the receiving server keeps is the body unchanged.
    GPtr<GMimeMessage> message = parse(smtp(2).messages[0]);
    // The fake removes the added dots. What it stores is the original text with CR LF line ends.
    QCOMPARE(decodedContent(g_mime_message_get_mime_part(message.get())),
             QByteArray(".hidden line\r\n..two dots\r\n.\r\nlast\r\n"));
}

void TestRelay::attachments_data()
{
    // The expected names are base names in mail order. Missing paths and directories are skipped,
    // and when no file is left the mail is plain text, not multipart.
    QTest::addColumn<QString>("lines"); // {jpg}, {swf}, {missing}, {dir} stand for paths
    QTest::addColumn<QStringList>("attached");
    QTest::newRow("one existing, one missing") << "{jpg}\r{missing}" << QStringList{"Flash.jpg"};
    QTest::newRow("missing first") << "{missing}\r{swf}" << QStringList{"Flash.swf"};
    QTest::newRow("screenshot and game, in order") << "{jpg}\r{swf}"
                                                   << QStringList{"Flash.jpg", "Flash.swf"};
    QTest::newRow("LF, CR LF, final break") << "{swf}\n{missing}\r\n{jpg}\r\n"
                                            << QStringList{"Flash.swf", "Flash.jpg"};
    QTest::newRow("a directory is no file") << "{dir}\r{jpg}" << QStringList{"Flash.jpg"};
    QTest::newRow("none left: plain text") << "{missing}" << QStringList();
    QTest::newRow("no lines: plain text") << "" << QStringList();
}

void TestRelay::attachments()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, attached);
    QByteArray jpg, swf;
    // Every byte value 0 to 255 once, so the attachment's transfer encoding has to carry non-text
    // bytes unchanged.
    for (int i = 0; i < 256; ++i)
        jpg.append(char(i));
    for (int i = 0; i < 50000; ++i)
        swf.append(char((i * 7919) >> 5));
    const std::map<QString, QByteArray> contents{{"Flash.jpg", jpg}, {"Flash.swf", swf}};
    QString paths = lines;
    paths.replace("{jpg}", writeFile("Flash.jpg", jpg));
    paths.replace("{swf}", writeFile("Flash.swf", swf));
    paths.replace("{missing}", m_dir->filePath("Gone.swf"));
    // A directory with a file-like name, to show the worker takes only regular files.
    QVERIFY(QDir(m_dir->path()).mkdir("Folder.jpg"));
    paths.replace("{dir}", m_dir->filePath("Folder.jpg"));

    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    m.attachments = paths;
    const Run r = run(m, options());
    QCOMPARE(r.statuses.last(), Sent);
    QCOMPARE(smtp(2).messages.size(), 1);

    GPtr<GMimeMessage> message = parse(smtp(2).messages[0]);
    GMimeObject *root = g_mime_message_get_mime_part(message.get());
    if (attached.isEmpty()) {
        QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(root), "text", "plain"));
        QCOMPARE(decodedContent(root), crlfBody(m.body));
        return;
    }
    // With attachments, the root is multipart/mixed. The text part comes first, then the files in
    // the order they were listed, so the count is one more than the number of attachments.
    QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(root), "multipart", "mixed"));
    GMimeMultipart *mixed = GMIME_MULTIPART(root);
    QCOMPARE(g_mime_multipart_get_count(mixed), int(attached.size()) + 1);
    GMimeObject *body = g_mime_multipart_get_part(mixed, 0);
    QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(body), "text", "plain"));
    QCOMPARE(decodedContent(body), crlfBody(m.body));
    for (int i = 0; i < attached.size(); ++i) {
        GMimeObject *part = g_mime_multipart_get_part(mixed, i + 1);
        QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(part), "application",
                                            "octet-stream"));
        // Both the filename parameter and the content type's name parameter carry the base name,
        // never the full path from the lines.
        QCOMPARE(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))), attached[i]);
        QCOMPARE(QString::fromUtf8(g_mime_object_get_content_type_parameter(part, "name")),
                 attached[i]);
        // The decoded part must equal the file's bytes exactly.
        QCOMPARE(decodedContent(part), contents.at(attached[i]));
    }
}

void TestRelay::failedExchangers_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("firstReceived");
    QTest::newRow("silent exchanger")
        << "127.0.0.2" << "Timed out waiting for the server's reply" << QByteArray("QUIT\r\n");
    QTest::newRow("nothing listening") << "127.0.0.6" << "Connection refused" << QByteArray();
    QTest::newRow("drops the connection")
        << "127.0.0.4" << "Connection closed by the server" << QByteArray();
    QTest::newRow("unknown host") << "no-such-host.invalid" << "*" << QByteArray();
}

void TestRelay::failedExchangers()
{
    QFETCH(QString, first);
    QFETCH(QString, error);
    QFETCH(QByteArray, firstReceived);
    m_dns->mx = {{10, first.toLatin1()}, {20, "127.0.0.3"}};
    // Only the silent row and the dropping row use .2 and .4 as the first exchanger; in the other
    // rows these settings are unused.
    smtp(2).greeting.clear();
    smtp(4).dropAt = "EHLO";
    RelayOptions o = options();
    // 300 ms keeps the silent row quick. It is well below the test's run bound.
    o.smtpTimeouts.greetingMs = 300;
    o.smtpTimeouts.connectMs = 3000;

    const Run r = run(mail(), o);
    QCOMPARE(r.statuses.size(), 6);
    QCOMPARE(r.statuses[2], Trying + first);
    if (error == "*")
        QVERIFY2(r.statuses[3].startsWith(Failed), qPrintable(r.statuses[3]));
    else
        QCOMPARE(r.statuses[3], Failed + error);
    QCOMPARE(r.statuses[4], Trying + "127.0.0.3");
    QCOMPARE(r.statuses[5], Sent);
    QCOMPARE(r.outcomes, QList<bool>{true});
    if (first == "127.0.0.2") {
        // The silent server's connection stayed open and got its QUIT when
        // the next attempt began.
        QTRY_COMPARE(smtp(2).connections[0].received, firstReceived);
    }
}

void TestRelay::unsafeInputIsRefused_data()
{
    QTest::addColumn<QString>("field");
    // Each value holds CR, LF or NUL. If it reached the wire or the headers, it would add a
    // command or a header field. Each has its own refusal text.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("recipient with CR LF")
        << "recipient" << "friend@example.test>\r\nRCPT TO:<other@example.test"
        << "The recipient's address holds a control character.";
    QTest::newRow("sender name with LF")
        << "name" << "Test\nBcc: other@example.test" << "The sender's name holds a control character.";
    QTest::newRow("sender address with CR")
        << "from" << "sender@example.org\r" << "The sender's address holds a control character.";
    QTest::newRow("subject with NUL")
        << "subject" << QString("Jumbletop") + QChar(0) << "The subject holds a control character.";
}

void TestRelay::unsafeInputIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    (field == "recipient" ? m.recipient
     : field == "name"    ? m.senderName
     : field == "from"    ? m.senderMail
                          : m.subject) = value;
    const Run r = run(m, options());
    // Only the Failed line, not even Resolving. Together with no DNS query and no connection, this
    // shows the check runs before any network step.
    QCOMPARE(r.statuses, QStringList{Failed + reason});
    QCOMPARE(r.outcomes, QList<bool>{false});
    QCOMPARE(r.done, 1);
    QCOMPARE(m_dns->queries.size(), 0);
    QCOMPARE(connectionsEverywhere(), 0);
}

void TestRelay::stopWhileResolving()
{
    // With a silent server and the default DNS time-out, only stop() can end the wait quickly.
    m_dns->mode = FakeDnsServer::Mode::Silent;
    RelayOptions o = options();
    o.dnsTimeoutMs = MxResolver::DefaultTimeoutMs;
    Mail m = mail();
    QObject receiver;
    QStringList statuses;
    int done = 0, outcomes = 0;
    auto *relay = new TRelay(m.dns, m.senderName, m.senderMail, m.recipient, m.subject, m.body,
                             m.attachments, o);
    QPointer<TRelay> alive(relay);
    // The slots are tied to a receiver on the stack and count whatever arrives, so any status,
    // outcome or done signal after the stop would show up in the checks.
    connect(relay, &TRelay::statusChanged, &receiver, [&](const QString &t) { statuses << t; });
    connect(relay, &TRelay::outcomeReported, &receiver, [&] { ++outcomes; });
    connect(relay, &TRelay::relayDone, &receiver, [&] { ++done; });
    relay->start();
    // Both waits make sure the worker is inside the DNS wait when stop() is called.
    QTRY_COMPARE(statuses, QStringList{Resolving});
    QTRY_COMPARE(m_dns->queries.size(), 1);

    QElapsedTimer clock;
    clock.start();
    relay->stop();
    QVERIFY2(clock.elapsed() < kFarBelowTheTimeOut, qPrintable(QString::number(clock.elapsed())));
    // The run has finished by the time stop() returns, not just been asked to stop.
    QVERIFY(relay->isFinished());
    QTRY_VERIFY(!alive); // it still frees itself
    // A stop ends the run quietly: no Unable, no outcome and no relayDone reach the receiver.
    QCOMPARE(statuses, QStringList{Resolving});
    QCOMPARE(outcomes, 0);
    QCOMPARE(done, 0);
}

void TestRelay::stopWhileWaitingForGreeting()
{
    m_dns->mx = {{10, "127.0.0.2"}, {20, "127.0.0.3"}};
    // The greeting time-out is not shortened here, so only stop() can end this wait within the
    // bound.
    smtp(2).greeting.clear(); // silent; the worker would wait 5 minutes
    Mail m = mail();
    QObject receiver;
    QStringList statuses;
    int done = 0;
    auto *relay = new TRelay(m.dns, m.senderName, m.senderMail, m.recipient, m.subject, m.body,
                             m.attachments, options());
    connect(relay, &TRelay::statusChanged, &receiver, [&](const QString &t) { statuses << t; });
    connect(relay, &TRelay::relayDone, &receiver, [&] { ++done; });
    relay->start();
    QTRY_COMPARE(smtp(2).connections.size(), 1);
    // Gives the worker time to be waiting for the greeting on the open socket before stop() is
    // called.
    QTest::qWait(100);

    QElapsedTimer clock;
    clock.start();
    relay->stop();
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
    // Lets any late signal from the worker be delivered before the lists are checked.
    QTest::qWait(100);
    QCOMPARE(statuses, (QStringList{Resolving, Sending, Trying + "127.0.0.2"}));
    QCOMPARE(done, 0);
    QCOMPARE(smtp(3).connections.size(), 0); // no further exchanger after a stop
    // The socket is gone: the fake sees the close.
    QTRY_VERIFY(smtp(2).connections[0].closedByClient);
}

void TestRelay::stopWhileAHandOffWaits()
{
    // The main thread is busy (as in a close handler) while the worker waits
    // for its first hand-off: stop() must not deadlock, and the hand-off that
    // is still queued must not reach the receiver afterwards.
    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    QObject receiver;
    QStringList statuses;
    auto *relay = new TRelay(m.dns, m.senderName, m.senderMail, m.recipient, m.subject, m.body,
                             m.attachments, options());
    // Goes null once the relay is deleted. The check below waits for that.
    QPointer<TRelay> alive(relay);
    connect(relay, &TRelay::statusChanged, &receiver, [&](const QString &t) { statuses << t; });
    relay->start();
    QThread::msleep(200); // no event processing: the worker is blocked in its hand-off
    QElapsedTimer clock;
    clock.start();
    relay->stop();
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
    QTRY_VERIFY(!alive);
    QTest::qWait(50);
    // Even the first status, Resolving, is dropped, and with no DNS query this shows the worker
    // never got past that first hand-off.
    QVERIFY(statuses.isEmpty());
    QCOMPARE(m_dns->queries.size(), 0);
}

void TestRelay::deletingTheOwnerStopsIt()
{
    m_dns->mode = FakeDnsServer::Mode::Silent;
    RelayOptions o = options();
    o.dnsTimeoutMs = MxResolver::DefaultTimeoutMs;
    Mail m = mail();
    // Used as the relay's parent, so deleting it deletes the relay too.
    auto *owner = new QObject; // stands for the main window
    QStringList statuses;
    auto *relay = new TRelay(m.dns, m.senderName, m.senderMail, m.recipient, m.subject, m.body,
                             m.attachments, o, owner);
    QPointer<TRelay> alive(relay);
    // The owner is the connection's context, so once it is deleted no further status line can be
    // delivered.
    connect(relay, &TRelay::statusChanged, owner, [&](const QString &t) { statuses << t; });
    relay->start();
    QTRY_COMPARE(m_dns->queries.size(), 1);
    QElapsedTimer clock;
    clock.start();
    // The relay is deleted with its parent during this call. The time bound shows the deletion
    // does not wait out the DNS time-out, and alive is already null right after, with no event
    // processing.
    delete owner;
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
    QVERIFY(!alive);
    QTest::qWait(50);
    // Only the status from before the delete; nothing arrives later.
    QCOMPARE(statuses, QStringList{Resolving});
}

void TestRelay::statusReceiverGoneMidway()
{
    // The object showing the status lines goes away after the first line; the
    // worker carries on to the end and the end handler still runs.
    m_dns->mx = {{10, "127.0.0.2"}};
    Mail m = mail();
    auto *panel = new QObject;
    QObject window;
    QStringList statuses;
    int done = 0;
    auto *relay = new TRelay(m.dns, m.senderName, m.senderMail, m.recipient, m.subject, m.body,
                             m.attachments, options());
    QPointer<TRelay> alive(relay);
    connect(relay, &TRelay::statusChanged, panel, [&](const QString &t) {
        statuses << t;
        // Deleting the context object ends this connection, so later status lines are not counted.
        // That is why exactly one Resolving is expected.
        delete panel;
    });
    // relayDone goes to another, still-living object, so it must still arrive.
    connect(relay, &TRelay::relayDone, &window, [&] { ++done; });
    relay->start();
    // The whole send runs to its end. The relay being deleted marks that end.
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 20000);
    QCOMPARE(statuses, QStringList{Resolving});
    QCOMPARE(done, 1);
    // The lost status receiver did not stop the mail from going out.
    QCOMPARE(smtp(2).messages.size(), 1);
}

// ---- real peers: dnsmasq and aiosmtpd ----

namespace {


// A DNS query for the MX records of name, for the readiness probe.
QByteArray mxQuery(const QByteArray &name)
{
    // A fixed 12-byte header, used as it stands.
    QByteArray q("\xab\xcd\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    // Each dot-separated label is written after its length. For example, "example.test" becomes 7
    // "example" 4 "test".
    for (const QByteArray &label : name.split('.'))
        q += char(label.size()) + label;
    // Five fixed bytes that end the name and the question.
    q += QByteArray("\x00\x00\x0f\x00\x01", 5);
    return q;
}

// Up to 50 tries with 100 ms waits, about 5 s in all. Any reply counts as ready, and its contents
// are never read.
bool dnsAnswers(quint16 port)
{
    QUdpSocket socket;
    for (int i = 0; i < 50; ++i) {
        socket.writeDatagram(mxQuery("example.test"), QHostAddress::LocalHost, port);
        if (socket.waitForReadyRead(100))
            return true;
    }
    return false;
}

} // namespace

void TestRelay::realPeers_data()
{
    // The first row checks attachments with a missing file in between and a body line that starts
    // with a dot. The second checks a sender name and body beyond ASCII, with no attachment.
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("withFiles");
    QTest::newRow("two files and a missing one; dot line")
        << "Test Sender"
        << "Hello,\r\r.a line that starts with a dot\rPlease find attached file.\r\r" << true;
    QTest::newRow("name and body beyond ASCII, no file")
        << QString::fromUtf8("Zoë Müller, Jr.") << QString::fromUtf8("Grüße,\r\rvon Zoë\r") << false;
}

void TestRelay::realPeers()
{
    QFETCH(QString, senderName);
    QFETCH(QString, body);
    QFETCH(bool, withFiles);
    // The test is skipped, not failed, when either program is absent.
    if (!QFile::exists("/usr/sbin/dnsmasq") || !QFile::exists("/usr/bin/python3"))
        JUMBLETOP_SKIP_MISSING(QStringLiteral("dnsmasq or /usr/bin/python3 is not installed"));

    // The DNS server: dnsmasq on a loopback port, serving two MX records. The
    // preferred exchanger's address has nothing listening.
    // A port found free may be taken by another test before dnsmasq binds
    // it (tests run side by side): then another one.
    quint16 dnsPort = 0;
    QProcess dnsmasq;
    dnsmasq.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray dnsmasqSaid;
    // A dnsmasq that cannot bind or does not answer is killed and another port is tried, up to 5
    // times.
    for (int attempt = 0; attempt < 5 && dnsPort == 0; ++attempt) {
        const quint16 port = freeLoopbackPort(true);
        dnsmasq.start("/usr/sbin/dnsmasq",
                      {"--no-daemon", QStringLiteral("--port=%1").arg(port),
                       "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                       "--conf-file=/dev/null", "--pid-file", "--log-facility=-",
                       "--mx-host=example.test,localhost,10", "--mx-host=example.test,127.0.0.6,5"});
        QVERIFY2(dnsmasq.waitForStarted(5000), qPrintable(dnsmasq.errorString()));
        if (dnsAnswers(port)) {
            dnsPort = port;
        } else {
            dnsmasq.kill();
            dnsmasq.waitForFinished(5000);
            // The output of each failed start is kept and shown if all attempts fail.
            dnsmasqSaid += dnsmasq.readAll();
        }
    }
    QVERIFY2(dnsPort != 0, dnsmasqSaid.constData());

    // The mail exchanger: aiosmtpd on 127.0.0.1 at the worker's mail port.
    const QString outDir = m_dir->filePath("smtpd");
    QVERIFY(QDir().mkpath(outDir));
    MailPeer smtpd;
    QVERIFY2(smtpd.start(outDir, {"plain"}), smtpd.said().constData());
    // The worker's mail port is the port smtpd got, so "localhost" from the MX reply reaches it.
    const quint16 smtpPort = smtpd.port();

    QByteArray jpg, swf;
    // 3000 bytes taking values 0 to 250 over and over.
    for (int i = 0; i < 3000; ++i)
        jpg.append(char(i % 251));
    for (int i = 0; i < 120000; ++i)
        swf.append(char((i * 2654435761u) >> 24));
    Mail m;
    // The DNS server as address and port text, pointing at dnsmasq instead of the fake.
    m.dns = QStringLiteral("127.0.0.1:%1").arg(dnsPort);
    m.senderName = senderName;
    m.body = body;
    // The missing file in the middle must be skipped, leaving the jpg then the swf, the order the
    // attachment checks expect.
    if (withFiles)
        m.attachments = writeFile("Flash.jpg", jpg) + "\r" + m_dir->filePath("Missing.swf") + "\r"
            + writeFile("Flash.swf", swf);
    RelayOptions o;
    o.smtpPort = smtpPort;
    o.dnsTimeoutMs = 5000;
    const Run r = run(m, o);

    QCOMPARE(r.statuses,
             (QStringList{Resolving, Sending, Trying + "127.0.0.6", Failed + "Connection refused",
                          Trying + "localhost", Sent}));
    QCOMPARE(r.outcomes, QList<bool>{true});

    // What smtpd recorded about the one received message. An empty object means nothing was
    // recorded, and the peer's output is shown instead.
    const QJsonObject info = smtpd.message();
    QVERIFY2(!info.isEmpty(), smtpd.said().constData());

    // The envelope.
    QCOMPARE(info["mail_from"].toString(), m.senderMail);
    QCOMPARE(info["rcpt_tos"].toArray(), QJsonArray{m.recipient});
    QCOMPARE(info["helo"].toString(), SmtpClient::localHostName());
    // The header fields, as Python's email package reads them.
    QCOMPARE(info["defects"].toArray(), QJsonArray());
    QCOMPARE(info["from_count"].toInt(), 1);
    QCOMPARE(info["from_name"].toString(), senderName);
    QCOMPARE(info["from_addr"].toString(), m.senderMail);
    QCOMPARE(info["to"].toArray(), QJsonArray{m.recipient});
    QCOMPARE(info["subject"].toString(), m.subject);
    QCOMPARE(info["x_mailer"].toString(), QStringLiteral("Jumbletop 1.0"));
    QCOMPARE(info["mime_version"].toString(), QStringLiteral("1.0"));
    // The Date must lie within two minutes of now.
    QVERIFY(qAbs(info["date"].toDouble() - QDateTime::currentSecsSinceEpoch()) < 120);

    const QJsonArray parts = info["parts"].toArray();
    QCOMPARE(info["content_type"].toString(),
             withFiles ? QStringLiteral("multipart/mixed") : QStringLiteral("text/plain"));
    QCOMPARE(parts.size(), withFiles ? 3 : 1);
    const QJsonObject text = parts[0].toObject();
    QCOMPARE(text["content_type"].toString(), QStringLiteral("text/plain"));
    QCOMPARE(text["defects"].toArray(), QJsonArray());
    // The payload is compared after decoding. Line ends are made LF on both sides, so only the
    // text itself is compared.
    QByteArray payload = QByteArray::fromBase64(text["payload"].toString().toLatin1());
    QCOMPARE(payload.replace("\r\n", "\n"), crlfBody(body).replace("\r\n", "\n"));
    // Traced on the rows: the first body is plain ASCII, which gives true. The second holds 'ü',
    // which gives false and expects UTF-8 with a non-7bit transfer encoding.
    const bool ascii = body == QString::fromLatin1(body.toLatin1()) && !body.contains(u'ü');
    if (ascii) {
        QCOMPARE(text["cte"].toString(), QStringLiteral("7bit"));
    } else {
        QCOMPARE(text["charset"].toString(), QStringLiteral("utf-8"));
        // Either encoding is accepted.
        QVERIFY(text["cte"].toString() == "quoted-printable" || text["cte"].toString() == "base64");
    }
    if (withFiles) {
        const QList<std::pair<QString, QByteArray>> files{{"Flash.jpg", jpg}, {"Flash.swf", swf}};
        // Parts 1 and 2 must be the jpg and the swf in that order. The missing file between them
        // left no part.
        for (int i = 0; i < 2; ++i) {
            const QJsonObject part = parts[i + 1].toObject();
            QCOMPARE(part["content_type"].toString(), QStringLiteral("application/octet-stream"));
            QCOMPARE(part["cte"].toString(), QStringLiteral("base64"));
            QCOMPARE(part["disposition"].toString(), QStringLiteral("attachment"));
            QCOMPARE(part["filename"].toString(), files[i].first);
            QCOMPARE(part["name"].toString(), files[i].first);
            QCOMPARE(part["defects"].toArray(), QJsonArray());
            QCOMPARE(QByteArray::fromBase64(part["payload"].toString().toLatin1()), files[i].second);
        }
    }

    // dnsmasq is given 5 s to end on its own before it is killed.
    dnsmasq.terminate();
    if (!dnsmasq.waitForFinished(5000))
        dnsmasq.kill();
}

JUMBLETOP_GUILESS_TEST_MAIN(TestRelay)
#include "TestRelay.moc"
