#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>

// Measures how long the event loop of the thread that made it stops turning:
// a fine timer whose ticks should come every few milliseconds; the largest gap
// between two ticks, less the period, is the largest stall.
//
// On a loaded machine a thread also waits for a processor now and then, which
// is no fault of the loop. The kernel counts that wait per thread (the second
// figure of /proc/thread-self/schedstat), and it is taken off each gap: what
// remains is the time the loop itself was held up, busy or blocked.
class StallMeter final
{
public:
    explicit StallMeter(int periodMs = 5) : m_period(periodMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(periodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 waited = runQueueWaitMs();
            // The gap that ends at the first counted tick began before the
            // condition held: it is not counted.
            const bool counted = m_counting;
            if (!m_counting && m_from && m_from())
                m_counting = true;
            const qint64 raw = counted ? now - m_last - m_period : 0;
            const qint64 own = raw - std::max<qint64>(0, waited - m_lastWaited);
            m_largestRaw = std::max(m_largestRaw, raw);
            if (own > m_largest) {
                m_largest = own;
                m_largestAt = m_last;
            }
            m_last = now;
            m_lastWaited = waited;
        });
        m_clock.start();
        m_lastWaited = runQueueWaitMs();
        m_timer.start();
    }
    // Counts only from the first tick at which from() holds (a command that
    // does work of its own on the thread before its call is under way).
    void countFrom(std::function<bool()> from)
    {
        m_from = std::move(from);
        m_counting = false;
    }
    // The largest stall of the loop itself, without the waits for a processor.
    qint64 largestStallMs() const { return m_largest; }
    // The largest gap between ticks as the clock saw it.
    qint64 largestGapMs() const { return m_largestRaw; }
    // When the largest stall began, in ms since the meter started.
    qint64 largestStallAt() const { return m_largestAt; }

private:
    static qint64 runQueueWaitMs()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : 0;
    }

    std::function<bool()> m_from;
    bool m_counting = true;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWaited = 0;
    qint64 m_largest = 0;
    qint64 m_largestRaw = 0;
    qint64 m_largestAt = 0;
    int m_period;
};
