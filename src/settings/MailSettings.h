#pragma once

#include <QString>

// Used when no DNS server is configured: Quad9's public resolver.
// A server may carry a port after a colon ("127.0.0.1:5353").
inline constexpr char DefaultDnsServer[] = "9.9.9.9";

// Submission with STARTTLS; 465 is the port of TLS from the first byte.
inline constexpr int DefaultRelayPort = 587;
inline constexpr int DefaultTlsRelayPort = 465;
// Seconds a whole send may take before it is given up.
inline constexpr int DefaultSendTimeLimit = 60;

enum class RelayEncryption { StartTls, Tls };

// The settings that the send command needs, edited by TForm_Settings.
struct MailSettings
{
    QString DnsServer;
    QString SenderName;
    QString SenderMail;

    // The user's own server for outgoing mail. Without a host, mail goes
    // straight to the recipient's mail exchangers.
    QString RelayHost;
    int RelayPort = DefaultRelayPort;
    RelayEncryption RelayCrypto = RelayEncryption::StartTls;
    QString RelayUser;
    // Never written to the settings with the rest: LinkPasswords keeps it.
    QString RelayPassword;

    int SendTimeLimit = DefaultSendTimeLimit;
};
