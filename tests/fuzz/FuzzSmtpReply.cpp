// The SMTP client's reading of replies, against a hostile mail exchanger on
// loopback that sends the input as its side of the whole dialogue.

#include "FuzzInput.h"
#include "HostileServer.h"
#include "SmtpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static HostileServer server;
    bool sent = false;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    server.serve([&]() {
        if (sent)
            return QByteArray();
        sent = true;
        return input;
    });
    SmtpClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port());
    client.setHeloName(QStringLiteral("fuzz.example"));
    SmtpTimeouts timeouts;
    timeouts.connectMs = timeouts.greetingMs = timeouts.commandMs = timeouts.dataStartMs = timeouts.dataBlockMs
        = timeouts.dataEndMs = 5000;
    client.setTimeouts(timeouts);
    if (client.connectToHost() && client.sendMessage(QStringLiteral("a@example.org"), QStringLiteral("b@example.org"),
                                                     QByteArray("Subject: x\r\n\r\nbody\r\n.line\r\n")))
        client.quit();
    // An error quotes the server, but never more than a reply may hold.
    fuzz::require(client.errorString().size() <= 70 * 1024);
    client.abort();
    server.finish();
    return 0;
}
