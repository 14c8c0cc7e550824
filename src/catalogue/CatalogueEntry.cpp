/*
 * Builds catalogue entries from raw file-system paths and turns those bytes back into text, either
 * readable for messages or as the path handed to the engine.
 */
#include "CatalogueEntry.h"

#include "AnsiText.h"

#include <QFile>
#include <QStringList>

CatalogueEntry CatalogueEntry::localFile(const QByteArray &nativePath)
{
    CatalogueEntry entry;
    entry.file = nativePath;
    // A path without '/' gives -1, so mid(0) keeps it whole; "/games/Arcade.GAME" becomes "Arcade"
    // once the part from the last dot is cut.
    QByteArray base = nativePath.mid(nativePath.lastIndexOf('/') + 1);
    const qsizetype dot = base.lastIndexOf('.');
    if (dot >= 0)
        base.truncate(dot);
    entry.name = AnsiText::decode(base);
    return entry;
}

CatalogueEntry CatalogueEntry::serverLink(const QByteArray &nativePath)
{
    CatalogueEntry entry = localFile(nativePath);
    entry.kind = Kind::ServerLink;
    return entry;
}

QString CatalogueEntry::displayPath() const
{
    // Piece by piece: a directory named in UTF-8 stays readable beside a file
    // name in Windows-1252.
    QStringList parts;
    for (const QByteArray &part : file.split('/'))
        parts << AnsiText::decode(part);
    return parts.join(QLatin1Char('/'));
}

QString CatalogueEntry::enginePath() const
{
    return QFile::decodeName(file);
}
