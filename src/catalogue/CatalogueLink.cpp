/*
 * Parses, formats, reads and writes catalogue links. fromAddress splits "host[/port]:path" at the
 * first colon; readFile picks the Server and User lines out of a small key=value text and hands
 * the address to fromAddress; writeFile renders the same fields back through address() and writes
 * them with a single atomic write.
 */
#include "CatalogueLink.h"

#include "FileTools.h"

#include <QFile>
#include <QStringList>

std::optional<CatalogueLink> CatalogueLink::fromAddress(const QString &address, QString *why)
{
    const auto fail = [why](const QString &text) -> std::optional<CatalogueLink> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const QString text = address.trimmed();
    const int colon = text.indexOf(QLatin1Char(':'));
    // The colon needs a server before it and a path after it, so ":/x" and "nas:" both fail; only
    // the first colon splits, so "nas:C:/x" gives the path "C:/x".
    if (colon <= 0 || colon == text.size() - 1)
        return fail(QStringLiteral("\"%1\" is not of the form SERVER[/PORT]:PATH").arg(address));
    CatalogueLink link;
    QString server = text.left(colon);
    link.path = text.mid(colon + 1);
    const int slash = server.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        bool ok = false;
        // "nas/3050" gives port 3050, while "nas/" (not a number) and "nas/0" (out of range) fail.
        const int port = server.mid(slash + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("\"%1\" is not a port number").arg(server.mid(slash + 1)));
        link.port = port;
        server.truncate(slash);
    }
    if (server.isEmpty() || server.contains(QLatin1Char(' ')))
        return fail(QStringLiteral("\"%1\" is not a server name").arg(server));
    link.host = server;
    return link;
}

QString CatalogueLink::server() const
{
    // Always writes the port, the default included: a link read from "nas:/x" becomes "nas/3050".
    return QStringLiteral("%1/%2").arg(host).arg(port);
}

QString CatalogueLink::address() const
{
    return server() + QLatin1Char(':') + path;
}

std::optional<CatalogueLink> CatalogueLink::readFile(const QString &fileName, QString *why)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    // A link is a few short lines; anything large is not one.
    const QByteArray bytes = file.read(64 * 1024);
    QString address;
    QString user;
    // Comment lines (# or ;) and lines without '=' are skipped; trimming also drops a trailing \r,
    // keys match in any letter case, and a repeated key keeps its last value.
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.compare(QLatin1String("Server"), Qt::CaseInsensitive) == 0)
            address = value;
        else if (key.compare(QLatin1String("User"), Qt::CaseInsensitive) == 0)
            user = value;
    }
    if (address.isEmpty()) {
        *why = QStringLiteral("it names no server (a line Server=HOST[/PORT]:PATH)");
        return std::nullopt;
    }
    if (user.isEmpty()) {
        *why = QStringLiteral("it names no login (a line User=NAME)");
        return std::nullopt;
    }
    std::optional<CatalogueLink> link = fromAddress(address, why);
    if (link)
        link->user = user;
    return link;
}

bool CatalogueLink::writeFile(const QString &fileName, QString *why) const
{
    const QString text = QStringLiteral("# Jumbletop catalogue link\nServer=%1\nUser=%2\n").arg(address(), user);
    return FileTools::writeAtomically(fileName, text.toUtf8(), why);
}
