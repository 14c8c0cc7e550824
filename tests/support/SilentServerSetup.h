#pragma once

#include "CatalogTool.h"
#include "FirebirdTestServer.h"
#include "TcpProxy.h"

#include <QString>
#include <QTextStream>

#include <memory>

// What the tests of a server that goes silent share: the tests' own Firebird
// server with one player's login, a catalogue shared with that player, and a
// proxy of the tests' own in front of the server.
namespace SilentServerSetup {

inline const QString kPlayer = QStringLiteral("PLAYER");
inline const QString kPlayerPassword = QStringLiteral("dice-and-paddles");
// Short, so that a silent server is told within seconds; the default is checked on its own.
constexpr int kTimeoutSeconds = 3;
// The longest the window's thread may be held up while the server is silent.
// Any wait for the server at all holds it for the whole deadline (3 s); the
// window's own work stays below this also when the machine is loaded several
// times over, which stretches a few hundred milliseconds past one second.
constexpr int kMaxHoldMs = 2000;

// Lays the server out with the player's login and starts it; empty, or why not.
inline QString startServer(FirebirdTestServer &server)
{
    QString why;
    if (!server.prepare({{kPlayer, kPlayerPassword}}, &why) || !server.start(&why))
        return why.isEmpty() ? QStringLiteral("the server did not start") : why;
    return {};
}

// Gives the player the catalogue made at path, and puts a new proxy in front
// of the server; null, with why, when the catalogue could not be shared.
inline std::unique_ptr<TcpProxy> shareBehindProxy(const FirebirdTestServer &server, const QString &path, QString *why)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    if (runCatalogTool({QStringLiteral("share"), path, kPlayer}, o, e) != 0) {
        e.flush();
        *why = err;
        return nullptr;
    }
    return std::make_unique<TcpProxy>(FirebirdTestServer::kHost, server.port());
}

} // namespace SilentServerSetup
