#pragma once

#include <QByteArray>
#include <QString>

// The name under which the engine is to attach a catalogue file. The engine
// passes every file name through the locale's character set, so a file whose
// name is not valid UTF-8 (a name the Windows program made, say "Caf\xe9.GAME")
// cannot be attached under its own name. Such a file is attached through a
// second name of the same file: a hard link beside it, hidden and not named
// like a catalogue, that lives as long as this object. A link a crash left
// behind is taken over the next time. Where the file system has no hard links,
// the file's own name is handed on, and the engine reports it as it can.
class EngineFileName
{
public:
    explicit EngineFileName(const QByteArray &nativePath);
    ~EngineFileName();
    EngineFileName(const EngineFileName &) = delete;
    EngineFileName &operator=(const EngineFileName &) = delete;

    QString path() const { return m_path; }
    bool isAlias() const { return !m_link.isEmpty(); }

    // Where the link for the file at nativePath goes.
    static QByteArray linkPath(const QByteArray &nativePath);

private:
    QByteArray m_link;
    QString m_path;
};
