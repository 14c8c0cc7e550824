// Qt Test's waits, made to run the event loop while they wait.
//
// In Qt 6.4, QTest::qWait() and QTest::qWaitFor() (and so every QTRY_ macro
// and qWaitForWindowExposed()) alternate one pass of the event loop with a
// 10 ms QTest::qSleep(), in which the thread handles nothing. WebEngine works
// by handing tasks from its own threads to the window's thread and back,
// hundreds of times while a page loads and Ruffle streams in its module: under
// those waits each hand-over waited for the sleep to end, and a player page
// that is up in 0.3 s under the program's own event loop took 4-6 s in a test.
//
// A test program that links this file uses these definitions instead of
// Qt's: the program's own definition of a function comes before a shared
// library's, for its own calls and for the libraries'. The "sleep" then runs
// the event loop until its time is up, handling each event as it comes, as
// the program's event loop would. Off the main thread it still only sleeps.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

namespace QTest {

void qSleep(int ms)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void qWait(int ms)
{
    // As Qt's own: one pass of the loop even for 0 ms, and objects deleted
    // later are deleted on the way.
    QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    int remaining = ms;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, remaining);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        remaining = int(deadline.remainingTime());
        if (remaining <= 0)
            break;
        qSleep(qMin(10, remaining));
        remaining = int(deadline.remainingTime());
    } while (remaining > 0);
}

} // namespace QTest
