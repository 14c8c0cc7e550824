// libsecret (through GLib) uses "signals" as a name, which Qt defines as a
// keyword: it comes before any Qt header.
#include <libsecret/secret.h>

#include "LinkPasswords.h"

#include "SettingsStore.h"

namespace {

// A process-wide switch. When it is false, every call goes straight to the settings store,
// whatever the session bus offers.
bool g_secretServiceEnabled = true;

// Both schemas carry the same two string attributes, server and user, and differ only in name.
// This lets one server and user pair hold a link password and a relay password side by side. The
// null-named entry ends the attribute list, and the trailing zeros fill libsecret's reserved
// fields.
SecretSchema makeSchema(const char *name)
{
    return {
        name,
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
}

const SecretSchema *schema(LinkPasswords::Kind kind)
{
    // Function-local statics, so the returned pointers stay valid for the rest of the program.
    static const SecretSchema link = makeSchema("org.jumbletop.CatalogueLink");
    static const SecretSchema relay = makeSchema("org.jumbletop.MailRelay");
    return kind == LinkPasswords::Kind::MailRelay ? &relay : &link;
}

// Without a session bus there is no Secret Service to ask, and libsecret
// would try to start a bus of its own.
bool secretServiceUsable()
{
    return g_secretServiceEnabled && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// The settings-store key used instead of the Secret Service. For example, user u on server s gives
// "LinkPassword u@s" or "RelayPassword u@s".
QString storeValueName(const QString &server, const QString &user, LinkPasswords::Kind kind)
{
    return (kind == LinkPasswords::Kind::MailRelay ? QStringLiteral("RelayPassword %1@%2")
                                                   : QStringLiteral("LinkPassword %1@%2"))
        .arg(user, server);
}

} // namespace

namespace LinkPasswords {

void setSecretServiceEnabled(bool enabled)
{
    g_secretServiceEnabled = enabled;
}

std::optional<Place> store(const QString &server, const QString &user, const QString &password, QString *why,
                           Kind kind)
{
    if (secretServiceUsable()) {
        GError *error = nullptr;
        const QByteArray label = (kind == Kind::MailRelay ? QStringLiteral("Jumbletop mail: %1 on %2")
                                                          : QStringLiteral("Jumbletop: %1 on %2"))
                                     .arg(user, server)
                                     .toUtf8();
        const bool stored = secret_password_store_sync(
            schema(kind), SECRET_COLLECTION_DEFAULT, label.constData(), password.toUtf8().constData(), nullptr,
            &error, "server", server.toUtf8().constData(), "user", user.toUtf8().constData(), nullptr);
        // A failed store is not reported from here; the call falls through to the settings file
        // below.
        if (error)
            g_error_free(error);
        if (stored) {
            // A copy kept in the settings file before the desktop had a
            // secret store would otherwise stay there in clear for good.
            SettingsStore key;
            // why is filled only when removeValue reports true but writing the file back fails.
            // The password is safely in the Secret Service either way, so the result stays
            // SecretService.
            if (key.open() && key.removeValue(storeValueName(server, user, kind)) && !key.close() && why)
                *why = QStringLiteral("an earlier copy of the password is still in %1: %2")
                           .arg(key.path(), key.errorString());
            return Place::SecretService;
        }
    }
    // Reached when the Secret Service is unusable or did not take the password.
    SettingsStore key;
    key.open();
    key.writeText(storeValueName(server, user, kind), password);
    if (!key.close()) {
        *why = key.errorString();
        return std::nullopt;
    }
    return Place::SettingsStore;
}

std::optional<QString> lookup(const QString &server, const QString &user, Kind kind)
{
    if (secretServiceUsable()) {
        GError *error = nullptr;
        gchar *found = secret_password_lookup_sync(schema(kind), nullptr, &error, "server",
                                                   server.toUtf8().constData(), "user",
                                                   user.toUtf8().constData(), nullptr);
        if (error)
            g_error_free(error);
        // When nothing is found, or an error occurs, the lookup falls back to the settings store.
        // A password written there before a secret store was available is therefore still found.
        if (found) {
            const QString password = QString::fromUtf8(found);
            secret_password_free(found);
            return password;
        }
    }
    SettingsStore key;
    key.open();
    return key.readText(storeValueName(server, user, kind));
}

} // namespace LinkPasswords
