#pragma once

#include <QString>

// Used when no DNS server is configured: Quad9's public resolver.
// A server may carry a port after a colon ("127.0.0.1:5353").
inline constexpr char DefaultDnsServer[] = "9.9.9.9";

// The three settings that the send command needs, edited by TForm_Settings.
struct MailSettings
{
    QString DnsServer;
    QString SenderName;
    QString SenderMail;
};
