#include "AppTestMain.h"
#include "CatalogueFixture.h"
#include "FileBytes.h"
#include "GameCardModel.h"
#include "JpegCodec.h"
#include "MainWindowTestBase.h"
#include "ScriptedDialogs.h"
#include "SmallDisk.h"
#include "SwfMovie.h"
#include "Unit_Main.h"
#include "Unit_Utils.h"

#include <QComboBox>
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
            QTest::qWait(100);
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
        QTest::qWait(200);
        TakeScreenshot();
        TakeThumbnail();
        const QImage screenshot = JpegCodec::decode(readAll(appPath("Flash.jpg")));
        const QImage thumbnail = JpegCodec::decode(readAll(appPath("Flash-tumb.jpg")));
        QCOMPARE(screenshot.size(), area);
        QCOMPARE(thumbnail.size(), QSize(200, 150));
        // The play area's own background, not the tabs above it.
        const QColor panel = form->Panel_PlayCenter->palette().color(QPalette::Window);
        const QColor corner = screenshot.pixelColor(2, 2);
        QVERIFY2(qAbs(corner.red() - panel.red()) < 12 && qAbs(corner.blue() - panel.blue()) < 12,
                 qPrintable(corner.name() + " vs " + panel.name()));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void f2StoresTheThumbnailOfTheCurrentGame()
    {
        QImage green(200, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        create(appPath("Arcade.GAME"),
               {{1, "first", 3, {}, "a"}, {2, "second", 2, JpegCodec::encode(green, 40).bytes, "b"}});
        auto form = showMain();
        QVERIFY(form);
        form->Combo_Database->setCurrentIndex(form->Combo_Database->findText("Arcade"));
        form->C_Fla.setCurrentIndex(1);
        GameCardModel *cards = form->cardModel();
        QTRY_VERIFY((cards->picture(1), cards->pictureReady(1)));
        // The counter was raised in the file since the rows were read.
        Session(appPath("Arcade.GAME")).exec("UPDATE FLASH SET FLA_POINTS=9 WHERE FLA_ID=2");
        form->PageControl->setCurrentIndex(1);
        QTest::qWait(200);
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
        QTRY_VERIFY((cards->picture(0), cards->pictureReady(0)));
        const QImage expected = JpegCodec::decodeScaled(file, GameCardModel::kPictureSize)
                                    .scaled(GameCardModel::kPictureSize, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(cards->picture(0).toImage().convertToFormat(QImage::Format_RGB32), expected);
        QVERIFY(m_dialogs.shown.isEmpty());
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
            QSKIP(qPrintable(disk.errorString()));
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
