#pragma once

#include "FileLocks.h"
#include "SwfMovie.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

// An installed program started as a user starts it, driven from outside
// with xdotool as a person would, and checked by reading the screen.
namespace InstalledProgram {

inline QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(20000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The shown main window of the program with this process id; empty while it
// has none. Found by its process too: every main window has this title.
inline QString mainWindowOf(qint64 pid)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                    QStringLiteral("^Jumbletop 1\\.01$")})
        .section(QLatin1Char('\n'), 0, 0);
}

// Pixels of the program's own window within a small distance of colour:
// other tests' windows may share the screen.
inline int pixelsOf(const QString &window, const QColor &colour)
{
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(WId(window.toULongLong()))
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (qAbs(qRed(line[x]) - colour.red()) < 12 && qAbs(qGreen(line[x]) - colour.green()) < 12
                && qAbs(qBlue(line[x]) - colour.blue()) < 12)
                ++count;
        }
    }
    return count;
}

// Starts executable with env on its first start: it must make demoCatalogue,
// show its window, open the demo catalogue from the "Database" box and play
// its most played game with the Ruffle files installed with it. Fails the
// running test otherwise; the program is ended before this returns.
inline void playsTheDemo(const QString &executable, const QProcessEnvironment &env, const QString &workingDirectory,
                         const QString &demoCatalogue)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workingDirectory);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that is killed (its watchdog, CTest's time-out) must not leave
    // the program running: it is asked to close when its parent goes.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    program.start(executable);
    QVERIFY2(program.waitForStarted(), qPrintable(executable));
    auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        program.waitForFinished(5000);
    });

    // The data directory is made with the demo catalogue in it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(demoCatalogue).isFile(), 60000);

    // Polled by hand: the look-up runs a process, which the QTRY macros
    // would run again after their time-out. Looked up again before each try,
    // so a window that was made anew is the one driven.
    const auto mainWindow = [&] { return mainWindowOf(program.processId()); };
    QString window;
    QElapsedTimer waited;
    waited.start();
    while (window.isEmpty() && waited.elapsed() < 90000 && program.state() == QProcess::Running) {
        window = mainWindow();
        if (window.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(!window.isEmpty(), "the installed program showed no window");
    auto clickAt = [&](int x, int y) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                 QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    };
    auto key = [&](const QString &name) {
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, name});
    };
    // Clicks and keys go again until their effect shows: one that comes
    // before the window takes input is lost.
    auto untilShown = [&](const std::function<void()> &act, const std::function<bool()> &shown, int timeout,
                          int eachTry) {
        QElapsedTimer trying;
        trying.start();
        while (trying.elapsed() < timeout && program.state() == QProcess::Running) {
            act();
            if (QTest::qWaitFor(shown, eachTry))
                return true;
        }
        return false;
    };
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});

    // "Select a game", then the catalogue box and its one entry, until the
    // engine holds the catalogue. The popup may open late on a loaded
    // machine: Down picks the entry in the open popup and in the closed box
    // alike, and choosing the entry that is already chosen opens nothing anew.
    const QColor firstGame = SwfMovie::demo(0).background;
    const int before = pixelsOf(window, firstGame);
    const bool opened = untilShown(
        [&] {
            if (const QString shown = mainWindow(); !shown.isEmpty())
                window = shown;
            clickAt(40, 10);
            QTest::qWait(500); // the page is laid out before its box is there to click
            clickAt(250, 34);
            QTest::qWait(1000);
            key(QStringLiteral("Down"));
            key(QStringLiteral("Return"));
        },
        [&] { return FileLocks::isHeld(demoCatalogue); }, 90000, 10000);
    if (!opened) {
        // What the program showed instead: a box in front of the window, or
        // a window other than the one the clicks went to.
        QStringList shown;
        const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                             QString::number(program.processId())})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &id : windows)
            shown << QStringLiteral("%1 \"%2\" %3")
                         .arg(id, xdotool({QStringLiteral("getwindowname"), id}),
                              xdotool({QStringLiteral("getwindowgeometry"), id}).simplified());
        QFAIL(qPrintable(QStringLiteral("the demo catalogue was not opened from the catalogue box; clicked %1; "
                                        "the program shows: %2")
                             .arg(window, shown.join(QStringLiteral("; ")))));
    }

    // The most played game's card shows its thumbnail.
    const bool shown = QTest::qWaitFor([&] { return pixelsOf(window, firstGame) > before + 15000; }, 60000);
    QVERIFY2(shown, qPrintable(QStringLiteral("the catalogue is open, but its first card shows %1 pixels of its "
                                              "thumbnail's colour, %2 before")
                                   .arg(pixelsOf(window, firstGame))
                                   .arg(before)));

    // Enter on the focused card plays it: the play area fills with the
    // movie's stage, far larger than its card's picture.
    QVERIFY(untilShown(
        [&] {
            clickAt(100, 120);
            key(QStringLiteral("Return"));
        },
        [&] { return pixelsOf(window, firstGame) > before + 100000; }, 90000, 20000));
    QCOMPARE(program.state(), QProcess::Running);
}

} // namespace InstalledProgram
