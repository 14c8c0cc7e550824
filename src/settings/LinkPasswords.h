#pragma once

#include <QString>
#include <optional>

// Passwords of the logins that catalogue links use, kept per server and user.
// Where the desktop runs a Secret Service (GNOME Keyring, KWallet, KeePassXC),
// the password goes there through libsecret. Otherwise it goes to the settings
// store (SettingsStore), whose file only its owner may read or write.
namespace LinkPasswords {

enum class Place { SecretService, SettingsStore };

// Keeps the password; nullopt with why when neither place took it. Once the
// Secret Service has it, a copy kept earlier in the settings store for the same
// server and user is removed; when that copy cannot be removed, the Secret
// Service is still returned and why says so.
std::optional<Place> store(const QString &server, const QString &user, const QString &password, QString *why);
// The stored password, looked up in the Secret Service first; nullopt when none.
std::optional<QString> lookup(const QString &server, const QString &user);

// Tests and headless machines leave the Secret Service out.
void setSecretServiceEnabled(bool enabled);

} // namespace LinkPasswords
