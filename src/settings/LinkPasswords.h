#pragma once

#include <QString>
#include <optional>

// Passwords of the logins that catalogue links and the mail relay server use,
// kept per kind, server and user.
// Where the desktop runs a Secret Service (GNOME Keyring, KWallet, KeePassXC),
// the password goes there through libsecret. Otherwise it goes to the settings
// store (SettingsStore), whose file only its owner may read or write.
namespace LinkPasswords {

enum class Place { SecretService, SettingsStore };
enum class Kind { CatalogueLink, MailRelay };

// Keeps the password; nullopt with why when neither place took it. Once the
// Secret Service has it, a copy kept earlier in the settings store for the same
// server and user is removed; when that copy cannot be removed, the Secret
// Service is still returned and why says so.
std::optional<Place> store(const QString &server, const QString &user, const QString &password, QString *why,
                           Kind kind = Kind::CatalogueLink);
// The stored password, looked up in the Secret Service first; nullopt when none.
std::optional<QString> lookup(const QString &server, const QString &user, Kind kind = Kind::CatalogueLink);

// Tests and headless machines leave the Secret Service out.
void setSecretServiceEnabled(bool enabled);

} // namespace LinkPasswords
