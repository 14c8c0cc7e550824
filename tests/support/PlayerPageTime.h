#pragma once

#include "FlashPlayer.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>

// Tests that show that something did not happen (a stopped game does not
// move on, a key on another page does nothing) wait for a positive sign that
// the moment has passed, never for a fixed time, which a slow machine makes
// too short: the player's page draws a number of animation frames of its own
// (in which a running movie would move on), then a mark posted through the
// same channel as the movie's traces and state comes back after everything
// posted before it. A page out of sight draws no frames: for one, pass 0
// frames, and the mark alone says that what was asked of it has been done.
namespace PlayerPageTime {

// The script's value, or nothing when the page gave no answer in time.
inline std::optional<QVariant> answer(QWebEnginePage *page, const QString &script, int timeout = 30000)
{
    // Held by the callback too, which may still come after the time-out.
    const auto reply = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [reply](const QVariant &v) { *reply = v; });
    if (!QTest::qWaitFor([&] { return reply->has_value(); }, timeout))
        return std::nullopt;
    return *reply;
}

inline QVariant evaluate(QWebEnginePage *page, const QString &script, int timeout = 30000)
{
    return answer(page, script, timeout).value_or(QVariant());
}

inline bool passed(FlashPlayer *player, int frames, int timeout = 30000)
{
    QWebEnginePage *page = player->view()->page();
    const QVariant start = evaluate(page, QStringLiteral(R"(
        (function () {
            if (window.jtTestFrames === undefined) {
                window.jtTestFrames = 0;
                (function count() { window.jtTestFrames++; requestAnimationFrame(count); })();
            }
            return window.jtTestFrames;
        })())"), timeout);
    if (!start.isValid())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (evaluate(page, QStringLiteral("window.jtTestFrames"), timeout).toInt() < start.toInt() + frames) {
        if (waited.elapsed() > timeout)
            return false;
        QTest::qWait(20);
    }
    static int marks = 0;
    const QString mark = QStringLiteral("test mark %1").arg(++marks);
    evaluate(page, QStringLiteral("window.jt.post({ event: \"trace\", message: \"%1\" })").arg(mark), timeout);
    return QTest::qWaitFor([&] { return player->traceLog().contains(mark); }, timeout);
}

// The movie's traces without the marks above.
inline QStringList movieTraces(const FlashPlayer *player)
{
    QStringList lines = player->traceLog();
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("test mark ")); });
    return lines;
}

} // namespace PlayerPageTime
