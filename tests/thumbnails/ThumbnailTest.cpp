#include "AppTestMain.h"
#include "AutoThumbnailer.h"
#include "CatalogTool.h"
#include "CatalogueFixture.h"
#include "JpegCodec.h"
#include "MainWindowTestBase.h"
#include "PlayerPageTime.h"
#include "SqlConnection.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QSignalSpy>
#include <QTabWidget>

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
            connection.setParam(QStringLiteral("Database"), path);
            connection.setParam(QStringLiteral("User_Name"), kUser);
            connection.setParam(QStringLiteral("Password"), kPassword);
            connection.Open();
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
        QVERIFY2(out.contains(QStringLiteral("3: no thumbnail: ")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("1 thumbnails stored, 2 games left without one")), qPrintable(out));
        verifyGreen(thumbnailOf(path, 1));
        QVERIFY(thumbnailOf(path, 2).isEmpty());
    }
};

JUMBLETOP_APP_TEST_MAIN(ThumbnailTest)
#include "ThumbnailTest.moc"
