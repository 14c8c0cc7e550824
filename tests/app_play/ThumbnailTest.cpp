#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileBytes.h"
#include "FlashPlayer.h"
#include "GameCardModel.h"
#include "JpegCodec.h"
#include "MainWindowTestBase.h"
#include "PlayAreaCapture.h"
#include "ScriptedDialogs.h"
#include "SmallDisk.h"
#include "SwfMovie.h"
#include "SwfMovie.h"
#include "Unit_Main.h"
#include "Unit_Utils.h"
#include "SwfMovie.h"
#include "Weston.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QProcess>
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace CatalogueFixture;

// F2 on the play page stores what the screen shows over the play area as the
// current game's thumbnail; the screenshot file is what a mail attaches.
class ThumbnailTest : public MainWindowTestBase
{
    Q_OBJECT

    // Makes the play area exactly size by resizing the window around it.
    static void sizePlayArea(TForm_Main &form, QSize size)
    {
        form.PageControl->setCurrentIndex(1);
        for (int i = 0; i < 3 && form.Panel_PlayCenter->size() != size; ++i) {
            form.resize(form.size() + size - form.Panel_PlayCenter->size());
            // The X server answers the resize, and the layout follows it, in their own time.
            if (QTest::qWaitFor([&] { return form.Panel_PlayCenter->size() == size; }, 10000))
                break;
        }
    }

private slots:
    void init()
    {
        freshPlace();
    }

    void picturesHaveTheirSizes_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::newRow("506 x 367") << QSize(506, 367);
        QTest::newRow("not 4:3") << QSize(640, 300);
    }
    void picturesHaveTheirSizes()
    {
        QFETCH(QSize, area);
        auto form = showMain();
        QVERIFY(form);
        sizePlayArea(*form, area);
        QCOMPARE(form->Panel_PlayCenter->size(), area);
        // The screen shows the area at its new size once its far corner has
        // the area's own colour.
        const QColor panel = form->Panel_PlayCenter->palette().color(QPalette::Window);
        const auto isPanel = [&panel](const QColor &c) {
            return qAbs(c.red() - panel.red()) < 12 && qAbs(c.blue() - panel.blue()) < 12;
        };
        QColor farCorner;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QImage shown = PlayAreaCapture::capture(form->Panel_PlayCenter);
                         farCorner = shown.size() == area ? shown.pixelColor(area.width() - 3, area.height() - 3) : QColor();
                         return isPanel(farCorner);
                     },
                     30000),
                 qPrintable(QStringLiteral("the play area's far corner shows %1").arg(farCorner.name())));
        TakeScreenshot();
        TakeThumbnail();
        const QImage screenshot = JpegCodec::decode(readAll(appPath("Flash.jpg")));
        const QImage thumbnail = JpegCodec::decode(readAll(appPath("Flash-tumb.jpg")));
        QCOMPARE(screenshot.size(), area);
        QCOMPARE(thumbnail.size(), QSize(200, 150));
        // The play area's own background, not the tabs above it.
        const QColor corner = screenshot.pixelColor(2, 2);
        QVERIFY2(isPanel(corner), qPrintable(corner.name() + " vs " + panel.name()));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void f2StoresTheThumbnailOfTheCurrentGame()
    {
        QImage green(200, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        // A movie of one known colour: what F2 takes is known without the
        // program's own decoding and scaling.
        const QColor movieColour(200, 40, 160);
        create(appPath("Arcade.GAME"), {{1, "first", 3, {}, "a"},
                                        {2, "second", 2, JpegCodec::encode(green, 40).bytes,
                                         SwfMovie::solidColour(movieColour).toSwf()}});
        auto form = showMain();
        QVERIFY(form);
        form->Combo_Database->setCurrentIndex(form->Combo_Database->findText("Arcade"));
        form->C_Fla.setCurrentIndex(1);
        GameCardModel *cards = form->cardModel();
        QTRY_VERIFY((cards->picture(1), cards->pictureReady(1)));
        form->G_TDblClick(); // plays "second"
        QCOMPARE(form->PageControl->currentIndex(), 1);
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
        };
        QTRY_VERIFY_WITH_TIMEOUT(near(PlayAreaCapture::capture(form->Panel_PlayCenter)
                                          .pixelColor(form->Panel_PlayCenter->width() / 2,
                                                      form->Panel_PlayCenter->height() / 2),
                                      movieColour),
                                 60000);
        // The counter was raised in the file since the rows were read.
        Session(appPath("Arcade.GAME")).exec("UPDATE FLASH SET FLA_POINTS=9 WHERE FLA_ID=2");
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);
        const QByteArray file = readAll(appPath("Flash-tumb.jpg"));
        QVERIFY(!file.isEmpty());
        QCOMPARE(Session(appPath("Arcade.GAME")).value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=2").toByteArray(),
                 file);
        QVERIFY(Session(appPath("Arcade.GAME")).value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").isNull());
        // The rows were read anew: the raised count re-sorts the cards.
        QCOMPARE(form->C_Fla.nameAt(0), QStringLiteral("second"));
        QCOMPARE(form->C_Fla.thumbnailAt(0), file);
        QCOMPARE(form->C_Fla.FieldByName("FLA_ID").AsInteger(), 2);
        QCOMPARE(form->C_Fla.ReadBlob("FLA_TUMB"), file);
        // The card shows the new picture, not the green one it showed before.
        // The card shows the movie's colour now, not the green it showed before.
        QTRY_VERIFY((cards->picture(0), cards->pictureReady(0)));
        const QImage shown = cards->picture(0).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), QSize(208, 156)); // a card's picture
        const QColor middle = shown.pixelColor(104, 78);
        QVERIFY2(near(middle, movieColour), qPrintable(middle.name()));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // A real movie played, F2 pressed, the mail's screenshot taken: both
    // pictures are the movie's. Where the screen cannot be read (Wayland) the
    // screenshot draws the window instead, and must show the same.
    void playF2AndScreenshotShowTheMovie()
    {
        const QColor orange(230, 120, 20);
        create(appPath("Arcade.GAME"), {{1, "orange", 3, {}, SwfMovie::solidColour(orange, 24).toSwf()}});
        auto form = showMain();
        QVERIFY(form);
        form->Combo_Database->setCurrentIndex(form->Combo_Database->findText("Arcade"));
        form->G_TDblClick();
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(form->FlashPlayer->isMovieLoaded(), 60000);
        const auto isOrange = [&](const QColor &c) {
            return qAbs(c.red() - orange.red()) < 24 && qAbs(c.green() - orange.green()) < 24
                && qAbs(c.blue() - orange.blue()) < 24;
        };
        // The movie has drawn before the user presses F2.
        QTRY_VERIFY_WITH_TIMEOUT(isOrange(PlayAreaCapture::capture(form->Panel_PlayCenter)
                                              .pixelColor(form->Panel_PlayCenter->width() / 2,
                                                          form->Panel_PlayCenter->height() / 2)),
                                 60000);

        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);
        const QByteArray stored =
            Session(appPath("Arcade.GAME")).value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").toByteArray();
        QVERIFY(!stored.isEmpty());
        const QImage thumbnail = JpegCodec::decode(stored);
        QCOMPARE(thumbnail.size(), QSize(200, 150));

        TakeScreenshot(); // what "Send" attaches
        const QImage screenshot = JpegCodec::decode(readAll(appPath("Flash.jpg")));
        QCOMPARE(screenshot.size(), form->Panel_PlayCenter->size());
        for (const QImage *picture : {&thumbnail, &screenshot}) {
            for (const QPoint &at : {QPoint(picture->width() / 2, picture->height() / 2),
                                     QPoint(picture->width() / 4, picture->height() / 4),
                                     QPoint(picture->width() * 3 / 4, picture->height() * 3 / 4)}) {
                const QColor c = picture->pixelColor(at);
                QVERIFY2(isOrange(c), qPrintable(QStringLiteral("%1 at %2,%3 on %4")
                                                     .arg(c.name()).arg(at.x()).arg(at.y())
                                                     .arg(QGuiApplication::platformName())));
            }
        }
        QVERIFY(m_dialogs.shown.isEmpty());
        qInfo("drawn on %s", qPrintable(QGuiApplication::platformName()));
    }

    // The same under a real Wayland compositor: this program again, as a
    // client of weston.
    void playF2AndScreenshotOnWayland()
    {
        if (QGuiApplication::platformName() == QLatin1String("wayland"))
            QSKIP("this is the run on Wayland itself");
        Weston weston;
        QString why;
        QVERIFY2(weston.start(&why), qPrintable(why));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston.runtimeDir());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socketName());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("playF2AndScreenshotShowTheMovie")});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 300000));
        const QString log = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(log.contains(QStringLiteral("drawn on wayland")), qPrintable(log.right(3000)));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("PASS   : ThumbnailTest::playF2AndScreenshotShowTheMovie()")),
                 qPrintable(log.right(3000)));
    }

    void f2WithoutGames()
    {
        auto form = showMain();
        QVERIFY(form);
        form->PageControl->setCurrentIndex(1);
        // No catalogue: the file is written, nothing is stored, nothing is said.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);
        QVERIFY(QFile::exists(appPath("Flash-tumb.jpg")));
        QVERIFY(m_dialogs.shown.isEmpty());

        // An empty catalogue: the procedure runs for game 0 and changes nothing.
        create(appPath("Empty.GAME"));
        QFile::remove(appPath("Flash-tumb.jpg"));
        auto second = std::make_unique<TForm_Main>(m_appDir->path() + QLatin1Char('/'), m_dialogs);
        form.reset();
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second.get()));
        second->Combo_Database->setCurrentIndex(second->Combo_Database->findText("Empty"));
        second->PageControl->setCurrentIndex(1);
        second->Button_ScreenShotClick();
        QVERIFY(QFile::exists(appPath("Flash-tumb.jpg")));
        QVERIFY(second->C_Fla.Active());
        QVERIFY(second->C_Fla.IsEmpty());
    }

    void aScreenshotThatCannotBeWrittenIsReported()
    {
        auto form = showMain();
        QVERIFY(form);
        QVERIFY(QDir(m_appDir->path()).mkdir("Flash.jpg"));
        TakeScreenshot();
        QCOMPARE(m_dialogs.texts().size(), 1);
        QVERIFY2(m_dialogs.texts().at(0).startsWith("Could not save " + appPath("Flash.jpg") + ": "),
                 qPrintable(m_dialogs.texts().at(0)));
    }

    // The program's directory on a disk that is full: no working file is
    // replaced by a piece of a new one, the user is told which file could
    // not be saved and why, and nothing is done with it.
    void aFullDiskReplacesNoWorkingFile_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("file");
        QTest::newRow("F2") << "F2" << "Flash-tumb.jpg";
        QTest::newRow("play") << "play" << "Flash.swf";
        QTest::newRow("mail") << "mail" << "Flash.jpg";
    }
    void aFullDiskReplacesNoWorkingFile()
    {
        QFETCH(QString, action);
        QFETCH(QString, file);
        SmallDisk disk(8192, m_appDir->path());
        if (!disk.isMounted())
            JUMBLETOP_SKIP_MISSING(QStringLiteral("a small file system of the test's own: ") + disk.errorString());
        QImage green(200, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QByteArray picture = JpegCodec::encode(green, 40).bytes;
        create(appPath("Arcade.GAME"), {{1, "only", 3, picture, SwfMovie::solidColour(Qt::red, 2).toSwf()}});
        {
            auto form = showMain();
            QVERIFY(form);
            form->Combo_Database->setCurrentIndex(form->Combo_Database->findText("Arcade"));
            QVERIFY(form->C_Fla.Active());
            if (action == "mail") {
                form->G_TDblClick();
                QVERIFY(form->FlashPlayer);
                form->Mail.SenderName = "Ann";
                form->Mail.SenderMail = "ann@example.com";
                form->Combo_Mail->setCurrentText("friend@example.com");
            }
            form->PageControl->setCurrentIndex(1);
            QTest::qWait(200);
            for (const QString &name : QStringList{"Flash-tumb.jpg", "Flash.jpg", "Flash.swf"})
                QVERIFY(writeFile(appPath(name), "old " + name.toUtf8()));
            QVERIFY(disk.fill(0));

            if (action == "F2")
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F2);
            else if (action == "play")
                form->G_TDblClick();
            else
                form->Button_SendClick();

            const QString told = QStringLiteral("Could not save %1: the disk is full").arg(appPath(file));
            if (action == "F2") {
                QCOMPARE(form->statusText(1), told);
                QVERIFY(m_dialogs.shown.isEmpty());
            } else {
                QCOMPARE(m_dialogs.texts(), QStringList{told});
            }
            if (action == "play")
                QVERIFY(!form->FlashPlayer);
            if (action == "mail") {
                QVERIFY(!form->Relay);
                QVERIFY(!form->MailInProgress);
            }
            QCOMPARE(readAll(appPath(file)), "old " + file.toUtf8());
            QCOMPARE(form->C_Fla.thumbnailAt(0), picture);
        }
        QCOMPARE(Session(appPath("Arcade.GAME")).value("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=1").toByteArray(),
                 picture);
    }
};

JUMBLETOP_APP_TEST_MAIN(ThumbnailTest)
#include "ThumbnailTest.moc"
