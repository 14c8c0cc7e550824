/*
 * Runs FlashPlayer for real, with Ruffle in a QWebEngineView on the test display, and checks it
 * through screen pixels, the player's trace log and scripts evaluated in its page. Each test gets
 * a fresh 400×300 host window from init, writes a movie made by SwfMovie into the run's temporary
 * directory, and usually starts it with startPlayer in the program's order: create, size, parent,
 * load, play. cleanup deletes m_player, then the host, and clears any Ruffle directory override.
 * The scheme table alone keeps one player alive across its rows. Saved games are checked inside
 * this process, by releasing and reopening the profile, and in fresh processes through the helper
 * program.
 */
#include "FlashPlayer.h"
#include "PlayerPageTime.h"
#include "SettingsStore.h"
#include "SwfMovie.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtEndian>
#include <QtTest>

#include <memory>

// Everything here runs the real thing: Ruffle in a WebEngine view on an X
// display, with the movies written by SwfMovie.
namespace {

// Milliseconds. Every QTRY wait, qWaitFor and page evaluation here uses it.
constexpr int timeout = 30000;

// Checking a colour in the player's pixels must allow for the renderer's
// rounding, but not for a different colour.
bool near(QColor a, QColor b)
{
    // Each channel may differ by at most 6. For example, (220, 30, 40) matches (216, 33, 44) but
    // not (210, 30, 40), whose red is 10 away.
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6
        && std::abs(a.blue() - b.blue()) <= 6;
}

QImage shot(QWidget *widget)
{
    // What the screen shows, so it is the composited page and not a stale buffer.
    QScreen *screen = widget->screen();
    // Global coordinates are needed because grabWindow with window 0 grabs the whole screen and
    // crops it to this rectangle, so whatever lies on top at that place is in the picture too.
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return screen->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // A script that gives no answer in time yields the text "no answer", so a string comparison
    // fails and shows that text instead of an empty value.
    return PlayerPageTime::answer(page, script, timeout).value_or(QStringLiteral("no answer"));
}

// How many frames the page's loops ran (Ruffle's among them) while ten
// animation frames of the page went by, or -1 when they did not.
int framesRunInTenOfThePage(QWebEnginePage *page)
{
    // ran starts at -1 so the wait below can tell a finished probe from an unfinished one. from
    // records jt.framesRun when the probe starts. After the tenth animation frame the difference
    // is stored. For example, framesRun 40 at the start and 50 after ten frames gives 10.
    evaluate(page, QStringLiteral("window.probe = { frames: 0, from: window.jt.framesRun, ran: -1 };"
                                  "window.probe.step = function () {"
                                  "  if (++window.probe.frames < 10) window.jt.animationFrame(window.probe.step);"
                                  "  else window.probe.ran = window.jt.framesRun - window.probe.from; };"
                                  "window.jt.animationFrame(window.probe.step);"));
    // The script above only installs the probe; the count is read once the tenth frame has stored
    // it.
    if (!QTest::qWaitFor([page] { return evaluate(page, QStringLiteral("window.probe.ran")).toInt() >= 0; }, timeout))
        return -1;
    return evaluate(page, QStringLiteral("window.probe.ran")).toInt();
}

int tickCount(const FlashPlayer *player)
{
    // The whole log is scanned on each call, so the count is cumulative since the movie started.
    // Only movies built with traceTicks write "tick " lines.
    int n = 0;
    for (const QString &line : player->traceLog())
        n += line.startsWith(QLatin1String("tick ")) ? 1 : 0;
    return n;
}


// Every address the player's pages ask for, movies included.
class RequestLog final : public QWebEngineUrlRequestInterceptor
{
public:
    // Request URLs in the order they were made. Installed on a profile, it sees requests from
    // every page of that profile, not just one player.
    QList<QUrl> urls;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override { urls << info.requestUrl(); }
};

} // namespace

// QtTest runs the private slots in declaration order, calling init before and cleanup after each
// one, and each data row counts as a separate run.
class TestFlashPlayer final : public QObject
{
    Q_OBJECT

public:
    TestFlashPlayer() = default;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void showsTheMovieBackground_data();
    void showsTheMovieBackground();
    void stopPlayFreezesAndPlayResumes();
    void reparentingKeepsTheMovie();
    void functionKeysReachThePage();
    void loadMovieReportsBadCalls();
    void emptyFileStillLoads();
    void schemeServesOnlyRuffleAndTheCurrentMovie_data();
    void schemeServesOnlyRuffleAndTheCurrentMovie();
    void aFreedPlayersMovieIsNoLongerServed();
    void aSmallMovieComesWithTheCommand_data();
    void aSmallMovieComesWithTheCommand();
    void createFailsWithoutRuffle_data();
    void createFailsWithoutRuffle();
    void searchesForRuffle();
    void ownerDestroysThePlayer();
    void savesSurviveNewPlayersAndProfileRestart();
    void savesSurviveProgramRestart();
    void lookAtADemo();
    void chromiumSwitchesKeepTheUsers_data();
    void chromiumSwitchesKeepTheUsers();
    void rendererSetting_data();
    void rendererSetting();
    void thePreparedPageServesTheFirstPlay();
    void thePreparedPageWaitsWithoutFrames();
    void theNextGameTakesThePlayerBuiltAhead();
    void theKeptViewMovesWithoutHidingItsPage();
    void playersShareOneRendererProcess();

private:
    QString writeMovie(const QString &name, const QByteArray &bytes);
    FlashPlayer *startPlayer(const QString &moviePath);

    // Lives for the whole run. It holds every movie written and the profile directories, so movies
    // written under the same name in later rows or tests overwrite earlier ones.
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_host;
    // Deleted by cleanup after each test, so a test that stores its player here need not free it.
    FlashPlayer *m_player = nullptr;
    // One player answers every row of the scheme table; starting Ruffle per
    // row would only make the run slower.
    std::unique_ptr<QWidget> m_schemeHost;
    // Not deleted directly: it is created with the host as owner, and that host is moved into
    // m_schemeHost, whose reset destroys both.
    FlashPlayer *m_schemePlayer = nullptr;
    // Path on disk of the served movie, kept so rows after the first can compare response sizes
    // with the file.
    QString m_schemeMoviePath;
};

QString TestFlashPlayer::writeMovie(const QString &name, const QByteArray &bytes)
{
    // Opening for writing truncates the file, so a name that is reused gets only the new bytes.
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Aborts the whole run rather than failing one test, since no movie means nothing later can be
    // checked.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The program's own sequence: create, size, parent, load, play.
FlashPlayer *TestFlashPlayer::startPlayer(const QString &moviePath)
{
    QString error;
    // The host is the owner, so destroying the host would also destroy the player.
    // ownerDestroysThePlayer relies on this.
    FlashPlayer *player = FlashPlayer::create(m_host.get(), &error);
    if (!player) {
        qWarning("create failed: %s", qPrintable(error));
        return nullptr;
    }
    player->setWidth(m_host->width());
    player->setHeight(m_host->height());
    player->setParentWidget(m_host.get());
    // Callers get either null or a player that accepted both calls. A failed one is deleted here
    // and its error only reaches the log.
    if (!player->LoadMovie(0, moviePath) || !player->Play()) {
        qWarning("load/play failed: %s", qPrintable(player->errorString()));
        delete player;
        return nullptr;
    }
    return player;
}

void TestFlashPlayer::cleanupTestCase()
{
    // Cleared before the host goes, because resetting m_schemeHost deletes the player this pointer
    // refers to.
    m_schemePlayer = nullptr;
    m_schemeHost.reset();
}

void TestFlashPlayer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Default profile for every test. The save tests switch to directories of their own and switch
    // back to this one.
    FlashPlayer::setStorageDirectory(m_dir.filePath(QStringLiteral("profile")));
}

void TestFlashPlayer::init()
{
    // QtTest calls init before every row. The check by function name keeps the shared player
    // between the scheme rows and frees it as soon as any other test starts.
    if (qstrcmp(QTest::currentTestFunction(), "schemeServesOnlyRuffleAndTheCurrentMovie") != 0) {
        m_schemePlayer = nullptr;
        m_schemeHost.reset(); // owns the player
    }
    m_host = std::make_unique<QWidget>();
    m_host->setWindowTitle(QStringLiteral("player test"));
    m_host->resize(400, 300);
    // A known position matters because shot grabs the screen at the widget's global coordinates.
    m_host->move(20, 20);
    m_host->show();
    // Until the window is exposed, neither screen grabs nor the page's visibility would reflect a
    // shown window.
    QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
}

void TestFlashPlayer::cleanup()
{
    // The player goes before the host. The host also owns it, so resetting the host first would
    // leave m_player dangling and this delete would free it a second time.
    delete m_player;
    m_player = nullptr;
    m_host.reset();
    // An empty directory drops the override set by a test, so the next test finds Ruffle through
    // the normal search.
    FlashPlayer::setRuffleDirectory({});
}

void TestFlashPlayer::showsTheMovieBackground_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addRow("red") << QColor(220, 30, 40);
    QTest::addRow("green") << QColor(20, 190, 60);
    QTest::addRow("blue") << QColor(30, 60, 210);
}

void TestFlashPlayer::showsTheMovieBackground()
{
    QFETCH(QColor, colour);
    // The second argument is passed on to SwfMovie::solidColour; only the colour is checked.
    const QString path = writeMovie(QStringLiteral("solid.swf"), SwfMovie::solidColour(colour, 2).toSwf());
    m_player = startPlayer(path);
    QVERIFY(m_player);
    QCOMPARE(m_player->width(), 400);
    QCOMPARE(m_player->height(), 300);
    QCOMPARE(m_player->parentWidget(), m_host.get());
    // Loaded is reported before anything is drawn, so the pixel check that follows waits again.
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);

    // The stage is 4:3 like the view, so the movie fills it up to the edges.
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);
    const QImage image = shot(m_host.get());
    // Points 5 pixels in from each corner of the 400×300 host. They show the movie colour only if
    // the stage reaches the edges.
    for (const QPoint p : {QPoint(5, 5), QPoint(394, 5), QPoint(5, 294), QPoint(394, 294)})
        QVERIFY2(near(image.pixelColor(p), colour), qPrintable(image.pixelColor(p).name()));
}

void TestFlashPlayer::stopPlayFreezesAndPlayResumes()
{
    // demo(1) is used only for its ticks: traceTicks makes the movie trace a "tick " line that
    // tickCount counts.
    SwfMovie movie = SwfMovie::demo(1);
    movie.traceTicks = true;
    m_player = startPlayer(writeMovie(QStringLiteral("ticks.swf"), movie.toSwf()));
    QVERIFY(m_player);
    // More than five ticks proves the movie was running before it is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(tickCount(m_player) > 5, timeout);
    QVERIFY(!m_player->isSuspended());

    QVERIFY(m_player->StopPlay());
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isSuspended(), timeout);
    QVERIFY(PlayerPageTime::passed(m_player, 5)); // frames already queued arrive
    // Read only after the queued frames have passed, so the count cannot rise afterwards.
    const int frozenAt = tickCount(m_player);
    const QImage frozen = shot(m_host.get());
    // Sixty frames of the page's own: a movie still running would tick in them.
    QVERIFY(PlayerPageTime::passed(m_player, 60));
    QCOMPARE(tickCount(m_player), frozenAt);
    // Stopped means frozen on screen too, with nothing drawn over the game.
    QCOMPARE(shot(m_host.get()), frozen);

    QVERIFY(m_player->Play());
    // Suspension and ticking are checked separately: the flag could clear before any frame runs.
    QTRY_VERIFY_WITH_TIMEOUT(!m_player->isSuspended(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(tickCount(m_player) > frozenAt + 5, timeout);
    // A changed picture shows drawing has resumed, not just tracing.
    QTRY_VERIFY_WITH_TIMEOUT(shot(m_host.get()) != frozen, timeout);

    // Play on a playing movie and StopPlay on a stopped one change nothing.
    QVERIFY(m_player->Play());
    QVERIFY(m_player->StopPlay());
    QVERIFY(m_player->StopPlay());
    // The state settles as suspended after a Play followed by two StopPlay calls, with each call
    // still reporting success.
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isSuspended(), timeout);
}

void TestFlashPlayer::reparentingKeepsTheMovie()
{
    const QColor colour(240, 160, 20);
    SwfMovie movie = SwfMovie::solidColour(colour, 24);
    movie.traceTicks = true;
    m_player = startPlayer(writeMovie(QStringLiteral("reparent.swf"), movie.toSwf()));
    QVERIFY(m_player);
    // Counts movieLoaded emissions, so a reload caused by reparenting would show as an extra one.
    QSignalSpy loads(m_player, &FlashPlayer::movieLoaded);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);
    const int loadsBefore = loads.size();
    // Kept so the end of the test can prove the same movie stayed, not a new copy of it.
    const QUrl url = m_player->movieUrl();

    m_player->setParentWidget(nullptr);
    // With no parent the view is hidden, and the host's centre pixel stops showing the movie.
    QVERIFY(!m_player->view()->isVisible());
    QCOMPARE(m_player->parentWidget(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);

    // What the resize handler does: off, new size, back on.
    m_player->setWidth(200);
    m_player->setHeight(150);
    m_player->setParentWidget(m_host.get());
    QVERIFY(m_player->view()->isVisible());
    // The view sits at the host's origin with the new size, so its centre is at (100, 75), where
    // the colour is checked next.
    QCOMPARE(m_player->view()->geometry(), QRect(0, 0, 200, 150));
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(100, 75), colour), timeout);
    const int ticks = tickCount(m_player);
    // Ticks continuing after the move show the same movie kept running; the spy and URL checks
    // below show it was not loaded again.
    QTRY_VERIFY_WITH_TIMEOUT(tickCount(m_player) > ticks + 5, timeout);
    QCOMPARE(loads.size(), loadsBefore);
    QCOMPARE(m_player->movieUrl(), url);
}

void TestFlashPlayer::functionKeysReachThePage()
{
    m_player = startPlayer(writeMovie(QStringLiteral("keys.swf"), SwfMovie::demo(2).toSwf()));
    QVERIFY(m_player);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);

    // The program watches these keys for itself, application-wide.
    struct KeyWatcher final : QObject
    {
        QList<int> keys;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Only records keys; returning false passes every event on, so the page still receives
            // the keys the program watches.
            if (event->type() == QEvent::KeyPress)
                keys.append(static_cast<QKeyEvent *>(event)->key());
            return false;
        }
    } watcher;
    qApp->installEventFilter(&watcher);

    // Xvfb has no window manager to hand out focus; ask for it directly.
    m_host->activateWindow();
    m_player->view()->setFocus();
    // When the view has a focus proxy, that widget takes the keyboard, so keys are sent to it
    // instead of the view.
    QWidget *target = m_player->view()->focusProxy() ? m_player->view()->focusProxy() : m_player->view();
    // The test carries on even without focus, so a later failure points at the key checks, not a
    // focus wait.
    if (!QTest::qWaitFor([&] { return target->hasFocus(); }, 5000))
        qInfo("the view did not get the focus; sending the keys to it all the same");
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F11, Qt::Key_F12})
        QTest::keyClick(target, key);
    qApp->removeEventFilter(&watcher);

    QVERIFY(watcher.keys.contains(Qt::Key_F2));
    QVERIFY(watcher.keys.contains(Qt::Key_F11));
    QVERIFY(watcher.keys.contains(Qt::Key_F12));
    // The page keeps the names of the keys it saw in window.jt.keys. All three must arrive in the
    // order they were sent.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(m_player->view()->page(), QStringLiteral("window.jt.keys.join(',')")).toString(),
                              QStringLiteral("F2,F11,F12"), timeout);
}

void TestFlashPlayer::loadMovieReportsBadCalls()
{
    const QString path = writeMovie(QStringLiteral("good.swf"), SwfMovie::demo(3).toSwf());
    QString error;
    m_player = FlashPlayer::create(m_host.get(), &error);
    QVERIFY2(m_player, qPrintable(error));

    // Only layer 0 is accepted, and the error names the layer.
    QVERIFY(!m_player->LoadMovie(1, path));
    QVERIFY(m_player->errorString().contains(QLatin1String("layer")));

    const QString missing = m_dir.filePath(QStringLiteral("no such movie.swf"));
    QVERIFY(!m_player->LoadMovie(0, missing));
    // The error quotes the path with native separators, as a user would type it.
    QVERIFY(m_player->errorString().contains(QDir::toNativeSeparators(missing)));

    QVERIFY(!m_player->LoadMovie(0, m_dir.path())); // a directory is not a file
    // After three failed loads no movie URL has been set.
    QVERIFY(m_player->movieUrl().isEmpty());

    // After the bad calls a good one still works.
    m_player->setWidth(400);
    m_player->setHeight(300);
    m_player->setParentWidget(m_host.get());
    QVERIFY(m_player->LoadMovie(0, path));
    QVERIFY(m_player->Play());
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
}

void TestFlashPlayer::emptyFileStillLoads()
{
    // A game stored without bytes: the player takes the empty file and shows
    // Ruffle's own complaint; nothing fails on the program's side.
    m_player = startPlayer(writeMovie(QStringLiteral("empty.swf"), {}));
    QVERIFY(m_player);
    // The served URL holds the SHA-256 hex of the file's bytes (here none), so the URL follows the
    // content rather than the file name.
    QVERIFY(m_player->movieUrl().path().contains(QString::fromLatin1(
        QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex())));
    // Ruffle has looked at the file and shows its complaint.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(m_player->view()->page(),
                                      QStringLiteral("!!(window.jt.player && window.jt.player.shadowRoot"
                                                     " && window.jt.player.shadowRoot.querySelector('#panic'))"))
                                 .toBool(),
                             timeout);
    // Play and StopPlay still report success on a player whose movie failed, and isMovieLoaded
    // stays false.
    QVERIFY(m_player->Play());
    QVERIFY(m_player->StopPlay());
    QVERIFY(!m_player->isMovieLoaded());
    // The page's own script object survives Ruffle's failure.
    QCOMPARE(evaluate(m_player->view()->page(), QStringLiteral("typeof window.jt")).toString(), QStringLiteral("object"));
}

void TestFlashPlayer::schemeServesOnlyRuffleAndTheCurrentMovie_data()
{
    QTest::addColumn<QString>("url"); // relative to the player's page
    QTest::addColumn<bool>("served");

    QTest::addRow("Ruffle's script") << "ruffle/ruffle.js" << true;
    // @MOVIE@, @MOVIEDIR@ and @MOVIEPATH@ are placeholders that the test replaces with the live
    // player's movie URL path, that path's directory, and the movie's path on disk.
    QTest::addRow("the current movie") << "@MOVIE@" << true;
    QTest::addRow("the page itself") << "player.html" << true;

    // 64 zeros have the length of a SHA-256 hex string, so only the hash differs from a served
    // URL.
    QTest::addRow("another movie hash") << "movie/" + QString(64, QLatin1Char('0')) + "/game.swf" << false;
    // Same hash directory as the served movie, but another file name.
    QTest::addRow("the movie under another name") << "@MOVIEDIR@/other.swf" << false;
    QTest::addRow("the movie's own path on disk") << "@MOVIEPATH@" << false;
    QTest::addRow("absolute path") << "/etc/passwd" << false;
    QTest::addRow("double slash path") << "//etc/passwd" << false;
    QTest::addRow("dot-dot") << "ruffle/../../../../etc/passwd" << false;
    QTest::addRow("encoded dot-dot") << "ruffle/%2e%2e/%2e%2e/%2e%2e/etc/passwd" << false;
    QTest::addRow("encoded slashes") << "ruffle/..%2F..%2F..%2Fetc%2Fpasswd" << false;
    QTest::addRow("encoded slash in name") << "ruffle%2Fruffle.js" << false;
    QTest::addRow("backslashes") << "ruffle\\..\\..\\etc\\passwd" << false;
    // Rows from here on pass through the scheme's own directories or host, so only exact names on
    // the right host may be served.
    QTest::addRow("file beside Ruffle not meant to be served") << "ruffle/package.json" << false;
    QTest::addRow("source map") << "ruffle/ruffle.js.map" << false;
    QTest::addRow("other letter case") << "ruffle/RUFFLE.JS" << false;
    QTest::addRow("other host") << "jumbletop-flash://elsewhere/ruffle/ruffle.js" << false;
    QTest::addRow("the movie file as a file URL") << "file://@MOVIEPATH@" << false;
    QTest::addRow("system file as a file URL") << "file:///etc/passwd" << false;
}

void TestFlashPlayer::schemeServesOnlyRuffleAndTheCurrentMovie()
{
    QFETCH(QString, url);
    QFETCH(bool, served);

    // The first row builds the player. std::exchange moves the host, which owns the player, into
    // m_schemeHost and gives m_host a fresh widget. The cleanup after each row then frees only
    // that fresh widget, and m_player stays null.
    if (!m_schemePlayer) {
        m_schemeMoviePath = writeMovie(QStringLiteral("served.swf"), SwfMovie::demo(4).toSwf());
        m_schemePlayer = startPlayer(m_schemeMoviePath);
        QVERIFY(m_schemePlayer);
        m_schemeHost = std::exchange(m_host, std::make_unique<QWidget>());
    }
    const QString moviePath = m_schemeMoviePath;
    QTRY_VERIFY_WITH_TIMEOUT(m_schemePlayer->isMovieLoaded(), timeout);

    const QString movieUrlPath = m_schemePlayer->movieUrl().path();
    // The longer placeholders are replaced before @MOVIE@, which is a prefix of both; replacing it
    // first would turn "@MOVIEDIR@" into the movie path followed by "DIR@". section(…, 0, -2)
    // drops the last segment, so "/a/b/served.swf" gives "/a/b".
    url.replace(QLatin1String("@MOVIEDIR@"), movieUrlPath.section(QLatin1Char('/'), 0, -2));
    url.replace(QLatin1String("@MOVIEPATH@"), moviePath);
    url.replace(QLatin1String("@MOVIE@"), movieUrlPath);

    // The synchronous request uses the x-user-defined charset so each byte of a binary file
    // becomes one character, making responseText.length the file size. Status 0 or 200 with a
    // non-empty body counts as served. Anything else, or a thrown error, counts as refused.
    const QString script = QStringLiteral(R"(
        (function () {
            try {
                const xhr = new XMLHttpRequest();
                xhr.open("GET", %1, false);
                xhr.overrideMimeType("text/plain; charset=x-user-defined");
                xhr.send();
                return (xhr.status === 0 || xhr.status === 200) && xhr.responseText.length > 0
                    ? "served " + xhr.responseText.length : "refused " + xhr.status;
            } catch (e) {
                return "refused " + e.name;
            }
        })())")
                                 .arg(QStringLiteral("\"%1\"").arg(QString(url).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
    const QString answer = evaluate(m_schemePlayer->view()->page(), script).toString();
    QVERIFY2(answer.startsWith(served ? QLatin1String("served") : QLatin1String("refused")), qPrintable(answer));

    if (served && url.endsWith(QLatin1String("ruffle.js"))) {
        const QFileInfo ruffle(FlashPlayer::ruffleDirectory() + QStringLiteral("/ruffle.js"));
        // The full byte count proves the whole script was served, not just part of it.
        QCOMPARE(answer, QStringLiteral("served %1").arg(ruffle.size()));
    }
    if (served && url == movieUrlPath)
        QCOMPARE(answer, QStringLiteral("served %1").arg(QFileInfo(moviePath).size()));
}

void TestFlashPlayer::aSmallMovieComesWithTheCommand_data()
{
    // The expected result flips exactly at one mebibyte: files larger than 1048576 bytes are
    // fetched through the scheme, and smaller ones are not.
    QTest::addColumn<int>("size"); // of the file, padded after its end tag; 0 leaves it as made
    QTest::addColumn<bool>("fetched");
    QTest::addRow("small") << 0 << false;
    QTest::addRow("a megabyte") << 1024 * 1024 << false;
    QTest::addRow("a byte more") << 1024 * 1024 + 1 << true;
}

void TestFlashPlayer::aSmallMovieComesWithTheCommand()
{
    QFETCH(int, size);
    QFETCH(bool, fetched);
    const QColor colour(20, 190, 60);
    QByteArray swf = SwfMovie::solidColour(colour, 2).toSwf();
    if (size > 0) {
        // Zero padding brings the file to exactly size bytes. For example, the "a byte more" row
        // grows it to 1048577 bytes.
        swf.append(QByteArray(size - swf.size(), '\0'));
        // Bytes 4 to 7 hold the total length, little-endian, and are rewritten to match the padded
        // size.
        qToLittleEndian(quint32(swf.size()), swf.data() + 4); // the header's file length
    }
    const QString path = writeMovie(QStringLiteral("sized.swf"), swf);

    QString error;
    m_player = FlashPlayer::create(m_host.get(), &error);
    QVERIFY2(m_player, qPrintable(error));
    // The interceptor goes onto the player's profile before LoadMovie, so any request for the
    // movie is logged.
    QWebEngineProfile *profile = m_player->view()->page()->profile();
    RequestLog log;
    profile->setUrlRequestInterceptor(&log);
    // Declared after log, so it is destroyed first and unhooks the interceptor before log itself
    // is destroyed.
    const auto unhook = qScopeGuard([profile] { profile->setUrlRequestInterceptor(nullptr); });
    m_player->setWidth(m_host->width());
    m_player->setHeight(m_host->height());
    m_player->setParentWidget(m_host.get());
    QVERIFY(m_player->LoadMovie(0, path));
    QVERIFY(m_player->Play());

    // Either way the movie plays as it is.
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);
    // Only a movie over a megabyte is asked of the scheme.
    QCOMPARE(log.urls.contains(m_player->movieUrl()), fetched);
}

void TestFlashPlayer::aFreedPlayersMovieIsNoLongerServed()
{
    SwfMovie ticking = SwfMovie::demo(5);
    ticking.traceTicks = true;
    FlashPlayer *first = startPlayer(writeMovie(QStringLiteral("first.swf"), ticking.toSwf()));
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(tickCount(first) > 3, timeout);
    // Kept as text so the second player's page can later ask for exactly this URL.
    const QString firstMovie = first->movieUrl().toString();
    // Freeing the player is the only step between serving this movie and the check that it is
    // refused.
    delete first;

    // The next player starts clean: nothing of the freed one's movie reaches it.
    const QColor colour(90, 200, 200);
    m_player = startPlayer(writeMovie(QStringLiteral("second.swf"), SwfMovie::solidColour(colour, 30).toSwf()));
    QVERIFY(m_player);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);
    // Sixty page frames give any leftover of the first movie time to run. The second movie is
    // built without traceTicks, so the expected trace list is empty.
    QVERIFY(PlayerPageTime::passed(m_player, 60));
    QCOMPARE(PlayerPageTime::movieTraces(m_player), QStringList());

    // A function expression; the calls below append ("url") to run it with one address each.
    const QString script = QStringLiteral(R"(
        (function (url) {
            try {
                const xhr = new XMLHttpRequest();
                xhr.open("GET", url, false);
                xhr.send();
                return "status " + xhr.status;
            } catch (e) {
                return "refused";
            }
        }))");
    // The freed player's movie must throw, while the live player's own movie must come back with
    // status 200.
    QCOMPARE(evaluate(m_player->view()->page(), script + "(\"" + firstMovie + "\")").toString(), QStringLiteral("refused"));
    QCOMPARE(evaluate(m_player->view()->page(), script + "(\"" + m_player->movieUrl().toString() + "\")").toString(),
             QStringLiteral("status 200"));
}

void TestFlashPlayer::createFailsWithoutRuffle_data()
{
    QTest::addColumn<QStringList>("files"); // what the Ruffle directory holds
    // "-" marks the case where the directory is never created.
    QTest::addRow("missing directory") << QStringList{QStringLiteral("-")};
    QTest::addRow("empty directory") << QStringList{};
    QTest::addRow("script without modules") << QStringList{QStringLiteral("ruffle.js")};
    QTest::addRow("no WebAssembly") << QStringList{QStringLiteral("ruffle.js"), QStringLiteral("core.ruffle.1.js")};
}

void TestFlashPlayer::createFailsWithoutRuffle()
{
    QFETCH(QStringList, files);
    QTemporaryDir broken;
    QString dir = broken.path();
    if (files == QStringList{QStringLiteral("-")}) {
        dir += QStringLiteral("/not-there");
    } else {
        // Empty files are enough: the rows differ only in which names exist.
        for (const QString &name : files) {
            QFile f(broken.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    FlashPlayer::setRuffleDirectory(dir);
    QString error;
    QObject owner;
    QCOMPARE(FlashPlayer::create(&owner, &error), nullptr);
    // The error names the directory it looked in, with native separators.
    QVERIFY2(error.contains(QDir::toNativeSeparators(dir)), qPrintable(error));
    // A failed create leaves no child behind on the owner it was given.
    QVERIFY(owner.children().isEmpty());

    // With Ruffle back, the same process creates players again.
    FlashPlayer::setRuffleDirectory({});
    // A null owner is accepted; the unique_ptr frees the player.
    std::unique_ptr<FlashPlayer> player(FlashPlayer::create(nullptr, &error));
    QVERIFY2(player, qPrintable(error));
}

void TestFlashPlayer::searchesForRuffle()
{
    // The caller's value is saved and put back at the end, so later tests see the environment as
    // it was.
    const QByteArray saved = qgetenv("JUMBLETOP_RUFFLE_DIR");
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/ruffle");
    QVERIFY2(QFileInfo::exists(besideProgram + QStringLiteral("/ruffle.js")), "the build puts Ruffle beside the program");

    // The environment comes first...
    QTemporaryDir copy;
    // Symbolic links make a complete copy of Ruffle without copying its files.
    for (const QFileInfo &f : QDir(besideProgram).entryInfoList(QDir::Files))
        QVERIFY(QFile::link(f.absoluteFilePath(), copy.filePath(f.fileName())));
    qputenv("JUMBLETOP_RUFFLE_DIR", copy.path().toLocal8Bit());
    // A complete directory named by the environment wins and comes back as an absolute path.
    QCOMPARE(FlashPlayer::ruffleDirectory(), QDir(copy.path()).absolutePath());

    // ...but a half copy there does not stop the search beside the program.
    QFile::remove(copy.filePath(QStringLiteral("ruffle.js")));
    QCOMPARE(FlashPlayer::ruffleDirectory(), QDir(besideProgram).absolutePath());

    // A directory set by the program is taken as it is, without searching.
    FlashPlayer::setRuffleDirectory(copy.path());
    QCOMPARE(FlashPlayer::ruffleDirectory(), QString());
    // The override set here is cleared by cleanup; only the environment is restored in this test.
    qputenv("JUMBLETOP_RUFFLE_DIR", saved);
}

void TestFlashPlayer::ownerDestroysThePlayer()
{
    // Owned by the host, so the whole chain goes at cleanup even if a check fails before the
    // delete below.
    auto *panel = new QWidget(m_host.get());
    panel->resize(300, 200);
    panel->show();
    QString error;
    // QPointer turns null when the object is deleted, which is what the checks after delete panel
    // look for.
    QPointer<FlashPlayer> player = FlashPlayer::create(panel, &error);
    QVERIFY2(player, qPrintable(error));
    player->setParentWidget(panel);
    QPointer<QWebEngineView> view = player->view();
    QVERIFY(player->LoadMovie(0, writeMovie(QStringLiteral("owned.swf"), SwfMovie::demo(7).toSwf())));
    delete panel;
    // Deleting the owner took both the player and its view with it. Nothing is left for cleanup,
    // since m_player was never set.
    QVERIFY(player.isNull());
    QVERIFY(view.isNull());
}

void TestFlashPlayer::savesSurviveNewPlayersAndProfileRestart()
{
    const QByteArray counting = SwfMovie::savingCounter(QColor(40, 40, 120)).toSwf();
    const QString game = writeMovie(QStringLiteral("counter.swf"), counting);
    // The same bytes under another name; the saves must follow the bytes, not the path.
    const QString sameGameElsewhere = writeMovie(QStringLiteral("Flash.swf"), counting);
    const QString otherGame = writeMovie(QStringLiteral("other-counter.swf"),
                                         SwfMovie::savingCounter(QColor(120, 40, 40)).toSwf());

    // The unique_ptr frees each player on return, so every call is a separate player on the same
    // profile, and the first trace line is its count.
    auto playAndRead = [this](const QString &path) -> QString {
        std::unique_ptr<FlashPlayer> player(startPlayer(path));
        if (!player)
            return QStringLiteral("no player");
        QSignalSpy traces(player.get(), &FlashPlayer::traced);
        if (!QTest::qWaitFor([&] { return !player->traceLog().isEmpty(); }, timeout))
            return QStringLiteral("no trace");
        return player->traceLog().constFirst();
    };

    // Start from a profile of its own, so the counts do not depend on the other tests.
    QVERIFY(FlashPlayer::releaseProfile());
    FlashPlayer::setStorageDirectory(m_dir.filePath(QStringLiteral("saves-profile")));

    // Two plays of one game give 1 then 2. The other game starts its own count at 1. The same
    // bytes under another name continue the first game at 3.
    QCOMPARE(playAndRead(game), QStringLiteral("counter=1"));
    QCOMPARE(playAndRead(game), QStringLiteral("counter=2"));
    QCOMPARE(playAndRead(otherGame), QStringLiteral("counter=1"));
    // The working file is rewritten for every play: the bytes decide, not the path.
    QCOMPARE(playAndRead(sameGameElsewhere), QStringLiteral("counter=3"));

    // The profile goes away and comes back, as across a restart of the program.
    QVERIFY(FlashPlayer::releaseProfile());
    QCOMPARE(playAndRead(game), QStringLiteral("counter=4"));
    // After the profile is released and reopened, each game continues where it stopped: 4 and 2.
    QCOMPARE(playAndRead(otherGame), QStringLiteral("counter=2"));

    // A profile cannot be pulled from under a live player.
    m_player = startPlayer(game);
    // Refused while m_player is alive; allowed again once it is deleted.
    QVERIFY(!FlashPlayer::releaseProfile());
    delete m_player;
    m_player = nullptr;
    QVERIFY(FlashPlayer::releaseProfile());
    // Back to the default directory the other tests use.
    FlashPlayer::setStorageDirectory(m_dir.filePath(QStringLiteral("profile")));
}

void TestFlashPlayer::savesSurviveProgramRestart()
{
    const QString storage = m_dir.filePath(QStringLiteral("restart-profile"));
    const QString game = writeMovie(QStringLiteral("restart.swf"), SwfMovie::savingCounter(QColor(10, 90, 10)).toSwf());
    const QString other = writeMovie(QStringLiteral("restart-other.swf"),
                                     SwfMovie::savingCounter(QColor(10, 90, 10), std::nullopt, QStringLiteral("slot")).toSwf());

    // Each call is a separate process on the same storage directory. The helper's stderr goes
    // straight to this test's output, and its stdout, the counter line, is returned.
    auto run = [&](const QString &movie) -> QString {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(FLASH_SAVE_HELPER), {storage, movie});
        // Longer than the helper's own 60-second quit timer, so reaching this limit means the
        // helper did not exit on its own.
        if (!helper.waitForFinished(120000))
            return QStringLiteral("helper hung");
        // Non-zero codes come from the helper. For example, 5 means no "counter=" trace arrived
        // before its timer quit the application.
        if (helper.exitCode() != 0)
            return QStringLiteral("helper failed with %1").arg(helper.exitCode());
        return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
    };

    // Four process starts: 1 and 2 for the game, 1 for the other, then 3 for the game again.
    QCOMPARE(run(game), QStringLiteral("counter=1"));
    QCOMPARE(run(game), QStringLiteral("counter=2"));
    QCOMPARE(run(other), QStringLiteral("counter=1"));
    QCOMPARE(run(game), QStringLiteral("counter=3"));
}

void TestFlashPlayer::lookAtADemo()
{
    // Leaves a picture of a real movie for a person to look at.
    m_player = startPlayer(writeMovie(QStringLiteral("demo.swf"), SwfMovie::demo(0).toSwf()));
    QVERIFY(m_player);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
    const QColor background = SwfMovie::demo(0).background;
    // The corner pixel shows the demo's background once the movie draws, so the picture is not
    // taken before that.
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(5, 5), background), timeout);
    // A fixed name in the system temporary directory; each run replaces the previous picture.
    const QString out = QDir::temp().filePath(QStringLiteral("jumbletop-player-demo.png"));
    QVERIFY(shot(m_host.get()).save(out));
    qInfo("picture of the playing demo: %s", qPrintable(out));
}

void TestFlashPlayer::chromiumSwitchesKeepTheUsers_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("canvas");
    QTest::addColumn<QByteArray>("flags");
    // The expected result is the user's switches, trimmed, followed by whichever of the program's
    // switches are not already present.
    QTest::newRow("none") << QByteArray() << false << QByteArray("--process-per-site --ignore-gpu-blocklist");
    // Surrounding spaces are trimmed, and the user's switch comes first.
    QTest::newRow("the user's kept") << QByteArray(" --disable-gpu  ") << false
                                     << QByteArray("--disable-gpu --process-per-site --ignore-gpu-blocklist");
    // Both switches are already present, so nothing is appended and the user's order is kept.
    QTest::newRow("already there") << QByteArray("--ignore-gpu-blocklist --v=1 --process-per-site") << false
                                   << QByteArray("--ignore-gpu-blocklist --v=1 --process-per-site");
    // Switches match whole words only: "--ignore-gpu-blocklist-x" does not count as the GPU
    // blocklist switch, so that switch is still appended.
    QTest::newRow("a longer switch is another") << QByteArray("--ignore-gpu-blocklist-x") << false
                                                << QByteArray("--ignore-gpu-blocklist-x --process-per-site "
                                                              "--ignore-gpu-blocklist");
    // With the canvas renderer only --process-per-site is added.
    QTest::newRow("canvas needs no WebGL switch") << QByteArray("--v=1") << true
                                                  << QByteArray("--v=1 --process-per-site");
}

void TestFlashPlayer::chromiumSwitchesKeepTheUsers()
{
    QFETCH(QByteArray, user);
    QFETCH(bool, canvas);
    QFETCH(QByteArray, flags);
    QCOMPARE(FlashPlayer::chromiumFlags(user, canvas ? FlashPlayer::Renderer::Canvas : FlashPlayer::Renderer::WebGL),
             flags);
}

void TestFlashPlayer::rendererSetting_data()
{
    QTest::addColumn<QVariant>("value"); // null: no value in the store
    QTest::addColumn<bool>("canvas");
    QTest::newRow("no value") << QVariant() << false;
    QTest::newRow("canvas") << QVariant(QStringLiteral("canvas")) << true;
    // The stored text is matched after trimming and without regard to case.
    QTest::newRow("any case") << QVariant(QStringLiteral(" Canvas ")) << true;
    QTest::newRow("webgl") << QVariant(QStringLiteral("webgl")) << false;
    QTest::newRow("unknown") << QVariant(QStringLiteral("vulkan")) << false;
    // An integer is not read as canvas, so it falls back to WebGL like a missing or unknown value.
    QTest::newRow("an integer") << QVariant(1) << false;
}

void TestFlashPlayer::rendererSetting()
{
    QFETCH(QVariant, value);
    QFETCH(bool, canvas);
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Points XDG_CONFIG_HOME at a temporary directory, so SettingsStore writes there and the
    // user's own settings are untouched. The old value is restored right after reading.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    {
        SettingsStore key;
        QVERIFY(key.open());
        // Strings go in as text and any other valid value as an integer. The null row writes
        // nothing, so the key is missing.
        if (value.typeId() == QMetaType::QString)
            key.writeText(QStringLiteral("Renderer"), value.toString());
        else if (value.isValid())
            key.writeInteger(QStringLiteral("Renderer"), value.toInt());
    }
    // The store above is closed when its block ends, before this reads the setting back.
    const FlashPlayer::Renderer renderer = FlashPlayer::rendererSetting();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    QCOMPARE(renderer == FlashPlayer::Renderer::Canvas, canvas);
}

// The page prepared in the background, Ruffle run once in it, is the one the
// first player takes, and the movie plays in it.
void TestFlashPlayer::thePreparedPageServesTheFirstPlay()
{
    FlashPlayer::prepare();
    QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), timeout);
    // A second call while one page waits must not build another; the check below shows the only
    // one was taken.
    FlashPlayer::prepare(); // one is enough
    const QColor colour(30, 90, 200);
    m_player = startPlayer(writeMovie(QStringLiteral("prepared.swf"), SwfMovie::solidColour(colour).toSwf()));
    QVERIFY(m_player);
    // The player took the prepared page, so none is waiting any more.
    QVERIFY(!FlashPlayer::isPrepared()); // taken
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), colour), timeout);
}

// The page prepared at start-up waits shown, out of sight, for the first game.
// Ruffle asks for every animation frame, also for a player with no movie in
// it; while the page waits, those frames are held back (sixty wake-ups a
// second of the page and its compositor, for nothing), and the first game
// gets them back.
void TestFlashPlayer::thePreparedPageWaitsWithoutFrames()
{
    // Given a parent and a size, the prepared view is created as a child of the host, where
    // findChild finds it below.
    FlashPlayer::prepare(m_host.get(), m_host->size());
    QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), timeout);
    const auto *view = m_host->findChild<QWebEngineView *>();
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    // idle and heldFrames come from the page's own script. Held frames above 0 show Ruffle asked
    // for frames while the page waited.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("window.jt.idle() && window.jt.heldFrames() > 0")).toBool(),
                             timeout);
    QCOMPARE(evaluate(page, QStringLiteral("document.visibilityState")).toString(), QStringLiteral("visible"));
    // Zero loop frames during ten animation frames of the page show the waiting page runs nothing.
    QCOMPARE(framesRunInTenOfThePage(page), 0);

    SwfMovie movie = SwfMovie::demo(1);
    movie.traceTicks = true;
    m_player = startPlayer(writeMovie(QStringLiteral("waited.swf"), movie.toSwf()));
    QVERIFY(m_player);
    // The first game reuses the prepared page itself, not a new one.
    QCOMPARE(m_player->view()->page(), page);
    QTRY_VERIFY_WITH_TIMEOUT(tickCount(m_player) > 5, timeout);
    QCOMPARE(evaluate(page, QStringLiteral("window.jt.heldFrames()")).toInt(), 0);
    // At least one loop frame per page frame once frames are given back.
    QVERIFY(framesRunInTenOfThePage(page) >= 10);
}

// The program's sequence twice, the second game right after the first: the
// second takes the page, view and Ruffle player built ahead while the first
// played, shows its own movie, and the first is gone with its sound.
void TestFlashPlayer::theNextGameTakesThePlayerBuiltAhead()
{
    FlashPlayer::prepare(m_host.get(), m_host->size());
    QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), timeout);
    const QColor first(200, 60, 20), second(20, 160, 90);
    m_player = startPlayer(writeMovie(QStringLiteral("first.swf"), SwfMovie::solidColour(first).toSwf()));
    QVERIFY(m_player);
    // Counts frameShown emissions; the first frame must be announced exactly once.
    QSignalSpy shown(m_player, &FlashPlayer::frameShown);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isFrameShown(), timeout);
    QCOMPARE(shown.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), first), timeout);
    const QPointer<QWebEngineView> view = m_player->view();
    QWebEnginePage *page = view->page();
    // The first player's audio context is stored on window, so the page can still check its state
    // after that player is gone.
    QCOMPARE(evaluate(page, QStringLiteral("window.firstSound = window.jt.player.jtInner.instance.audio_context();"
                                           "window.firstSound ? window.firstSound.state : 'none'")).toString(),
             QStringLiteral("running"));
    // The next player is built once the game has shown.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("!!(window.jt.spare && window.jt.spare.ready)")).toBool(),
                             timeout);

    // Deleting the first player must hand over to the player already built ahead in the same page.
    delete m_player;
    m_player = startPlayer(writeMovie(QStringLiteral("second.swf"), SwfMovie::solidColour(second).toSwf()));
    QVERIFY(m_player);
    // The same view serves the next game.
    QCOMPARE(m_player->view(), view.data());
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isFrameShown(), timeout);
    QVERIFY(!m_player->rendererName().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 150), second), timeout);
    // The first game's sound no longer runs once the second game shows.
    QVERIFY(evaluate(page, QStringLiteral("window.firstSound.state")).toString() != QLatin1String("running"));
    // Of all Ruffle players in the page, exactly one is visible: the current game's.
    QCOMPARE(evaluate(page, QStringLiteral("Array.from(document.querySelectorAll('ruffle-player'))"
                                           ".filter(p => p.style.visibility !== 'hidden').length"))
                 .toInt(),
             1);
}

// The first game's move of the kept view, from where it waits to the play
// area, is not a hiding for the page: hidden and shown again, Chromium would
// stop drawing it, and the first frame would come late.
void TestFlashPlayer::theKeptViewMovesWithoutHidingItsPage()
{
    auto *playArea = new QWidget(m_host.get());
    // The play area's centre, (150, 100) inside it, is (200, 140) in the host, where the colour is
    // checked below.
    playArea->setGeometry(50, 40, 300, 200);
    playArea->show();
    FlashPlayer::prepare(m_host.get(), playArea->size());
    QTRY_VERIFY_WITH_TIMEOUT(FlashPlayer::isPrepared(), timeout);
    QString error;
    m_player = FlashPlayer::create(m_host.get(), &error);
    QVERIFY2(m_player, qPrintable(error));
    QWebEngineView *view = m_player->view();
    // Before the game, the prepared view waits shown in the host, not in the play area.
    QCOMPARE(view->parentWidget(), m_host.get());
    QVERIFY(view->isVisible());
    // Counts every change of the page to hidden, starting from a visible page.
    QCOMPARE(evaluate(view->page(), QStringLiteral("window.hidings = 0;"
                                                   "document.addEventListener('visibilitychange', function () {"
                                                   "    if (document.hidden) ++window.hidings; });"
                                                   "document.visibilityState"))
                 .toString(),
             QStringLiteral("visible"));

    const QColor colour(150, 40, 170);
    m_player->setWidth(playArea->width());
    m_player->setHeight(playArea->height());
    m_player->setParentWidget(playArea);
    QVERIFY(m_player->LoadMovie(0, writeMovie(QStringLiteral("moved.swf"), SwfMovie::solidColour(colour).toSwf())));
    QVERIFY(m_player->Play());
    // Parenting moved the same view into the play area, and it stayed visible.
    QCOMPARE(view->parentWidget(), playArea);
    QVERIFY(view->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isFrameShown(), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(near(shot(m_host.get()).pixelColor(200, 140), colour), timeout);
    // No hiding happened during the move.
    QCOMPARE(evaluate(view->page(), QStringLiteral("window.hidings")).toInt(), 0);
}

void TestFlashPlayer::playersShareOneRendererProcess()
{
    // A game, and beside it a player out of sight with a page of its own, as
    // the thumbnailer's: the second page starts in the first one's process.
    m_player = startPlayer(writeMovie(QStringLiteral("game.swf"), SwfMovie::solidColour(Qt::blue).toSwf()));
    QVERIFY(m_player);
    QObject owner;
    // Not the test host: the second player is shown beside the game in a window of its own.
    QWidget aside;
    aside.resize(200, 150);
    aside.show();
    QString error;
    // Owned by a plain QObject. The unique_ptr is declared last, so it frees the player before
    // aside and owner are destroyed.
    std::unique_ptr<FlashPlayer> other(FlashPlayer::create(&owner, &error));
    QVERIFY2(other, qPrintable(error));
    other->setWidth(200);
    other->setHeight(150);
    other->setParentWidget(&aside);
    QVERIFY(other->LoadMovie(0, writeMovie(QStringLiteral("aside.swf"), SwfMovie::solidColour(Qt::green).toSwf())));
    QVERIFY(other->Play());
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isMovieLoaded() && other->isMovieLoaded(), timeout);
    // Two separate pages, yet both must report the same renderer process id.
    QVERIFY(other->view()->page() != m_player->view()->page());
    const qint64 process = m_player->view()->page()->renderProcessPid();
    QVERIFY(process > 0);
    QCOMPARE(other->view()->page()->renderProcessPid(), process);
}

int main(int argc, char *argv[])
{
    TestEnvironment::Place place;
    int failures = 0;
    // Called before QApplication exists, as the helper program does.
    FlashPlayer::prepareWebEngine();
    {
        QApplication app(argc, argv);
        {
            // The test object is destroyed at the end of this block, taking the scheme host and
            // its player with it, so releaseProfile finds no live player.
            TestFlashPlayer test;
            failures = QTest::qExec(&test, argc, argv);
        }
        // Released while the application still exists.
        FlashPlayer::releaseProfile();
    }
    return TestEnvironment::Place::exitCode(failures);
}

#include "TestFlashPlayer.moc"
