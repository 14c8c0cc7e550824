#pragma once

#include "Unit_Relay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <functional>

// The worker's status lines, as the tests expect them.
namespace RelayStatus {
inline const QString Resolving = QStringLiteral("Resolving the Mail Exchange server...");
inline const QString Unable = QStringLiteral("Unable to resolve the Mail Exchange server.");
inline const QString Sending = QStringLiteral("Sending mail...");
inline const QString Trying = QStringLiteral("Trying to send mail to host ");
inline const QString Sent = QStringLiteral("Mail sent. Wait two minutes before sending another one.");
inline const QString Failed = QStringLiteral("Could not send mail. Error:");
} // namespace RelayStatus

// What one relay worker said, as a main window would have seen it.
struct RelayRun
{
    QStringList statuses;
    QList<qint64> statusTimes; // ms since start()
    QList<bool> outcomes;
    QStringList reasons;       // failureExplained
    int done = 0;
    int outcomesBeforeDone = -1;
    bool allOnMainThread = true;
    bool freed = false;
};

// Starts relay (made by the caller, not yet started) and runs the event loop
// until it has freed itself or timeoutMs has passed. onStatus runs after each
// status line is recorded, e.g. to cancel on a given line.
inline RelayRun runRelay(TRelay *relay, int timeoutMs,
                         const std::function<void(TRelay &, const RelayRun &)> &onStatus = {})
{
    RelayRun result;
    QObject receiver; // the connections end with this function
    QElapsedTimer clock;
    QPointer<TRelay> alive(relay);
    QThread *mainThread = QThread::currentThread();
    QObject::connect(relay, &TRelay::statusChanged, &receiver, [&](const QString &text) {
        result.statuses << text;
        result.statusTimes << clock.elapsed();
        result.allOnMainThread &= QThread::currentThread() == mainThread;
        if (onStatus)
            onStatus(*relay, result);
    });
    QObject::connect(relay, &TRelay::failureExplained, &receiver,
                     [&](const QString &reason) { result.reasons << reason; });
    QObject::connect(relay, &TRelay::outcomeReported, &receiver, [&](bool succeeded) {
        result.outcomes << succeeded;
        result.allOnMainThread &= QThread::currentThread() == mainThread;
    });
    QObject::connect(relay, &TRelay::relayDone, &receiver, [&] {
        ++result.done;
        result.outcomesBeforeDone = int(result.outcomes.size());
        result.allOnMainThread &= QThread::currentThread() == mainThread;
    });
    clock.start();
    relay->start();
    const QDeadlineTimer deadline(timeoutMs);
    while (alive && !deadline.hasExpired())
        QTest::qWait(5);
    result.freed = !alive;
    if (alive) {
        qWarning() << "the worker did not end in time; statuses so far:" << result.statuses;
        delete relay;
    }
    return result;
}
