#include "AppTestMain.h"
#include "AutoThumbnailer.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "JpegCodec.h"
#include "MainWindowTestBase.h"
#include "PlayerPageTime.h"
#include "ProcessTree.h"
#include "SmallDisk.h"
#include "SqlConnection.h"
#include "SwfMovie.h"
#include "Unit_Main.h"
#include "Weston.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

using namespace CatalogueFixture;

// Thumbnails made by playing a game out of sight: real movies in a real
// WebEngine view, stored in a real catalogue.
class ThumbnailTest : public MainWindowTestBase
{
    Q_OBJECT

    static QByteArray thumbnailOf(const QString &catalogue, int id)
    {
        Session session(catalogue);
        return session.value(QStringLiteral("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID = ?"), {id}).toByteArray();
    }

    static void open(SqlConnection &connection, const QString &catalogue)
    {
        connection.setParam(QStringLiteral("Database"), catalogue);
        connection.setParam(QStringLiteral("User_Name"), kUser);
        connection.setParam(QStringLiteral("Password"), kPassword);
        connection.Open();
    }

    // A shelf with one game of each kind the job meets.
    QString shelf()
    {
        return create(appPath("Shelf.GAME"),
                      {{1, "Green", 5, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf()},
                       {2, "Black", 4, {}, SwfMovie::solidColour(Qt::black, 24).toSwf()},
                       {3, "Not a movie", 3, {}, QByteArray("this is no Flash movie at all")},
                       {4, "Has one", 2, JpegCodec::encode(QImage(200, 150, QImage::Format_RGB32), 40).bytes,
                        SwfMovie::solidColour(Qt::red, 24).toSwf()}});
    }

    // Runs the real jumbletop-catalog thumbnails on path with the given
    // environment; onTick runs every 50 ms while it works. Returns its exit
    // code, with what it wrote to out and err.
    static int runTool(const QString &path, const QProcessEnvironment &env, QString *out, QString *err,
                       const std::function<void(qint64 pid)> &onTick)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(CATALOG_TOOL), {QStringLiteral("thumbnails"), path});
        if (!tool.waitForStarted(10000))
            return -1;
        while (!ProcessTree::ended(tool, 50))
            onTick(tool.processId());
        *out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        *err = QString::fromLocal8Bit(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
    }

    // The X server's viewable windows of a process, as a window manager finds them.
    static QStringList viewableWindowsOf(qint64 pid)
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(pid)});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static void verifyGreen(const QByteArray &jpeg)
    {
        const QImage picture = JpegCodec::decode(jpeg);
        QCOMPARE(picture.size(), QSize(200, 150));
        const QColor centre = picture.pixelColor(100, 75);
        QVERIFY2(qAbs(centre.green() - 170) < 20 && centre.red() < 70 && centre.blue() < 90,
                 qPrintable(centre.name()));
    }

private slots:
    void init() { freshPlace(); }

    // Every game without a picture gets one, except those that show only
    // black or do not load; a game with a picture keeps it.
    void jobStoresPicturesOnlyForMoviesThatShowSomething()
    {
        const QString path = shelf();
        const QByteArray kept = thumbnailOf(path, 4);
        {
            SqlConnection connection(QStringLiteral("thumbnail-test"));
            open(connection, path);
            AutoThumbnailer job(connection);
            job.setPlayMilliseconds(1500);
            QSignalSpy stored(&job, &AutoThumbnailer::thumbnailStored);
            QSignalSpy skipped(&job, &AutoThumbnailer::skipped);
            QSignalSpy finished(&job, &AutoThumbnailer::finished);
            job.makeAllMissing();
            QCOMPARE(job.pending(), 3);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 180000);
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.at(0).at(0).toInt(), 1);
            QCOMPARE(skipped.size(), 2);
            connection.Close();
        }
        verifyGreen(thumbnailOf(path, 1));
        QVERIFY(thumbnailOf(path, 2).isEmpty());
        QVERIFY(thumbnailOf(path, 3).isEmpty());
        QCOMPARE(thumbnailOf(path, 4), kept);
    }

    // The job plays its movies where nobody sees or hears them: while it
    // works, no window of the program is visible, and every page that plays
    // is muted; the picture is still the movie's.
    void jobPlaysUnseenAndUnheard()
    {
        const QString path = create(appPath("Shelf.GAME"),
                                    {{1, "Green", 5, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf()}});
        SqlConnection connection(QStringLiteral("thumbnail-unseen"));
        open(connection, path);
        int viewsSeen = 0;
        QStringList faults;
        {
            AutoThumbnailer job(connection);
            job.setPlayMilliseconds(1500);
            QSignalSpy finished(&job, &AutoThumbnailer::finished);
            QSignalSpy stored(&job, &AutoThumbnailer::thumbnailStored);
            job.makeAllMissing();
            QElapsedTimer running;
            running.start();
            while (finished.isEmpty() && faults.size() < 5 && running.elapsed() < 180000) {
                for (QWindow *window : QGuiApplication::topLevelWindows()) {
                    if (window->isVisible() || window->isExposed())
                        faults << QStringLiteral("a window is on the screen at %1,%2 (%3 x %4)")
                                      .arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height());
                }
                for (QWidget *widget : QApplication::allWidgets()) {
                    if (auto *view = qobject_cast<QWebEngineView *>(widget)) {
                        ++viewsSeen;
                        if (!view->page()->isAudioMuted())
                            faults << QStringLiteral("a page plays with its sound on");
                    }
                }
                QTest::qWait(50);
            }
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
            QCOMPARE(stored.size(), 1);
        }
        connection.Close();
        QVERIFY(viewsSeen > 0);
        verifyGreen(thumbnailOf(path, 1));
    }

    // The movie the job plays from is written whole or not at all: on a full
    // disk the game is skipped with the reason, and no piece of it is left.
    void jobSkipsAMovieTheDiskCannotHold_data()
    {
        QTest::addColumn<qint64>("free"); // bytes left where the movie is written
        QTest::addColumn<int>("padding"); // bytes after the movie, to make it larger
        QTest::addColumn<bool>("fits");
        QTest::newRow("no room at all") << qint64(0) << 0 << false;
        QTest::newRow("room for a part") << qint64(SmallDisk::kPage) << int(3 * SmallDisk::kPage) << false;
        QTest::newRow("room for all") << qint64(2 * SmallDisk::kPage) << 0 << true;
    }
    void jobSkipsAMovieTheDiskCannotHold()
    {
        QFETCH(qint64, free);
        QFETCH(int, padding);
        QFETCH(bool, fits);
        SmallDisk disk(64);
        if (!disk.isMounted())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
        QVERIFY(disk.fill(free));
        const QString path = create(
            appPath("Shelf.GAME"),
            {{1, "Green", 5, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf() + QByteArray(padding, '\0')}});
        SqlConnection connection(QStringLiteral("thumbnail-full-disk"));
        open(connection, path);
        {
            // The job's movies go to the temporary place it finds first.
            const QByteArray tmp = qgetenv("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(disk.path()));
            const auto restore = qScopeGuard([&] { qputenv("TMPDIR", tmp); });
            const QString movies =
                disk.filePath(QStringLiteral("jumbletop-thumbnails-%1").arg(QCoreApplication::applicationPid()));
            AutoThumbnailer job(connection);
            job.setPlayMilliseconds(1500);
            QSignalSpy stored(&job, &AutoThumbnailer::thumbnailStored);
            QSignalSpy skipped(&job, &AutoThumbnailer::skipped);
            QSignalSpy finished(&job, &AutoThumbnailer::finished);
            job.makeAllMissing();
            QTRY_VERIFY(QFileInfo::exists(movies));
            qputenv("TMPDIR", tmp); // the player's own files go where they always do
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 180000);
            QCOMPARE(stored.size(), fits ? 1 : 0);
            if (!fits) {
                QCOMPARE(skipped.size(), 1);
                QCOMPARE(skipped.at(0).at(1).toString(),
                         QStringLiteral("Could not save %1/movie-1.swf: the disk is full").arg(movies));
                QCOMPARE(QDir(movies).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
            }
        }
        connection.Close();
        QCOMPARE(thumbnailOf(path, 1).isEmpty(), !fits);
    }

    // The tool run as the user runs it, on X11 and on a real Wayland
    // compositor (weston): the X server sees no window of it mapped, the
    // compositor is never asked for a toplevel, and the pictures are right.
    void toolMakesPicturesWithoutAWindow_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("X11") << "xcb";
        QTest::newRow("Wayland") << "wayland";
    }
    void toolMakesPicturesWithoutAWindow()
    {
        QFETCH(QString, platform);
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs under an X server (xvfb-run)");
        const QString path = create(appPath("Shelf.GAME"),
                                    {{1, "Green", 5, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf()},
                                     {2, "Also green", 4, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf()}});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("JUMBLETOP_THUMBNAIL_PLAY_MS"), QStringLiteral("1500"));

        std::unique_ptr<Weston> weston;
        if (platform == QLatin1String("wayland")) {
            weston = std::make_unique<Weston>();
            QString why;
            QVERIFY2(weston->start(&why), qPrintable(why));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston->runtimeDir());
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston->socketName());
            // libwayland writes every request the program makes to the compositor.
            env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        }

        QStringList mapped;
        QString out, err;
        const int code = runTool(path, env, &out, &err, [&](qint64 pid) {
            if (platform == QLatin1String("xcb") && mapped.isEmpty())
                mapped = viewableWindowsOf(pid);
        });
        QVERIFY2(code == 0, qPrintable(out + err.right(2000)));
        QVERIFY2(mapped.isEmpty(), qPrintable(QStringLiteral("windows mapped: ") + mapped.join(QLatin1Char(' '))));
        if (weston) {
            // The program spoke to the compositor (so the trace is real), and
            // never gave a surface the role of a window.
            QVERIFY2(err.contains(QStringLiteral("wl_display@1.get_registry")), qPrintable(err.left(2000)));
            for (const char *role : {"get_toplevel", "get_popup", "wl_shell_surface", "get_layer_surface"})
                QVERIFY2(!err.contains(QLatin1String(role)), role);
        }
        QVERIFY2(out.contains(QStringLiteral("2 thumbnails stored")), qPrintable(out));
        verifyGreen(thumbnailOf(path, 1));
        verifyGreen(thumbnailOf(path, 2));
    }

    // A game added in the window gets its picture, and the card shows it.
    void addedGameGetsAPicture()
    {
        create(appPath("Shelf.GAME"));
        const QString movie = appPath("meadow.swf");
        {
            QFile file(movie);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf());
        }
        auto form = showMain();
        QVERIFY(form);
        form->Thumbnailer->setPlayMilliseconds(1500);
        select(*form, QStringLiteral("Shelf"));
        QSignalSpy stored(form->Thumbnailer, &AutoThumbnailer::thumbnailStored);
        m_dialogs.fileAnswers.enqueue(movie);
        form->Addaflashgame1Click();
        // The game is added on the add job's thread.
        QTRY_VERIFY_WITH_TIMEOUT(!form->addJob(), 120000);
        QCOMPARE(form->C_Fla.RecordCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, 120000);
        // The rows were read again, as after F2: the card has its picture.
        verifyGreen(form->C_Fla.thumbnailAt(0));
    }

    // While the user plays, no movie plays out of sight; and a picture the
    // user took with F2 in the meantime is kept.
    void waitsForThePlayerAndKeepsTheUsersPicture()
    {
        create(appPath("Shelf.GAME"), {{1, "Green", 5, {}, SwfMovie::solidColour(QColor(40, 170, 60), 24).toSwf()}});
        auto form = showMain();
        QVERIFY(form);
        form->Thumbnailer->setPlayMilliseconds(1500);
        select(*form, QStringLiteral("Shelf"));
        form->G_TDblClick(); // the user plays: the "Play the game" page
        QCOMPARE(form->PageControl->currentIndex(), 1);
        QSignalSpy stored(form->Thumbnailer, &AutoThumbnailer::thumbnailStored);
        QSignalSpy skipped(form->Thumbnailer, &AutoThumbnailer::skipped);
        form->MakeThumbnail(1);
        QVERIFY(form->Thumbnailer->isHeld());
        // The user's game plays on for well over the thumbnailer's 1.5 s of
        // play (240 frames of its page): time enough for a job not held back.
        QVERIFY(form->FlashPlayer);
        QVERIFY(PlayerPageTime::passed(form->FlashPlayer, 240));
        QVERIFY(stored.isEmpty() && skipped.isEmpty());
        QCOMPARE(form->Thumbnailer->pending(), 1);

        form->Button_ScreenShotClick(); // F2
        const QByteArray users = form->C_Fla.thumbnailAt(0);
        QVERIFY(!users.isEmpty());
        form->PageControl->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(skipped.size(), 1, 120000);
        QVERIFY(stored.isEmpty());
        QCOMPARE(form->C_Fla.thumbnailAt(0), users);
    }

    // jumbletop-catalog thumbnails: the same for a whole catalogue, with
    // a line of progress per game.
    void toolMakesTheMissingOnes()
    {
        const QString path = shelf();
        qputenv("JUMBLETOP_THUMBNAIL_PLAY_MS", "1500");
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        const int code = runCatalogTool({QStringLiteral("thumbnails"), path}, outStream, errStream);
        outStream.flush();
        errStream.flush();
        qunsetenv("JUMBLETOP_THUMBNAIL_PLAY_MS");
        QCOMPARE(code, 0);
        QVERIFY2(out.contains(QStringLiteral("3 games without a thumbnail")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("1: thumbnail stored")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("2: no thumbnail: the movie shows only black")), qPrintable(out));
        // Told at once, without waiting out the load's time-out.
        QVERIFY2(out.contains(QStringLiteral("3: no thumbnail: not an SWF movie")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("1 thumbnails stored, 2 games left without one")), qPrintable(out));
        verifyGreen(thumbnailOf(path, 1));
        QVERIFY(thumbnailOf(path, 2).isEmpty());
    }
};

JUMBLETOP_APP_TEST_MAIN(ThumbnailTest)
#include "ThumbnailTest.moc"
