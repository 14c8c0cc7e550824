/*
 * Turns Firebird client-library error text into short messages for a shared catalogue by matching
 * fixed phrases, case-insensitively. describe tries the cases in a fixed order: texts that are
 * already messages for the user, a failed network request, a lost connection, a refused login, a
 * catalogue file that cannot be opened, missing permission and wire encryption. Anything else
 * gives nullopt. Only for a failed network request does it make a TCP connection of its own, to
 * tell why the server could not be reached.
 */
#include "ServerErrors.h"

#include "UpdateConflicts.h"

#include <QTcpSocket>

namespace {

bool mentions(const QString &text, const char *words)
{
    return text.contains(QLatin1String(words), Qt::CaseInsensitive);
}

// Why a TCP connection to the server's port cannot be made, in a few words.
QString connectFailure(const CatalogueLink &link)
{
    // Blocks the calling thread for up to five seconds. If the port accepts the connection, the
    // machine and its listener are there and only the engine failed to answer, hence "the server
    // does not answer".
    QTcpSocket probe;
    probe.connectToHost(link.host, quint16(link.port));
    if (probe.waitForConnected(5000)) {
        probe.abort();
        return QStringLiteral("the server does not answer");
    }
    switch (probe.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable");
    default:
        // Qt's own wording, lowered so that it reads well after the colon of the "Could not reach"
        // sentence.
        return probe.errorString().toLower();
    }
}

} // namespace

namespace ServerErrors {

bool isNetworkFailure(const QString &text)
{
    return mentions(text, "Unable to complete network request")
           || mentions(text, "Error writing data to the connection")
           || mentions(text, "Error reading data from the connection")
           || mentions(text, "connection shutdown") || mentions(text, "connection lost")
           || mentions(text, "connection is not established");
}

bool isNoAnswer(const QString &text)
{
    return text.startsWith(QLatin1String("The server ")) && text.endsWith(QLatin1String(" does not answer"));
}

std::optional<QString> describe(const CatalogueLink &link, const QString &text)
{
    // Texts that are already meant for the user pass through unchanged, so they are not wrapped a
    // second time.
    if (isNoAnswer(text))
        return text;
    if (text == UpdateConflicts::message())
        return text;
    const QString reach = QStringLiteral("Could not reach the server %1: %2");
    // Must come before isNetworkFailure, which matches this phrase too and would skip the probe. A
    // text that also names "Failed to locate host machine" becomes "Could not reach the server h:
    // host not found" without probing.
    if (mentions(text, "Unable to complete network request")) {
        if (mentions(text, "Failed to locate host machine"))
            return reach.arg(link.host, QStringLiteral("host not found"));
        return reach.arg(link.host, connectFailure(link));
    }
    if (isNetworkFailure(text))
        return reach.arg(link.host, QStringLiteral("the connection was lost"));
    if (mentions(text, "user name and password are not defined"))
        return QStringLiteral("The server refused the login for %1").arg(link.user);
    // An open error with neither subtext falls through to the checks below, and usually to
    // nullopt.
    if (mentions(text, "I/O error during \"open\"") || mentions(text, "I/O error during \"open O_CREAT\"")) {
        if (mentions(text, "No such file or directory"))
            return QStringLiteral("The catalogue %1 does not exist on %2").arg(link.path, link.host);
        if (mentions(text, "Permission denied"))
            return QStringLiteral("The server may not open the catalogue %1 on %2: permission denied")
                .arg(link.path, link.host);
    }
    if (mentions(text, "no permission for"))
        return QStringLiteral("The catalogue %1 on %2 is not shared with %3").arg(link.path, link.host, link.user);
    if (mentions(text, "Incompatible wire encryption levels"))
        return reach.arg(link.host, QStringLiteral("the server and this computer do not agree on wire encryption"));
    return std::nullopt;
}

} // namespace ServerErrors
