#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One catalogue the program can offer and open: a file on this machine, or a
// link (NAME.GAMELINK, see CatalogueLink) to a catalogue that a server holds.
// The entry holds the file's path exactly as the file system spells
// it, so that names differing only in letter case, and names that are not
// valid UTF-8, each lead back to their own file.
struct CatalogueEntry
{
    enum class Kind { LocalFile, ServerLink };

    QString name;    // what the user sees: the base name, readable
    QByteArray file; // the file's path (the link file's, for a link) in the file system's own bytes
    Kind kind = Kind::LocalFile;

    // The entry for a file; its name is the file name without its extension,
    // decoded as UTF-8 when valid and as Windows-1252 otherwise (the names the
    // Windows program made), so that every byte shows as a character.
    static CatalogueEntry localFile(const QByteArray &nativePath);
    // The entry for a link file, named the same way. The link is read when
    // it is opened, so that a damaged one is reported then.
    static CatalogueEntry serverLink(const QByteArray &nativePath);
    bool isLink() const { return kind == Kind::ServerLink; }

    bool isNull() const { return file.isEmpty(); }
    // The path for messages, decoded the same readable way.
    QString displayPath() const;
    // The path as text. A name that is not valid UTF-8 does not survive the
    // way to the engine: attach through EngineFileName.
    QString enginePath() const;

    friend bool operator==(const CatalogueEntry &a, const CatalogueEntry &b) { return a.file == b.file; }
    friend bool operator!=(const CatalogueEntry &a, const CatalogueEntry &b) { return !(a == b); }
};

Q_DECLARE_METATYPE(CatalogueEntry)
