/*
 * Keeps the retry count and process-wide tallies of conflicts and key clashes in atomics. Matches
 * the engine's texts against the wordings of a conflict or a clash, and reruns a write that fails
 * with an update conflict until it succeeds or the attempts run out.
 */
#include "UpdateConflicts.h"

#include "DataError.h"

#include <atomic>

namespace {

std::atomic<int> g_attempts{5};
std::atomic<int> g_conflicts{0};
std::atomic<int> g_clashes{0};

} // namespace

namespace UpdateConflicts {

QString message()
{
    return QStringLiteral("Another computer is changing this game; try again.");
}

bool isUpdateConflict(const QString &text)
{
    // "deadlock" is how the engine words a wait that ended in a conflict when
    // the other transaction itself waited for ours.
    return text.contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("concurrent transaction number"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("deadlock"), Qt::CaseInsensitive);
}

bool isKeyClash(const QString &text)
{
    return text.contains(QLatin1String("violation of PRIMARY or UNIQUE KEY constraint"), Qt::CaseInsensitive);
}

void retry(const std::function<void()> &write)
{
    // A setting of zero or less still runs write once.
    const int limit = std::max(1, g_attempts.load());
    for (int attempt = 1;; ++attempt) {
        try {
            write();
            return;
        } catch (const DataError &e) {
            // A refusal that is already Kind::Conflict is passed on without another attempt, as is
            // any error not worded as a conflict.
            if (e.kind() == DataError::Kind::Conflict || !isUpdateConflict(e.message()))
                throw;
            noteConflict();
            // With a limit of 5, conflicts on attempts 1 to 4 loop again; the fifth replaces the
            // engine's text with message().
            if (attempt >= limit)
                throw DataError(message(), DataError::Kind::Conflict);
        }
    }
}

int attempts() { return g_attempts; }
void setAttempts(int attempts) { g_attempts = attempts; }
int conflictsSeen() { return g_conflicts; }
int keyClashesSeen() { return g_clashes; }
void noteConflict() { ++g_conflicts; }
void noteKeyClash() { ++g_clashes; }

} // namespace UpdateConflicts
