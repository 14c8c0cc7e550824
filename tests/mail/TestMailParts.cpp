// GMime's headers use names that Qt's keywords would rewrite: include it first.
#include <gmime/gmime.h>

#include "FakeDnsServer.h"
#include "MimeReading.h"
#include "FakeSmtpServer.h"
#include "HostLookup.h"
#include "MailInput.h"
#include "MessageComposer.h"
#include "MxResolver.h"
#include "SmtpClient.h"
#include "StopSignal.h"
#include "Unit_Relay.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <memory>

// The platform pieces of the mail relay, one by one: the input rules, the
// ordering rule, the MX resolver against a fake DNS server, the host look-up,
// the composed message read back by GMime's parser, and the SMTP client
// against a fake exchanger.
class TestMailParts final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void safeHeaderText_data();
    void safeHeaderText();
    void splitLines_data();
    void splitLines();
    void lookupDomain_data();
    void lookupDomain();
    void orderExchangers_data();
    void orderExchangers();

    void parseServer_data();
    void parseServer();
    void mxQueryIsOneQuestionWithRecursion();
    void mxRecordsInReplyOrder();
    void mxFailures_data();
    void mxFailures();
    void mxStopEndsTheWait();

    void hostLookup();

    void composePlainText();
    void composeEncodesNameAndBody();
    void composeAttachments();
    void composeFailsOnUnreadableAttachment();

    void dataBlock_data();
    void dataBlock();
    void smtpDialogue_data();
    void smtpDialogue();
    void smtpSilentServerTimesOut();

private:
    // Runs a blocking call on another thread while this one serves the fakes.
    template <typename F>
    auto offThread(F &&f)
    {
        // result must be default-constructible. f runs on the new thread while this thread keeps
        // its event loop turning through qWait, so the fake servers living here can read and
        // answer; a plain blocking call here would wait for a server that never runs.
        decltype(f()) result{};
        std::unique_ptr<QThread> thread(QThread::create([&] { result = f(); }));
        thread->start();
        while (!thread->isFinished())
            QTest::qWait(5);
        // isFinished can turn true before the thread has fully ended; wait joins it, because a
        // QThread destroyed while still running aborts the program.
        thread->wait();
        return result;
    }

    // Holds the attachment files the compose tests write; checked in initTestCase.
    QTemporaryDir m_dir;
};

namespace {

// A wait that ends through a stop or a short time-out of the test's own is
// told from one that runs to the product's time-out (60 s for DNS, minutes for
// SMTP) with a bound far from both, so a busy machine does not fail the test.
constexpr qint64 kFarBelowTheTimeOut = 20000;

// g_mime_object_get_header gives null for a missing header, which becomes an empty QByteArray, so
// an absent header compares equal to "".
QByteArray header(GMimeObject *object, const char *name)
{
    return QByteArray(g_mime_object_get_header(object, name));
}

} // namespace

void TestMailParts::initTestCase()
{
    // GMime needs its init before any parse or compose call in the later tests.
    g_mime_init();
    QVERIFY(m_dir.isValid());
}

void TestMailParts::safeHeaderText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("safe");
    QTest::newRow("address") << "friend@example.test" << true;
    QTest::newRow("name with punctuation") << "Doe, \"J\" <x>" << true;
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("Zoë Müller") << true;
    QTest::newRow("empty") << "" << true;
    // Every kind of line break fails, including TAB, the C0 controls, DEL, the C1 NEL and the
    // Unicode line and paragraph separators; this row is shaped like a second SMTP command.
    // Letters beyond ASCII and header punctuation pass.
    QTest::newRow("CR LF") << "a@b.c\r\nRCPT TO:<x@y.z>" << false;
    QTest::newRow("LF") << "Name\nBcc: x@y.z" << false;
    QTest::newRow("CR") << "a\rb" << false;
    QTest::newRow("TAB") << "a\tb" << false;
    QTest::newRow("NUL") << QString(QChar(0)) << false;
    QTest::newRow("DEL") << QString(QChar(0x7f)) << false;
    QTest::newRow("NEL") << QString(QChar(0x85)) << false;
    QTest::newRow("line separator") << QString(QChar(0x2028)) << false;
    QTest::newRow("paragraph separator") << QString(QChar(0x2029)) << false;
}

void TestMailParts::safeHeaderText()
{
    QFETCH(QString, text);
    QFETCH(bool, safe);
    QCOMPARE(MailInput::isSafeHeaderText(text), safe);
}

void TestMailParts::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // CR, LF and CR LF each count as one break, and a final break adds no empty line. "a\n\r" is
    // LF then CR, two breaks, so it gives "a" and "". In the body row, "\r\r\r" after "Please find
    // attached file." yields two empty lines, and the final "\r\r" gives "Home" and one "".
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one line") << "a" << QStringList{"a"};
    QTest::newRow("final CR") << "a\r" << QStringList{"a"};
    QTest::newRow("final CR LF") << "a\r\n" << QStringList{"a"};
    QTest::newRow("final LF") << "a\n" << QStringList{"a"};
    QTest::newRow("only a break") << "\r" << QStringList{""};
    QTest::newRow("LF then CR") << "a\n\r" << QStringList{"a", ""};
    QTest::newRow("mixed") << "a\rb\nc\r\nd" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("attachment lines") << "/d/Flash.jpg\r/d/Flash.swf"
                                      << QStringList{"/d/Flash.jpg", "/d/Flash.swf"};
    // The send command's body, in its shape.
    QTest::newRow("body") << "Hello,\r\rN (M) sent\rPlease find attached file.\r\r\rHome\r\r"
                          << QStringList{"Hello,", "", "N (M) sent", "Please find attached file.",
                                         "", "", "Home", ""};
}

void TestMailParts::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(MailInput::splitLines(text), lines);
}

void TestMailParts::lookupDomain_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("domain");
    QTest::newRow("plain") << "friend@example.test" << "example.test";
    // The domain is everything after the first @, the whole text when there is none, and empty
    // when @ comes last.
    QTest::newRow("no @: the whole address") << "abcdef" << "abcdef";
    QTest::newRow("after the first @") << "a@b@c.test" << "b@c.test";
    QTest::newRow("nothing after @") << "a@" << "";
}

void TestMailParts::lookupDomain()
{
    QFETCH(QString, address);
    QFETCH(QString, domain);
    QCOMPARE(MailInput::lookupDomain(address), domain);
}

void TestMailParts::orderExchangers_data()
{
    QTest::addColumn<QList<MxRecord>>("records");
    QTest::addColumn<QStringList>("order");
    // Ascending preference, then names compared without case: the two 10s give A.test before
    // b.test, and c.test at 20 comes last.
    QTest::newRow("20, 10, 10") << QList<MxRecord>{{20, "c.test"}, {10, "b.test"}, {10, "A.test"}}
                                << QStringList{"A.test", "b.test", "c.test"};
    QTest::newRow("names without regard to case")
        << QList<MxRecord>{{10, "b.test"}, {10, "C.test"}, {10, "a.test"}}
        << QStringList{"a.test", "b.test", "C.test"};
    QTest::newRow("100, 20") << QList<MxRecord>{{100, "a.test"}, {20, "z.test"}}
                             << QStringList{"z.test", "a.test"};
    // The same preference with the same name in another case keeps only the first one seen
    // ("MX.test"); the same name at another preference is kept twice.
    QTest::newRow("same preference and name in other case")
        << QList<MxRecord>{{10, "MX.test"}, {10, "mx.TEST"}, {5, "b.test"}}
        << QStringList{"b.test", "MX.test"};
    QTest::newRow("same name, other preference: both")
        << QList<MxRecord>{{10, "mx.test"}, {20, "mx.test"}}
        << QStringList{"mx.test", "mx.test"};
    // Preferences compare as unsigned: 32768 sorts between 0 and 65535 rather than below 0.
    QTest::newRow("preference is unsigned 16-bit")
        << QList<MxRecord>{{65535, "last.test"}, {0, "first.test"}, {32768, "mid.test"}}
        << QStringList{"first.test", "mid.test", "last.test"};
    QTest::newRow("none") << QList<MxRecord>{} << QStringList();
}

void TestMailParts::orderExchangers()
{
    QFETCH(QList<MxRecord>, records);
    QFETCH(QStringList, order);
    QCOMPARE(TRelay::OrderExchangers(records), order);
}

void TestMailParts::parseServer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    // A missing port means 53. IPv6 with a port needs brackets, the port must lie from 1 to 65535
    // and follow the colon, and names are refused. Address and port are only checked for valid
    // rows.
    QTest::newRow("dotted quad") << "8.8.8.8" << true << "8.8.8.8" << 53;
    QTest::newRow("with port") << "127.0.0.1:5353" << true << "127.0.0.1" << 5353;
    QTest::newRow("blanks around") << " 9.9.9.9 " << true << "9.9.9.9" << 53;
    QTest::newRow("IPv6") << "::1" << true << "::1" << 53;
    QTest::newRow("IPv6 with port") << "[::1]:5353" << true << "::1" << 5353;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("name") << "dns.example" << false << "" << 0;
    QTest::newRow("three parts") << "1.2.3" << false << "" << 0;
    QTest::newRow("port 0") << "1.2.3.4:0" << false << "" << 0;
    QTest::newRow("port too big") << "1.2.3.4:65536" << false << "" << 0;
    QTest::newRow("empty port") << "1.2.3.4:" << false << "" << 0;
    QTest::newRow("bad octet") << "1.2.3.256" << false << "" << 0;
}

void TestMailParts::parseServer()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsedAddress;
    quint16 parsedPort = 0;
    QCOMPARE(MxResolver::parseServer(text, &parsedAddress, &parsedPort), valid);
    if (valid) {
        QCOMPARE(parsedAddress, QHostAddress(address));
        QCOMPARE(int(parsedPort), port);
    }
}

void TestMailParts::mxQueryIsOneQuestionWithRecursion()
{
    // Checks the query on the wire against the DNS header layout: QR and opcode bits clear, RD
    // set, one question, no other records, the name with its case kept as typed ("Example.test"),
    // type 15 (MX), class 1 (IN) and nothing after the question.
    FakeDnsServer dns;
    QVERIFY(dns.listen());
    dns.mx = {{10, "mx.example.test"}};
    MxResolver resolver;
    resolver.setServer(dns.serverText());
    resolver.setTimeout(5000);
    QVERIFY(offThread([&] { return resolver.queryMx(QStringLiteral("Example.test")); }));

    QCOMPARE(dns.queries.size(), 1);
    const FakeDnsServer::Query &q = dns.queries.first();
    QCOMPARE(q.flags & 0x8000, 0);      // a query
    QCOMPARE((q.flags >> 11) & 0xf, 0); // standard query
    QCOMPARE(q.flags & 0x0100, 0x0100); // recursion desired
    QCOMPARE(q.qdCount, quint16(1));
    QCOMPARE(q.anCount, quint16(0));
    QCOMPARE(q.nsCount, quint16(0));
    QCOMPARE(q.arCount, quint16(0)); // no EDNS record
    QCOMPARE(q.name, QByteArray("Example.test"));
    QCOMPARE(q.type, quint16(15));
    QCOMPARE(q.klass, quint16(1));
    QCOMPARE(q.trailingBytes, 0);
}

void TestMailParts::mxRecordsInReplyOrder()
{
    FakeDnsServer dns;
    QVERIFY(dns.listen());
    // The records come back in answer order (20, 10, 65535), not sorted; the A records placed in
    // the answer and additional sections must not add MX entries, so the count stays 3.
    dns.mx = {{20, "b.example.test"}, {10, "a.example.test"}, {65535, "c.example.test"}};
    dns.answerAddresses = {{"a.example.test", QHostAddress("192.0.2.1")}};
    dns.additionalAddresses = {{"b.example.test", QHostAddress("192.0.2.2")}};
    MxResolver resolver;
    resolver.setServer(dns.serverText());
    QVERIFY(offThread([&] { return resolver.queryMx(QStringLiteral("example.test")); }));
    const QList<MxRecord> records = resolver.records();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].preference, quint16(20));
    QCOMPARE(records[0].exchange, QStringLiteral("b.example.test"));
    QCOMPARE(records[1].preference, quint16(10));
    QCOMPARE(records[2].preference, quint16(65535));
    QCOMPARE(records[2].exchange, QStringLiteral("c.example.test"));
}

void TestMailParts::mxFailures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("NXDOMAIN") << "nxdomain" << false;
    QTest::newRow("SERVFAIL") << "servfail" << false;
    QTest::newRow("no MX: success without records") << "nomx" << true;
    QTest::newRow("MX data cut short") << "truncated" << false;
    QTest::newRow("unreadable reply") << "garbage" << false;
    QTest::newRow("silent server") << "silent" << false;
    QTest::newRow("nothing listening") << "closed" << false;
    QTest::newRow("bad server text") << "badtext" << false;
}

void TestMailParts::mxFailures()
{
    QFETCH(QString, situation);
    QFETCH(bool, succeeds);
    FakeDnsServer dns;
    QVERIFY(dns.listen());
    QString server = dns.serverText();
    // Each situation sets up the fake: rcode 3 or 2, an MX record whose data is cut short,
    // unreadable bytes, no reply, a text that is not a server, or a port with no listener.
    if (situation == "nxdomain")
        dns.rcode = 3;
    else if (situation == "servfail")
        dns.rcode = 2;
    else if (situation == "truncated")
        dns.mx = {{10, "mx.example.test"}}, dns.truncateMxData = true;
    else if (situation == "garbage")
        dns.mode = FakeDnsServer::Mode::Garbage;
    else if (situation == "silent")
        dns.mode = FakeDnsServer::Mode::Silent;
    else if (situation == "badtext")
        server = QStringLiteral("not a server");
    else if (situation == "closed") {
        // gone is destroyed at the end of this block, so the server text left behind points to a
        // port with nothing bound.
        FakeDnsServer gone;
        QVERIFY(gone.listen());
        server = gone.serverText();
    }

    MxResolver resolver;
    resolver.setServer(server);
    // A 400 ms time-out keeps the silent case short; the other cases are expected to fail or
    // succeed as soon as a reply, or the lack of a socket, tells them.
    resolver.setTimeout(400);
    QElapsedTimer clock;
    clock.start();
    const bool ok = offThread([&] { return resolver.queryMx(QStringLiteral("example.test")); });
    QCOMPARE(ok, succeeds);
    // Every row, "nomx" included, ends with no records, and the error text is empty exactly when
    // the query succeeds.
    QVERIFY(resolver.records().isEmpty());
    QCOMPARE(resolver.errorString().isEmpty(), succeeds);
    QVERIFY2(clock.elapsed() < kFarBelowTheTimeOut, qPrintable(QString::number(clock.elapsed())));
    if (situation == "silent") {
        // The silent server is waited on for the whole 400 ms (10 ms slack) and asked only once.
        QVERIFY(clock.elapsed() >= 390);
        QCOMPARE(dns.queries.size(), 1); // one try, no retry
    }
}

void TestMailParts::mxStopEndsTheWait()
{
    FakeDnsServer dns;
    QVERIFY(dns.listen());
    // The server never answers, so only the stop can end the wait before the default time-out.
    dns.mode = FakeDnsServer::Mode::Silent;
    StopSignal stop;
    MxResolver resolver(&stop);
    resolver.setServer(dns.serverText()); // the default 60000 ms
    QElapsedTimer clock;
    clock.start();
    // The timer fires on this thread while offThread spins its event loop, 200 ms into the wait.
    QTimer::singleShot(200, [&stop] { stop.request(); });
    QVERIFY(!offThread([&] { return resolver.queryMx(QStringLiteral("example.test")); }));
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
}

void TestMailParts::hostLookup()
{
    HostLookup lookup;
    // A literal address comes back as itself, without a look-up.
    QVERIFY(lookup.lookup(QStringLiteral("127.0.0.3"), QDeadlineTimer(1000)));
    QCOMPARE(lookup.addresses(), QList<QHostAddress>{QHostAddress("127.0.0.3")});
    // Through the hosts file, as the system resolves it.
    QVERIFY2(lookup.lookup(QStringLiteral("localhost"), QDeadlineTimer(5000)),
             qPrintable(lookup.errorString()));
    QVERIFY(lookup.addresses().contains(QHostAddress::LocalHost)
            || lookup.addresses().contains(QHostAddress::LocalHostIPv6));
    // An empty name fails.
    QVERIFY(!lookup.lookup(QString(), QDeadlineTimer(1000)));

    StopSignal stop;
    // The stop is requested before the look-up starts, so it must fail at once instead of looking
    // up a .invalid name for up to 60 s.
    stop.request();
    HostLookup stopped(&stop);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!stopped.lookup(QStringLiteral("mail.example.invalid"), QDeadlineTimer(60000)));
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
}

void TestMailParts::composePlainText()
{
    MessageComposer composer;
    composer.setMailer(QStringLiteral("Jumbletop 1.0"));
    composer.setSender(QStringLiteral("Test Sender"), QStringLiteral("sender@example.org"));
    composer.setRecipient(QStringLiteral("friend@example.test"));
    composer.setSubject(QStringLiteral("Jumbletop"));
    composer.setBodyLines({"Hello,", "", "Please find attached file.", ""});
    // A fixed date lets the Date header be checked through its Unix time.
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    composer.setDate(when);
    const QByteArray bytes = composer.compose();
    QVERIFY(!bytes.isEmpty());
    QVERIFY(allLinesEndInCrLf(bytes));

    GPtr<GMimeMessage> message = parse(bytes);
    QVERIFY(message);
    GMimeObject *object = GMIME_OBJECT(message.get());
    QCOMPARE(header(object, "From"), QByteArray("Test Sender <sender@example.org>"));
    QCOMPARE(header(object, "To"), QByteArray("friend@example.test"));
    QCOMPARE(header(object, "Subject"), QByteArray("Jumbletop"));
    QCOMPARE(header(object, "X-Mailer"), QByteArray("Jumbletop 1.0"));
    QVERIFY(!header(object, "Message-Id").isEmpty());
    GDateTime *date = g_mime_message_get_date(message.get());
    QVERIFY(date);
    QCOMPARE(qint64(g_date_time_to_unix(date)), when.toSecsSinceEpoch());

    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    QVERIFY(GMIME_IS_TEXT_PART(body));
    // An ASCII body keeps 7bit; each line ends in CR LF, so the empty last line gives the final
    // "\r\n\r\n".
    QCOMPARE(header(body, "Content-Transfer-Encoding"), QByteArray("7bit"));
    QCOMPARE(decodedContent(GMIME_OBJECT(body)),
             QByteArray("Hello,\r\n\r\nPlease find attached file.\r\n\r\n"));
}

void TestMailParts::composeEncodesNameAndBody()
{
    MessageComposer composer;
    const QString name = QString::fromUtf8("Zoë Müller");
    composer.setSender(name, QStringLiteral("zoe@example.org"));
    composer.setRecipient(QStringLiteral("friend@example.test"));
    composer.setSubject(QStringLiteral("Jumbletop"));
    composer.setBodyLines({QString::fromUtf8("Grüße von Zoë"), "second line"});
    const QByteArray bytes = composer.compose();
    QVERIFY(allLinesEndInCrLf(bytes));
    // Every byte must be below 0x80, so the non-ASCII name and body have to be encoded.
    for (const char c : bytes)
        QVERIFY2(uchar(c) < 0x80, "the message must be 7-bit on the wire");
    QVERIFY(bytes.contains("=?UTF-8?")); // RFC 2047 encoded word

    GPtr<GMimeMessage> message = parse(bytes);
    InternetAddressList *from = g_mime_message_get_from(message.get());
    QCOMPARE(internet_address_list_length(from), 1);
    InternetAddress *sender = internet_address_list_get_address(from, 0);
    // GMime decodes the encoded word back to the original name.
    QCOMPARE(QString::fromUtf8(internet_address_get_name(sender)), name);
    QCOMPARE(QByteArray(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(sender))),
             QByteArray("zoe@example.org"));

    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    const QByteArray encoding = header(body, "Content-Transfer-Encoding").toLower();
    QVERIFY2(encoding == "quoted-printable" || encoding == "base64", encoding.constData());
    QCOMPARE(QByteArray(g_mime_text_part_get_charset(GMIME_TEXT_PART(body))).toLower(),
             QByteArray("utf-8"));
    QCOMPARE(decodedContent(GMIME_OBJECT(body)),
             QString::fromUtf8("Grüße von Zoë\r\nsecond line\r\n").toUtf8());

    // A name with specials is quoted, and survives the round trip.
    composer.setSender(QStringLiteral("Doe, John (JD)"), QStringLiteral("jd@example.org"));
    // The same composer, with only the sender changed, is composed and parsed again.
    message = parse(composer.compose());
    sender = internet_address_list_get_address(g_mime_message_get_from(message.get()), 0);
    QCOMPARE(QString::fromUtf8(internet_address_get_name(sender)), QStringLiteral("Doe, John (JD)"));
}

void TestMailParts::composeAttachments()
{
    QByteArray jpeg, swf;
    // 1000 bytes of char(i * 7) run through all byte values; the 70000-byte file makes base64
    // output many lines long. The non-ASCII file name with a space checks how the name parameters
    // are encoded.
    for (int i = 0; i < 1000; ++i)
        jpeg.append(char(i * 7));
    for (int i = 0; i < 70000; ++i)
        swf.append(char((i * 131) ^ (i >> 3)));
    const QString jpegPath = m_dir.filePath("Flash.jpg");
    const QString swfPath = m_dir.filePath(QString::fromUtf8("Spiel ä.swf"));
    for (const auto &[path, data] : {std::pair{jpegPath, jpeg}, std::pair{swfPath, swf}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    MessageComposer composer;
    composer.setSender(QStringLiteral("S"), QStringLiteral("s@example.org"));
    composer.setRecipient(QStringLiteral("friend@example.test"));
    composer.setSubject(QStringLiteral("Jumbletop"));
    composer.setBodyLines({"Hello,"});
    composer.addAttachment(jpegPath);
    composer.addAttachment(swfPath);
    const QByteArray bytes = composer.compose();
    QVERIFY(allLinesEndInCrLf(bytes));

    GPtr<GMimeMessage> message = parse(bytes);
    QCOMPARE(header(GMIME_OBJECT(message.get()), "MIME-Version"), QByteArray("1.0"));
    GMimeObject *root = g_mime_message_get_mime_part(message.get());
    QVERIFY(GMIME_IS_MULTIPART(root));
    QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(root), "multipart", "mixed"));
    GMimeMultipart *mixed = GMIME_MULTIPART(root);
    // Three parts: the text body first, then the attachments in the order they were added.
    QCOMPARE(g_mime_multipart_get_count(mixed), 3);

    GMimeObject *body = g_mime_multipart_get_part(mixed, 0);
    QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(body), "text", "plain"));
    QCOMPARE(header(body, "Content-Transfer-Encoding"), QByteArray("7bit"));
    QCOMPARE(decodedContent(GMIME_OBJECT(body)), QByteArray("Hello,\r\n"));

    const QList<std::pair<QString, QByteArray>> expected{{"Flash.jpg", jpeg},
                                                         {QString::fromUtf8("Spiel ä.swf"), swf}};
    for (int i = 0; i < 2; ++i) {
        GMimeObject *part = g_mime_multipart_get_part(mixed, i + 1);
        QVERIFY(g_mime_content_type_is_type(g_mime_object_get_content_type(part), "application",
                                            "octet-stream"));
        // Both attachments use base64 whatever their bytes, and decoding must give back the file
        // exactly.
        QCOMPARE(g_mime_part_get_content_encoding(GMIME_PART(part)), GMIME_CONTENT_ENCODING_BASE64);
        QCOMPARE(QByteArray(g_mime_object_get_disposition(part)), QByteArray("attachment"));
        QCOMPARE(QString::fromUtf8(g_mime_object_get_content_disposition_parameter(part, "filename")),
                 expected[i].first);
        QCOMPARE(QString::fromUtf8(g_mime_object_get_content_type_parameter(part, "name")),
                 expected[i].first);
        QCOMPARE(decodedContent(GMIME_OBJECT(part)), expected[i].second);
    }
}

void TestMailParts::composeFailsOnUnreadableAttachment()
{
    MessageComposer composer;
    // The file does not exist; compose returns empty bytes and an error naming it.
    composer.addAttachment(m_dir.filePath("gone.bin"));
    QString error;
    QVERIFY(composer.compose(&error).isEmpty());
    QVERIFY(error.contains("gone.bin"));
}

void TestMailParts::dataBlock_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("block");
    // The client doubles a "." at the start of a line, also after a bare LF; bare CR and LF become
    // CR LF, a missing final break is added ("a\nb\rc" gives "a\r\nb\r\nc\r\n"), and empty input
    // stays empty.
    QTest::newRow("plain") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("dot line") << QByteArray("a\r\n.b\r\n") << QByteArray("a\r\n..b\r\n");
    QTest::newRow("dot first") << QByteArray(".x\r\n") << QByteArray("..x\r\n");
    QTest::newRow("lone dot") << QByteArray("a\r\n.\r\nb\r\n") << QByteArray("a\r\n..\r\nb\r\n");
    QTest::newRow("dots inside") << QByteArray("a.b ..\r\n") << QByteArray("a.b ..\r\n");
    QTest::newRow("bare LF and CR") << QByteArray("a\nb\rc") << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("dot after bare LF") << QByteArray("a\n.b") << QByteArray("a\r\n..b\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestMailParts::dataBlock()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, block);
    QCOMPARE(SmtpClient::dataBlock(message), block);
}

void TestMailParts::smtpDialogue_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("sentAfterGreeting");

    // Everything a delivered message sends after the greeting: EHLO, RSET, MAIL, RCPT, DATA, then
    // the body with ".dot" stuffed to "..dot" and the closing dot.
    const QByteArray full = "EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n"
                            "RCPT TO:<f@example.test>\r\nDATA\r\nline\r\n..dot\r\n.\r\n";
    // The verb column names the fake setting to change; GREETING, EHLO+HELO, END and DROP RCPT are
    // not SMTP verbs but select the greeting, both hello replies, the end-of-data reply and a drop
    // at RCPT. The error text is the reply without its code, multi-line replies joined by a space,
    // and just the code when there is no text.
    QTest::newRow("accepted") << QByteArray() << QByteArray() << true << QString() << full;
    QTest::newRow("multi-line EHLO")
        << QByteArray("EHLO") << QByteArray("250-fake.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n")
        << true << QString() << full;
    QTest::newRow("RSET refused: any reply will do")
        << QByteArray("RSET") << QByteArray("502 no\r\n") << true << QString() << full;
    QTest::newRow("RCPT 251 accepted")
        << QByteArray("RCPT") << QByteArray("251 User not local; will forward\r\n") << true
        << QString() << full;
    QTest::newRow("greeting 554")
        << QByteArray("GREETING") << QByteArray("554 No service here\r\n") << false
        << "No service here" << QByteArray();
    // A refused EHLO falls back to HELO; only when both are refused does the dialogue end, with
    // the HELO reply's text.
    QTest::newRow("EHLO and HELO refused")
        << QByteArray("EHLO+HELO") << QByteArray("502 Not implemented\r\n") << false
        << "Not implemented" << QByteArray("EHLO client.test\r\nHELO client.test\r\n");
    QTest::newRow("MAIL refused")
        << QByteArray("MAIL") << QByteArray("553 5.1.8 Sender rejected\r\n") << false
        << "5.1.8 Sender rejected"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n");
    QTest::newRow("RCPT refused, multi-line")
        << QByteArray("RCPT") << QByteArray("550-5.1.1 No such user\r\n550 5.1.1 Try again\r\n")
        << false << "5.1.1 No such user 5.1.1 Try again"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n"
                      "RCPT TO:<f@example.test>\r\n");
    QTest::newRow("DATA refused")
        << QByteArray("DATA") << QByteArray("554 No valid recipients\r\n") << false
        << "No valid recipients"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n"
                      "RCPT TO:<f@example.test>\r\nDATA\r\n");
    QTest::newRow("message refused")
        << QByteArray("END") << QByteArray("552 Too big\r\n") << false << "Too big" << full;
    QTest::newRow("reply without text")
        << QByteArray("MAIL") << QByteArray("451\r\n") << false << "451"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n");
    QTest::newRow("not a reply")
        << QByteArray("MAIL") << QByteArray("hello there\r\n") << false
        << "Unexpected reply from the server: hello there"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n");
    QTest::newRow("dropped at RCPT")
        << QByteArray("DROP RCPT") << QByteArray() << false << "Connection closed by the server"
        << QByteArray("EHLO client.test\r\nRSET\r\nMAIL FROM:<s@example.org>\r\n"
                      "RCPT TO:<f@example.test>\r\n");
}

void TestMailParts::smtpDialogue()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(bool, delivered);
    QFETCH(QString, error);
    QFETCH(QByteArray, sentAfterGreeting);

    FakeSmtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    if (verb == "GREETING")
        server.greeting = reply;
    else if (verb == "EHLO+HELO")
        server.replies["EHLO"] = server.replies["HELO"] = reply;
    else if (verb == "END")
        server.dataEndReply = reply;
    else if (verb == "DROP RCPT")
        server.dropAt = "RCPT";
    else if (!verb.isEmpty())
        server.replies[verb] = reply;

    SmtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port());
    client.setHeloName(QStringLiteral("client.test"));
    // The client's calls block, so they run off the main thread while the fake server answers
    // here.
    const bool ok = offThread([&] {
        return client.connectToHost()
            && client.sendMessage(QStringLiteral("s@example.org"), QStringLiteral("f@example.test"),
                                  QByteArray("line\r\n.dot\r\n"));
    });
    QCOMPARE(ok, delivered);
    QCOMPARE(client.errorString(), error);
    // The server sees the bytes only when this thread's event loop runs, which may be after
    // offThread has returned, so these checks wait and retry.
    QTRY_COMPARE(server.connections.size(), 1);
    QTRY_COMPARE(server.connections[0].received, sentAfterGreeting);
    if (delivered) {
        // The fake server undoes the stuffing, so the message must match what the client was
        // handed.
        QCOMPARE(server.messages, QList<QByteArray>{"line\r\n.dot\r\n"});
        client.quit();
        QVERIFY(!client.isConnected());
        // quit sends QUIT, and the client reports itself disconnected right after.
        QTRY_COMPARE(server.connections[0].received, sentAfterGreeting + "QUIT\r\n");
    } else {
        // A failure leaves a live connection open for the caller to QUIT.
        QCOMPARE(client.isConnected(), verb != "DROP RCPT");
    }
}

void TestMailParts::smtpSilentServerTimesOut()
{
    FakeSmtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // With no greeting, the client has nothing to read and can only time out.
    server.greeting.clear();
    SmtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port());
    SmtpTimeouts timeouts;
    timeouts.greetingMs = 300;
    client.setTimeouts(timeouts);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!offThread([&] { return client.connectToHost(); }));
    // The greeting time-out of 300 ms must actually be waited, with 10 ms slack.
    QVERIFY(clock.elapsed() >= 290);
    QVERIFY(clock.elapsed() < kFarBelowTheTimeOut);
    QCOMPARE(client.errorString(), QStringLiteral("Timed out waiting for the server's reply"));
    // A time-out leaves the socket connected.
    QVERIFY(client.isConnected());

    // Nothing listening: the network error's text.
    quint16 closedPort = 0;
    {
        // The probe's port is freed when it is destroyed at the end of this block, leaving nothing
        // listening there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    SmtpClient refused;
    refused.setHost(QStringLiteral("127.0.0.1"));
    refused.setPort(closedPort);
    QVERIFY(!offThread([&] { return refused.connectToHost(); }));
    // The error text is the socket's own text for a refused connection.
    QCOMPARE(refused.errorString(), QStringLiteral("Connection refused"));
}

JUMBLETOP_GUILESS_TEST_MAIN(TestMailParts)
#include "TestMailParts.moc"
