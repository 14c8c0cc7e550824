/*
 * Checks PlayAreaCapture::capture on a platform where ScreenReader::readScreen returns a null
 * image. The picture must equal the pattern with a sibling widget of the same window painted over
 * it, and the thumbnail must still decode to 200x150. On a platform that can read the screen, the
 * case skips itself once the window is shown.
 */
#include "PlayAreaCapture.h"
#include "ScreenReader.h"
#include "TestPattern.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

// Runs on a platform that cannot read the screen: the picture must then come
// from drawing the window, still over exactly the play area's rectangle.
class PlayAreaFallbackTest final : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheWindowWhenTheScreenCannotBeRead_data();
    void drawsTheWindowWhenTheScreenCannotBeRead();
};

void PlayAreaFallbackTest::drawsTheWindowWhenTheScreenCannotBeRead_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("506x367") << QSize(506, 367);
    QTest::newRow("640x300") << QSize(640, 300);
}

void PlayAreaFallbackTest::drawsTheWindowWhenTheScreenCannotBeRead()
{
    QFETCH(QSize, size);

    QWidget window;
    auto *above = new TestPattern::Solid(QColor(255, 140, 0), &window);
    above->setGeometry(0, 0, size.width() + 40, 45);
    auto *playArea = new TestPattern::Widget(size, &window);
    // Places the play area at (15,51), below the 45-pixel orange strip, so a picture taken from
    // the window's corner would include orange.
    playArea->move(4 + 11, 45 + 6);
    // A widget of the same window lying over the play area's top-left.
    auto *overlay = new TestPattern::Solid(QColor(0, 255, 255), &window);
    // The overlay sits at (10,10) in play-area coordinates and is 30x20; raise() makes it draw
    // over the play area.
    overlay->setGeometry(playArea->x() + 10, playArea->y() + 10, 30, 20);
    overlay->raise();
    window.resize(size.width() + 40, size.height() + 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A non-null read means the screen can be read there, so this path would not be exercised.
    if (!ScreenReader::readScreen(ScreenReader::screenRect(playArea)).isNull())
        JUMBLETOP_SKIP_MISSING(QStringLiteral("this platform reads the screen"));

    QImage expected = TestPattern::image(size);
    {
        QPainter p(&expected);
        // The same 30x20 cyan box, drawn in play-area coordinates.
        p.fillRect(10, 10, 30, 20, QColor(0, 255, 255));
    }
    const QImage captured = PlayAreaCapture::capture(playArea);
    QCOMPARE(captured.size(), size);
    const QPoint diff = TestPattern::firstDifference(captured, expected);
    QVERIFY2(diff == QPoint(-1, -1),
             qPrintable(QStringLiteral("first difference at (%1,%2)").arg(diff.x()).arg(diff.y())));

    const EncodedJpeg thumbnail = PlayAreaCapture::thumbnailJpeg(playArea);
    QVERIFY2(thumbnail.ok(), qPrintable(thumbnail.error));
    QCOMPARE(JpegCodec::decode(thumbnail.bytes).size(), QSize(200, 150));
}

JUMBLETOP_TEST_MAIN(PlayAreaFallbackTest)
#include "PlayAreaFallbackTest.moc"
