#pragma once

#include "SwfMovie.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <csignal>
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

// Pixels of the screen within a small distance of colour.
inline int pixelsOf(const QColor &colour)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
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
    // would run again after their time-out.
    QString window;
    QElapsedTimer waited;
    waited.start();
    while (window.isEmpty() && waited.elapsed() < 90000 && program.state() == QProcess::Running) {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Jumbletop 1.01$")})
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(!window.isEmpty(), "the installed program showed no window");
    QTest::qWait(1500); // the window's first layout and the web page's start
    auto clickAt = [&](int x, int y) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                 QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(700);
    };
    auto key = [&](const QString &name) {
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, name});
        QTest::qWait(500);
    };
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});

    // "Select a game", then the one entry of the catalogue box.
    const QColor firstGame = SwfMovie::demo(0).background;
    const int before = pixelsOf(firstGame);
    clickAt(40, 10);
    clickAt(250, 34);
    key(QStringLiteral("Return"));
    // The most played game's card shows its thumbnail.
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOf(firstGame) > before + 15000, 60000);

    // Enter on the focused card plays it: the play area fills with the
    // movie's stage, far larger than its card's picture.
    clickAt(100, 120);
    key(QStringLiteral("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOf(firstGame) > before + 100000, 90000);
    QCOMPARE(program.state(), QProcess::Running);
}

} // namespace InstalledProgram
