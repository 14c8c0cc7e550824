#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Measures how long the event loop of the thread that made it stops turning:
// a fine timer whose ticks should come every few milliseconds; the largest gap
// between two ticks, less the period, is the largest stall.
class StallMeter final
{
public:
    explicit StallMeter(int periodMs = 5) : m_period(periodMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(periodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_largest = std::max(m_largest, now - m_last - m_period);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 largestStallMs() const
    {
        // A stall still under way counts too.
        return std::max(m_largest, m_clock.elapsed() - m_last - m_period);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_largest = 0;
    int m_period;
};
