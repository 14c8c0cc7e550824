#pragma once

#include <QString>
#include <optional>

// A catalogue that a Firebird server holds: where the server listens, the
// catalogue's path on the server's machine and the login to use. The password
// is not part of it: it lives in the user's secret store (LinkPasswords).
//
// On disk a link is a small text file NAME.GAMELINK beside the local catalogues:
//
//   # Jumbletop catalogue link
//   Server=nas.local/3050:/srv/games/Arcade.GAME
//   User=PLAYER
//
// "Server" is the address as the Firebird client takes it: host, optionally
// "/port", a colon, then the path on the server.
struct CatalogueLink
{
    static constexpr int kDefaultPort = 3050;

    QString host;
    int port = kDefaultPort;
    QString path;
    QString user;

    // "host[/port]:path". nullopt (and why) when it is not of that form.
    static std::optional<CatalogueLink> fromAddress(const QString &address, QString *why = nullptr);
    QString address() const;   // host/port:path
    QString server() const;    // host/port, the key of the login's password

    // Reads a .GAMELINK file; nullopt with why when it cannot be read or lacks a field.
    static std::optional<CatalogueLink> readFile(const QString &fileName, QString *why);
    // Writes it in one piece; false with why, a sentence naming the file, on
    // failure (an existing file is kept, a full disk leaves no piece of it).
    bool writeFile(const QString &fileName, QString *why) const;

    friend bool operator==(const CatalogueLink &, const CatalogueLink &) = default;
};
