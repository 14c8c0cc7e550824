#include "EngineRelease.h"

#include "FileTools.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<int> g_ownHoldRefusals{0};

// A file the kernel lists no lock for, though the engine was refused: the
// lock was given up in between, or the file system names the file otherwise
// than stat() does. Tried again this often before the refusal stands.
constexpr int kUnseenHolderAttempts = 40;
constexpr int kUnseenHolderWaitMs = 50;
constexpr int kOwnHoldWaitMs = 20;

} // namespace

namespace EngineRelease {

bool attachWhenReleased(const QByteArray &nativePath, const std::function<bool()> &attach,
                        const std::function<bool()> &refusedAsHeld)
{
    const QDeadlineTimer ownRelease(kOwnReleaseLimitMs);
    int unseen = 0;
    for (;;) {
        if (attach())
            return true;
        if (!refusedAsHeld())
            return false;
        const std::optional<QList<qint64>> holders = FileTools::lockHolders(nativePath);
        if (holders && !holders->isEmpty()) {
            const qint64 self = ::getpid();
            for (const qint64 pid : *holders) {
                if (pid != self)
                    return false; // another program has the catalogue
            }
            if (ownRelease.hasExpired())
                return false;
            ++g_ownHoldRefusals;
            QThread::msleep(kOwnHoldWaitMs);
            continue;
        }
        if (++unseen >= kUnseenHolderAttempts)
            return false;
        QThread::msleep(kUnseenHolderWaitMs);
    }
}

QString holdersText(const QByteArray &nativePath)
{
    QStringList named;
    for (const qint64 pid : FileTools::lockHolders(nativePath).value_or(QList<qint64>())) {
        if (pid == ::getpid()) {
            named << QStringLiteral("this program, process %1").arg(pid);
            continue;
        }
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
        named << (name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("process %1, %2").arg(pid).arg(name));
    }
    return named.isEmpty() ? QString() : QStringLiteral(" (held by %1)").arg(named.join(QStringLiteral("; ")));
}

int ownHoldRefusals()
{
    return g_ownHoldRefusals;
}

} // namespace EngineRelease
