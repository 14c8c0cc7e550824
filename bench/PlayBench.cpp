// Playing and browsing: the program's start-up (window shown), with and
// without the player prepared in the background; Enter in the card view to the
// movie's first frame on the screen, for the first play of a session and later
// ones, step by step, with WebGL and with the canvas renderer forced; the frame
// rate of a busy movie with either renderer; the card view's time to show a
// catalogue of 5000 games and to page through it; and F2 (storing a thumbnail)
// on a catalogue of 700 games.
// Needs a display (run it under xvfb-run).
//
// "--play-sessions N" prints only the Enter-to-first-frame figures, from N
// sessions with each renderer (3 by default). "--start-up [--no-prepare]" and
// "--play-session webgl|canvas" are the child processes that time one
// start-up and one session of plays. JUMBLETOP_BENCH_FIRST_KEY_MS: the least
// time from a session's start to its first key (2000 by default).
#include "BenchCatalogue.h"
#include "CatalogueFile.h"
#include "FlashPlayer.h"
#include "GameCardModel.h"
#include "GameFilterModel.h"
#include "Fonts.h"
#include "JpegCodec.h"
#include "SilentDialogs.h"
#include "ScreenReader.h"
#include "SqlConnection.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWebEngineView>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <QListView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

void fill(const QString &path, int games)
{
    QList<QByteArray> movies, thumbs;
    for (int i = 0; i < SwfMovie::demoCount(); ++i) {
        movies << SwfMovie::demo(i).toSwf();
        thumbs << JpegCodec::encode(SwfMovie::demo(i).previewImage(), 40).bytes;
    }
    fillBenchCatalogue(path, games, [&](int i) {
        return BenchGame{QStringLiteral("Game %1").arg(i), games - i, thumbs.at(i % thumbs.size()),
                         movies.at(i % movies.size())};
    });
}

// Many large shapes crossing each other on every frame, at a frame rate no
// renderer here reaches, tracing each frame.
SwfMovie busyMovie()
{
    SwfMovie movie;
    movie.stageSize = QSize(800, 600);
    movie.background = QColor(20, 30, 60);
    movie.frameRate = 120;
    movie.frameCount = 120;
    movie.traceTicks = true;
    for (int i = 0; i < 300; ++i) {
        SwfMovie::Shape shape;
        shape.kind = i % 2 ? SwfMovie::Shape::Kind::Circle : SwfMovie::Shape::Kind::Rectangle;
        shape.colour = QColor::fromHsv((i * 37) % 360, 200, 230);
        shape.size = QSizeF(60 + (i * 13) % 140, 60 + (i * 29) % 140);
        shape.from = QPointF((i * 53) % 800, (i * 97) % 600);
        shape.to = QPointF(800 - (i * 71) % 800, 600 - (i * 31) % 600);
        movie.shapes << shape;
    }
    return movie;
}

int lastTick(const FlashPlayer *player)
{
    const QStringList log = player->traceLog();
    for (auto it = log.crbegin(); it != log.crend(); ++it) {
        if (it->startsWith(QLatin1String("tick ")))
            return it->mid(5).toInt();
    }
    return 0;
}

// Runs the events that are due, or sleeps until one is (10 ms at most).
// Waiting must not keep a core busy: WebEngine's processes and threads, which
// prepare and draw the games, need both cores of a small machine.
void runEvents()
{
    static QTimer *tick = [] {
        auto *timer = new QTimer(qApp);
        timer->start(10);
        return timer;
    }();
    Q_UNUSED(tick);
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        runEvents();
}

// Frames per second over five seconds, once the movie runs.
double framesPerSecond(TForm_Main &form, int row, FlashPlayer::Renderer renderer, QString *used)
{
    FlashPlayer::setRenderer(renderer);
    form.PageControl->setCurrentIndex(0);
    form.C_Fla.setCurrentIndex(row);
    form.G_TDblClick();
    QElapsedTimer timer;
    timer.start();
    while (form.FlashPlayer && lastTick(form.FlashPlayer) < 10 && timer.elapsed() < 60000)
        runEvents();
    if (!form.FlashPlayer || lastTick(form.FlashPlayer) < 10)
        return 0;
    *used = form.FlashPlayer->rendererName();
    const int start = lastTick(form.FlashPlayer);
    timer.restart();
    waitMs(5000);
    return (lastTick(form.FlashPlayer) - start) * 1000.0 / timer.elapsed();
}

// Child process: the time from the start of main() to the main window shown
// and painted, with its catalogue list; then how long the user-interface
// thread was held up at most in the two seconds after.
int startUpChild(int argc, char *argv[], qint64 started, bool prepare)
{
    QApplication app(argc, argv);
    installFontSubstitutes();
    QTemporaryDir storage, noRuffle;
    FlashPlayer::setStorageDirectory(storage.path());
    if (!prepare)
        FlashPlayer::setRuffleDirectory(noRuffle.path()); // nothing to prepare with
    SilentDialogs dialogs;
    TForm_Main form(QString::fromLocal8Bit(qgetenv("JUMBLETOP_BENCH_APPDIR")), dialogs);
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    (void)form.grab(); // painted
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const double shown = (QDateTime::currentMSecsSinceEpoch() - started);
    qint64 worst = 0;
    qint64 last = clock.elapsed();
    while (clock.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    }
    QTextStream(stdout) << shown << ' ' << worst << '\n';
    return 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// The steps of one play, in milliseconds from the key press: the play command
// returned, the page began loading the movie, Ruffle's renderer was up, the
// movie's header was read, the page said it had drawn the first frame, and
// that frame was on the screen.
struct PlaySteps
{
    double command = -1, page = -1, renderer = -1, header = -1, drawn = -1, frame = -1;
};

// The movie of a bench game: the demos in the catalogue's order, then the busy one.
SwfMovie benchMovie(int flaId)
{
    return flaId >= 1 && flaId <= SwfMovie::demoCount() ? SwfMovie::demo(flaId - 1) : busyMovie();
}

// Tells when the screen shows a movie. The page's word that it has drawn its
// first frame can come while the window still shows the game before, or the
// view's empty white, for a redraw or two. After each redraw of the view, and
// on every look from the waiting loop, a row of pixels across the middle of
// the play area is read back from the screen: the movie is there once a tenth
// of the row has its background colour. Reading the screen costs the X
// server work of its own, so the loop looks only every 50 ms.
class ScreenWatch final : public QObject
{
public:
    ScreenWatch(QWidget *area, QWidget *view, QColor background, const QElapsedTimer &clock, double *at)
        : m_area(area), m_background(background), m_clock(clock), m_at(at)
    {
        QList<QWidget *> all = view->findChildren<QWidget *>();
        all.append(view);
        for (QWidget *w : std::as_const(all))
            w->installEventFilter(this);
    }
    void lookNowAndThen()
    {
        if (!m_lastLook.isValid() || m_lastLook.elapsed() >= 50)
            look();
    }
    void look()
    {
        if (*m_at >= 0 || !m_area->isVisible())
            return;
        m_lastLook.start();
        const QImage row = ScreenReader::readScreen(
            QRect(m_area->mapToGlobal(QPoint(0, m_area->height() / 2)), QSize(m_area->width(), 1)));
        // A screen that cannot be read shows no movie, rather than every movie.
        if (row.isNull())
            return;
        int matching = 0;
        for (int x = 0; x < row.width(); ++x) {
            const QColor c = row.pixelColor(x, 0);
            matching += std::abs(c.red() - m_background.red()) <= 8 && std::abs(c.green() - m_background.green()) <= 8
                && std::abs(c.blue() - m_background.blue()) <= 8;
        }
        if (matching * 10 >= row.width())
            *m_at = m_clock.nsecsElapsed() / 1e6;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The redraw reaches the screen once the window's update is over.
        if (event->type() == QEvent::Paint && !static_cast<QWidget *>(watched)->visibleRegion().isEmpty())
            QTimer::singleShot(0, this, [this] { look(); });
        return false;
    }

private:
    QWidget *m_area;
    QColor m_background;
    const QElapsedTimer &m_clock;
    double *m_at;
    QElapsedTimer m_lastLook;
};

// Enter in the card view on the game in row, as the user presses it, and
// waits for the movie's first frame on the screen.
PlaySteps pressEnterAndWait(TForm_Main &form, int row)
{
    form.PageControl->setCurrentIndex(0);
    form.C_Fla.setCurrentIndex(row);
    form.G_C->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QColor background = benchMovie(form.C_Fla.FieldByName(QStringLiteral("FLA_ID")).AsInteger()).background;
    PlaySteps steps;
    QElapsedTimer timer;
    QList<QMetaObject::Connection> watches;
    // A player made by the command, or one it reused, reports the steps.
    const auto watch = [&](FlashPlayer *player) {
        const auto at = [&timer](double *step) {
            return [&timer, step] {
                if (*step < 0)
                    *step = timer.nsecsElapsed() / 1e6;
            };
        };
        watches << QObject::connect(player, &FlashPlayer::pageLoading, player, at(&steps.page))
                << QObject::connect(player, &FlashPlayer::rendererStarted, player, at(&steps.renderer))
                << QObject::connect(player, &FlashPlayer::movieLoaded, player, at(&steps.header))
                << QObject::connect(player, &FlashPlayer::frameShown, player, at(&steps.drawn));
    };
    if (form.FlashPlayer)
        watch(form.FlashPlayer);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    timer.start();
    QApplication::sendEvent(form.G_C, &press);
    steps.command = timer.nsecsElapsed() / 1e6;
    FlashPlayer *player = form.FlashPlayer;
    if (!player)
        return steps;
    watch(player);
    ScreenWatch screen(form.Panel_PlayCenter, player->view(), background, timer, &steps.frame);
    // What happened inside the command itself is only known from the player.
    if (player->isFrameShown() && steps.drawn < 0)
        steps.drawn = steps.command;
    QApplication::sendEvent(form.G_C, &release);
    while ((steps.drawn < 0 || steps.frame < 0) && form.FlashPlayer == player && timer.elapsed() < 60000) {
        runEvents();
        screen.lookNowAndThen();
    }
    for (const auto &c : std::as_const(watches))
        QObject::disconnect(c);
    if (steps.renderer < 0 && steps.drawn >= 0)
        steps.renderer = steps.page; // the renderer was up before the key
    return steps;
}

QString stepsText(const PlaySteps &s)
{
    const auto f = [](double v) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 0); };
    return QStringLiteral("play command %1, page %2, renderer %3, header %4, first frame drawn %5, on the screen %6")
        .arg(f(s.command), f(s.page), f(s.renderer), f(s.header), f(s.drawn), f(s.frame));
}

PlaySteps medianSteps(const QList<PlaySteps> &all)
{
    QList<double> c, p, r, h, d, f;
    for (const PlaySteps &s : all) {
        c << s.command;
        p << s.page;
        r << s.renderer;
        h << s.header;
        d << s.drawn;
        f << s.frame;
    }
    return PlaySteps{median(c), median(p), median(r), median(h), median(d), median(f)};
}

// The least time from start to the first key of a session.
int firstKeyLeastMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("JUMBLETOP_BENCH_FIRST_KEY_MS", &ok);
    return ok && ms >= 0 ? ms : 2000;
}

// Child process: one session of plays with the given renderer, each started
// by Enter in the card view, a second and a half of play in between (the time
// a user gives a game at least). Prints one line per play: "first" or "later"
// and the steps.
int playChild(int argc, char *argv[], bool canvas)
{
    QApplication app(argc, argv);
    installFontSubstitutes();
    QTemporaryDir storage;
    FlashPlayer::setStorageDirectory(storage.path());
    FlashPlayer::setRenderer(canvas ? FlashPlayer::Renderer::Canvas : FlashPlayer::Renderer::WebGL);
    SilentDialogs dialogs;
    QElapsedTimer sinceStart;
    sinceStart.start();
    TForm_Main form(QString::fromLocal8Bit(qgetenv("JUMBLETOP_BENCH_APPDIR")), dialogs);
    form.resize(1000, 800);
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        runEvents();
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Player")));
    // The first key comes as a user's would: once the window has stood still
    // (no event held up for more than 50 ms) for a second, and not before two
    // seconds from the start (JUMBLETOP_BENCH_FIRST_KEY_MS sets another
    // least), whether or not the player is prepared by then.
    const int firstKeyMs = firstKeyLeastMs();
    qint64 preparedAt = -1;
    qint64 stillSince = sinceStart.elapsed();
    qint64 last = stillSince;
    while (sinceStart.elapsed() < 60000) {
        runEvents();
        const qint64 now = sinceStart.elapsed();
        if (now - last > 50)
            stillSince = now;
        last = now;
        if (preparedAt < 0 && FlashPlayer::isPrepared())
            preparedAt = now;
        if (now >= firstKeyMs && now - stillSince >= 1000)
            break;
    }
    const qint64 pressedAt = sinceStart.elapsed();
    QTextStream out(stdout);
    for (int i = 0; i < 8; ++i) {
        const PlaySteps steps = pressEnterAndWait(form, i);
        out << (i == 0 ? "first " : "later ") << steps.command << ' ' << steps.page << ' ' << steps.renderer << ' '
            << steps.header << ' ' << steps.drawn << ' ' << steps.frame;
        if (i == 0)
            out << ' ' << pressedAt << ' ' << preparedAt;
        out << '\n';
        out.flush();
        waitMs(1500);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    FlashPlayer::prepareWebEngine();
    const bool playOnly = argc >= 2 && qstrcmp(argv[1], "--play-only") == 0;
    if (argc >= 2 && qstrcmp(argv[1], "--start-up") == 0)
        return startUpChild(argc, argv, started, !(argc >= 3 && qstrcmp(argv[2], "--no-prepare") == 0));
    if (argc >= 3 && qstrcmp(argv[1], "--play-session") == 0)
        return playChild(argc, argv, qstrcmp(argv[2], "canvas") == 0);
    // "--play-sessions N": only the key-to-first-frame figures, N sessions each.
    const bool sessionsOnly = argc >= 3 && qstrcmp(argv[1], "--play-sessions") == 0;
    const int sessions = sessionsOnly ? std::max(1, atoi(argv[2])) : 3;

    QApplication app(argc, argv);
    installFontSubstitutes();
    QTemporaryDir appDir, storage;
    FlashPlayer::setStorageDirectory(storage.path());
    QTextStream out(stdout);

    // Eight demo games and a busy one, then the big catalogues, all before
    // the window lists them.
    const QString player = appDir.filePath(QStringLiteral("Player.GAME"));
    const QByteArray busy = busyMovie().toSwf();
    fillBenchCatalogue(player, 9, [&](int i) {
        const bool isBusy = i == 9;
        return BenchGame{isBusy ? QStringLiteral("Busy") : SwfMovie::demoName(i - 1), 100 - i,
                         JpegCodec::encode(SwfMovie::demo(i - 1).previewImage(), 40).bytes,
                         isBusy ? busy : SwfMovie::demo(i - 1).toSwf()};
    });
    fill(appDir.filePath(QStringLiteral("Big.GAME")), 5000);
    fill(appDir.filePath(QStringLiteral("Shelf.GAME")), 700);

    // Start-up in fresh processes, taking turns, with the player prepared
    // after the window is shown (as the program does) and without.
    if (!playOnly && !sessionsOnly) {
        QList<double> with, without, stallWith, stallWithout;
        for (int i = 0; i < 3; ++i) {
            for (bool prepare : {true, false}) {
                QProcess child;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("JUMBLETOP_BENCH_APPDIR"), appDir.path() + QLatin1Char('/'));
                child.setProcessEnvironment(env);
                QStringList args{QStringLiteral("--start-up")};
                if (!prepare)
                    args << QStringLiteral("--no-prepare");
                child.start(QCoreApplication::applicationFilePath(), args);
                child.waitForFinished(120000);
                const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
                if (figures.size() != 2)
                    continue;
                (prepare ? with : without) << figures.at(0).toDouble();
                (prepare ? stallWith : stallWithout) << figures.at(1).toDouble();
            }
        }
        out << "start-up to window shown (3 fresh processes each): " << QString::number(median(with), 'f', 0)
            << " ms with the player prepared in the background, " << QString::number(median(without), 'f', 0)
            << " ms without; longest stall of the window in the 2 s after: "
            << QString::number(median(stallWith), 'f', 0) << " ms with, "
            << QString::number(median(stallWithout), 'f', 0) << " ms without\n";
        out.flush();
    }

    // Enter to the first frame on the screen, in sessions of their own (a
    // fresh process each, so every session has a first play), WebGL and canvas
    // taking turns so that the load of the machine falls on both alike.
    {
        struct Figures
        {
            QList<PlaySteps> first, later;
            QList<double> laterMedians;
            // When the first key was pressed and the player was prepared, in ms from the start.
            QList<double> pressedAt, preparedAt;
        } webgl, canvas;
        for (int i = 0; i < sessions; ++i) {
            for (bool isCanvas : {false, true}) {
                QProcess child;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("JUMBLETOP_BENCH_APPDIR"), appDir.path() + QLatin1Char('/'));
                child.setProcessEnvironment(env);
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--play-session"), isCanvas ? QStringLiteral("canvas") : QStringLiteral("webgl")});
                child.waitForFinished(300000);
                Figures &into = isCanvas ? canvas : webgl;
                QList<double> frames;
                for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                    const QList<QByteArray> f = line.trimmed().split(' ');
                    if (f.size() != 7 && f.size() != 9)
                        continue;
                    if (f.size() == 9) {
                        into.pressedAt << f.at(7).toDouble();
                        into.preparedAt << f.at(8).toDouble();
                    }
                    const PlaySteps steps{f.at(1).toDouble(), f.at(2).toDouble(), f.at(3).toDouble(),
                                          f.at(4).toDouble(), f.at(5).toDouble(), f.at(6).toDouble()};
                    if (f.at(0) == "first") {
                        into.first << steps;
                    } else {
                        into.later << steps;
                        frames << steps.frame;
                    }
                }
                if (!frames.isEmpty())
                    into.laterMedians << median(frames);
            }
        }
        const auto report = [&out, sessions](const char *what, const Figures &f) {
            const PlaySteps first = medianSteps(f.first);
            const PlaySteps later = medianSteps(f.later);
            QStringList perSession;
            for (double m : f.laterMedians)
                perSession << QString::number(m, 'f', 0);
            out << "key to first frame" << what << ": first " << QString::number(first.frame, 'f', 0)
                << " ms, later median " << QString::number(later.frame, 'f', 0) << " ms\n"
                << "  first play (median of " << f.first.size() << " sessions): " << stepsText(first) << "\n"
                << "  later plays (median of " << f.later.size() << "; per session " << perSession.join(QLatin1String(", "))
                << "): " << stepsText(later) << "\n"
                << "  first / later " << QString::number(later.frame > 0 ? first.frame / later.frame : 0, 'f', 2)
                << "\n";
            QStringList pressed, prepared;
            for (double t : f.pressedAt)
                pressed << QString::number(t, 'f', 0);
            for (double t : f.preparedAt)
                prepared << (t < 0 ? QStringLiteral("not by then") : QString::number(t, 'f', 0));
            out << "  first key pressed " << pressed.join(QLatin1String(", "))
                << " ms after start (once the window stood still for 1 s, " << firstKeyLeastMs()
                << " ms at least); player prepared at "
                << prepared.join(QLatin1String(", ")) << " ms\n";
        };
        out << "Enter in the card view to the movie's first frame on the screen (" << sessions
            << " sessions each, ms from the key press; later plays 1.5 s apart):\n";
        report("", webgl);
        report(" (canvas forced)", canvas);
        out.flush();
        if (sessionsOnly)
            return 0;
    }

    SilentDialogs dialogs;
    QElapsedTimer sinceStart;
    sinceStart.start();
    TForm_Main form(appDir.path() + QLatin1Char('/'), dialogs);
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        runEvents();
    out << "start-up in this process: window shown after " << sinceStart.elapsed() << " ms\n";
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Player")));
    while (!FlashPlayer::isPrepared() && sinceStart.elapsed() < 60000)
        runEvents();
    const qint64 preparedAt = sinceStart.elapsed();
    waitMs(int(std::max<qint64>(0, 2000 - sinceStart.elapsed())));
    out << "player prepared in the background " << preparedAt << " ms after start-up\n";

    form.resize(1000, 800);
    waitMs(500);
    QString webglName, canvasName;
    const double webgl = framesPerSecond(form, 8, FlashPlayer::Renderer::WebGL, &webglName);
    const double canvas = framesPerSecond(form, 8, FlashPlayer::Renderer::Canvas, &canvasName);
    FlashPlayer::setRenderer(FlashPlayer::Renderer::WebGL);
    out << "busy movie (300 shapes, 120 frames/s asked, play area " << form.Panel_PlayCenter->width() << "x"
        << form.Panel_PlayCenter->height() << "): " << QString::number(webgl, 'f', 1) << " frames/s with WebGL ("
        << webglName << "), " << QString::number(canvas, 'f', 1) << " frames/s with canvas (" << canvasName
        << ")\n";
    out.flush();
    delete form.FlashPlayer;
    if (playOnly)
        return 0;
    form.resize(form.minimumSize().expandedTo(QSize(640, 480)));

    QElapsedTimer timer;
    timer.start();
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Big")));
    (void)form.G_C->viewport()->grab();
    const double showMs = timer.nsecsElapsed() / 1e6;
    out << "card view: 5000 games opened and first page painted in " << QString::number(showMs, 'f', 1)
        << " ms\n";

    // Each page is shown with its pictures: the event loop runs until every
    // card in view has its thumbnail read (on the loader's thread) and decoded,
    // then the page is painted with them.
    QScrollBar *bar = form.G_C->verticalScrollBar();
    GameCardModel *cards = form.cardModel();
    int pagesTimedOut = 0;
    auto showPage = [&] {
        (void)form.G_C->viewport()->grab(); // the cards in view ask for their pictures
        QElapsedTimer page;
        page.start();
        const auto ready = [&] {
            const QRect area = form.G_C->viewport()->rect();
            for (int y = 5; y < area.height(); y += 40) {
                for (int x = 5; x < area.width(); x += 40) {
                    const QModelIndex shown = form.G_C->indexAt(QPoint(x, y));
                    if (shown.isValid()
                        && !cards->pictureReady(form.cardFilter()->mapToSource(shown).row()))
                        return false;
                }
            }
            return true;
        };
        while (!ready()) {
            if (page.elapsed() > 10000) {
                ++pagesTimedOut;
                break;
            }
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        (void)form.G_C->viewport()->grab(); // and paints them
    };
    auto pageThrough = [&](int *pages) {
        bar->setValue(0);
        *pages = 0;
        showPage();
        while (bar->value() < bar->maximum() && *pages < 2000) {
            bar->setValue(bar->value() + bar->pageStep());
            showPage();
            ++*pages;
        }
    };
    int pages = 0;
    timer.restart();
    pageThrough(&pages);
    const double scrollMs = timer.nsecsElapsed() / 1e6;
    out << "card view: " << pages << " pages scrolled, " << QString::number(scrollMs / pages, 'f', 2)
        << " ms per page (" << QString::number(pages * 1000.0 / scrollMs, 'f', 0)
        << " pages per second), each page shown with its thumbnails read and decoded";
    if (pagesTimedOut > 0)
        out << " (FAILED: " << pagesTimedOut << " pages still without pictures after 10 s)";
    out << "\n";
    pagesTimedOut = 0;
    timer.restart();
    pageThrough(&pages);
    const double again = timer.nsecsElapsed() / 1e6;
    out << "card view: second pass " << QString::number(again / pages, 'f', 2)
        << " ms per page (thumbnails from the cache";
    if (pagesTimedOut > 0)
        out << "; FAILED: " << pagesTimedOut << " pages without pictures";
    out << ")\n";
    out.flush();

    // F2 end to end on a catalogue of 700 games: capture, encode, store, read the rows anew.
    form.PageControl->setCurrentIndex(0);
    form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(QStringLiteral("Shelf")));
    form.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    QList<double> f2;
    for (int i = 0; i < 7; ++i) {
        form.C_Fla.setCurrentIndex(i);
        timer.restart();
        form.Button_ScreenShotClick();
        f2 << timer.nsecsElapsed() / 1e6;
    }
    std::sort(f2.begin(), f2.end());
    out << "F2 on 700 games (capture, JPEG, FLASH_UTUMB, refresh): median "
        << QString::number(f2.at(3), 'f', 1) << " ms (min " << QString::number(f2.first(), 'f', 1)
        << ", max " << QString::number(f2.last(), 'f', 1) << ")\n";
    out.flush();

    return 0;
}
