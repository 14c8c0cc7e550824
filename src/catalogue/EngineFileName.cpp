#include "EngineFileName.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat sa {}, sb {};
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

} // namespace

EngineFileName::EngineFileName(const QByteArray &nativePath)
    : m_path(QFile::decodeName(nativePath))
{
    if (QByteArrayView(nativePath).isValidUtf8())
        return;
    const QByteArray link = linkPath(nativePath);
    if (::link(nativePath.constData(), link.constData()) != 0) {
        if (errno != EEXIST)
            return;
        // Left by a program that ended without removing it: take it over
        // when it is this file, else make it anew.
        if (!sameFile(nativePath, link)
            && (::unlink(link.constData()) != 0 || ::link(nativePath.constData(), link.constData()) != 0))
            return;
    }
    m_link = link;
    m_path = QFile::decodeName(link);
}

QByteArray EngineFileName::linkPath(const QByteArray &nativePath)
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : nativePath.left(slash);
    // Named after the file, so that each file has its own, found again after a crash.
    return dir + "/.jumbletop-"
           + QCryptographicHash::hash(nativePath.mid(slash + 1), QCryptographicHash::Sha1).toHex().left(16)
           + ".attach";
}

EngineFileName::~EngineFileName()
{
    if (!m_link.isEmpty())
        ::unlink(m_link.constData());
}
