#include "EngineRelease.h"

#include "FileTools.h"

#include <QDeadlineTimer>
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

int ownHoldRefusals()
{
    return g_ownHoldRefusals;
}

} // namespace EngineRelease
