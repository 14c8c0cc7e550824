/*
 * Checks on a real X screen that the play-area capture takes exactly the widget's on-screen
 * rectangle. It also checks that the JPEG screenshot and the 200x150 thumbnail decode to the
 * expected picture, and that the files are written, or left alone, as each case expects. Each
 * screen case builds a Host window around a TestPattern widget, shows it, and waits with
 * screenShows until the screen matches the pattern before capturing, because the X server draws
 * after the program paints. Raw captures are compared pixel by pixel. Decoded JPEGs are compared
 * by sampling quadrant centres within a tolerance. Quantisation tables are read with the
 * libjpeg-free parser of JpegMarkers.h.
 */
#include "JpegCodec.h"
#include "JpegMarkers.h"
#include "PlayAreaCapture.h"
#include "ScreenReader.h"
#include "TestPattern.h"
#include "TestEnvironment.h"

#include <QBoxLayout>
#include <QFile>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Surround colours every strip around the play area, and Cover colours the window laid over it.
// Neither colour is among TestPattern's colours, so any capture that strays onto them fails the
// pixel comparison.
const QColor Surround(255, 140, 0);
const QColor Cover(0, 255, 255);

// A window laid out like the player page: a tab bar and a strip above the
// play area, a strip to its left and one below, so that the play area sits
// well away from the window's corner.
struct Host
{
    // Every widget below is created with window as its parent, so Qt deletes them together with
    // it; tabs and playArea only point into that tree.
    QWidget window;
    QTabBar *tabs = nullptr;
    TestPattern::Widget *playArea = nullptr;

    // Stacks, from top to bottom: the tab bar, a 13-pixel strip, a row holding a 7-pixel strip and
    // the play area, and a 21-pixel strip. TestPattern::Widget fixes its own size, so the layout
    // cannot stretch the play area away from playSize.
    explicit Host(const QSize &playSize)
    {
        auto *column = new QVBoxLayout(&window);
        tabs = new QTabBar(&window);
        tabs->addTab(QStringLiteral("Select a game"));
        tabs->addTab(QStringLiteral("Play the game"));
        tabs->addTab(QStringLiteral("Web page"));
        column->addWidget(tabs);
        auto *above = new TestPattern::Solid(Surround, &window);
        above->setFixedHeight(13);
        column->addWidget(above);

        auto *row = new QHBoxLayout;
        auto *left = new TestPattern::Solid(Surround, &window);
        left->setFixedWidth(7);
        row->addWidget(left);
        playArea = new TestPattern::Widget(playSize, &window);
        row->addWidget(playArea);
        column->addLayout(row);

        auto *below = new TestPattern::Solid(Surround, &window);
        below->setFixedHeight(21);
        column->addWidget(below);

        // Moves the window off the screen origin, so the play area's global position differs both
        // from (0,0) and from its position inside the window, and a mapping mistake lands on other
        // pixels.
        window.move(37, 53);
    }

    // Returns whether the window was exposed within QTest's default wait; every case verifies this
    // before it reads the screen.
    bool show()
    {
        window.show();
        window.raise();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// Waits until the screen shows what is expected there; the X server draws a
// little after the program has painted.
bool screenShows(const QRect &globalRect, const QImage &expected)
{
    // Polls until the screen rectangle equals the expected image or qWaitFor's default timeout
    // passes. The callers ignore the result, so after a timeout it is the comparison that follows
    // which reports the difference.
    return QTest::qWaitFor([&] {
        return TestPattern::firstDifference(ScreenReader::readScreen(globalRect), expected)
            == QPoint(-1, -1);
    });
}

QString describeDifference(const QImage &got, const QImage &expected)
{
    // Turns the first differing pixel into a message giving both colours as #rrggbb names, for
    // QVERIFY2.
    const QPoint at = TestPattern::firstDifference(got, expected);
    if (at == QPoint(-1, -1))
        return QStringLiteral("no difference");
    return QStringLiteral("first difference at (%1,%2): got %3, expected %4")
        .arg(at.x()).arg(at.y())
        .arg(got.pixelColor(at).name(), expected.pixelColor(at).name());
}

// Each of red, green and blue may differ by at most tolerance; alpha is not compared. For example,
// (220,30,30) against (228,25,36) passes at a tolerance of 10 but fails at 5.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

void compareQuadrants(const QImage &decoded, int tolerance)
{
    const int w = decoded.width(), h = decoded.height();
    // Samples each quadrant at quarter and three-quarter width and height, far from the frame and
    // the midlines, where JPEG blurs colours together. For 506x367 the four points are (126,91),
    // (379,91), (126,275) and (379,275).
    const struct { QPoint at; QColor colour; } samples[] = {
        {{w / 4, h / 4}, TestPattern::TopLeft},
        {{3 * w / 4, h / 4}, TestPattern::TopRight},
        {{w / 4, 3 * h / 4}, TestPattern::BottomLeft},
        {{3 * w / 4, 3 * h / 4}, TestPattern::BottomRight},
    };
    for (const auto &s : samples)
        QVERIFY2(near(decoded.pixelColor(s.at), s.colour, tolerance),
                 qPrintable(QStringLiteral("at (%1,%2): got %3, expected %4")
                                .arg(s.at.x()).arg(s.at.y())
                                .arg(decoded.pixelColor(s.at).name(), s.colour.name())));
}

// Returns the first entry of quantisation table 0, read from the bytes as written rather than
// through a decoder, so it reflects the encoder's quality setting. Returns -1 when there is no
// table 0, which includes bytes that are not a JPEG at all.
int lumaDcQuantiser(const QByteArray &jpeg)
{
    const auto tables = quantTables(parseJpeg(jpeg));
    return tables[0].isEmpty() ? -1 : tables[0][0];
}

} // namespace

// Each private slot is one QtTest case, run in declaration order; a _data slot supplies the rows
// for the case of the same name.
class PlayAreaCaptureTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void captureIsThePlayAreasOwnRectangle_data();
    void captureIsThePlayAreasOwnRectangle();
    void screenshotAndThumbnail_data();
    void screenshotAndThumbnail();
    void coveringWindowIsInThePicture();
    void thumbnailIsAPlainStretchToTheFrame();
    void writesTheFiles();
    void failedCaptureLeavesTheFileAlone();

private:
    void addSizes();
};

// Runs once before any case: a screen must exist, and on any platform other than xcb every case is
// skipped.
void PlayAreaCaptureTest::initTestCase()
{
    QVERIFY(QGuiApplication::primaryScreen());
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        JUMBLETOP_SKIP_MISSING(QStringLiteral("these cases read a real X screen"));
}

// Rows shared by the two screen cases. The 640x300 row has an aspect that differs from the
// thumbnail's 200x150 frame, so the thumbnail is stretched unevenly.
void PlayAreaCaptureTest::addSizes()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("506x367") << QSize(506, 367);
    QTest::newRow("640x300, not 4:3") << QSize(640, 300);
}

void PlayAreaCaptureTest::captureIsThePlayAreasOwnRectangle_data()
{
    addSizes();
}

void PlayAreaCaptureTest::captureIsThePlayAreasOwnRectangle()
{
    QFETCH(QSize, size);
    Host host(size);
    QVERIFY(host.show());

    // The play area lies below the tab bar, nowhere near the window's corner.
    const QPoint inWindow = host.playArea->mapTo(&host.window, QPoint(0, 0));
    // The play area's top is at least the tab bar's height below the window's top, and its left
    // edge is past the 7-pixel strip.
    QVERIFY(inWindow.y() >= host.tabs->height());
    QVERIFY(inWindow.x() > 7);

    // screenRect must give the widget's own size, and a top-left equal to the one mapToGlobal
    // computes independently.
    const QRect rect = ScreenReader::screenRect(host.playArea);
    QCOMPARE(rect.size(), size);
    QCOMPARE(rect.topLeft(), host.window.mapToGlobal(inWindow));

    const QImage expected = TestPattern::image(size);
    screenShows(rect, expected);

    const QImage captured = PlayAreaCapture::capture(host.playArea);
    QCOMPARE(captured.size(), size);
    // Every pixel, frame included: a shift of one row or column would bring
    // in the tab bar or the strips around the play area.
    QVERIFY2(TestPattern::firstDifference(captured, expected) == QPoint(-1, -1),
             qPrintable(describeDifference(captured, expected)));
}

void PlayAreaCaptureTest::screenshotAndThumbnail_data()
{
    addSizes();
}

void PlayAreaCaptureTest::screenshotAndThumbnail()
{
    QFETCH(QSize, size);
    Host host(size);
    QVERIFY(host.show());
    screenShows(ScreenReader::screenRect(host.playArea), TestPattern::image(size));

    const EncodedJpeg screenshot = PlayAreaCapture::screenshotJpeg(host.playArea);
    QVERIFY2(screenshot.ok(), qPrintable(screenshot.error));
    QCOMPARE(lumaDcQuantiser(screenshot.bytes), 3); // quality 90
    const QImage full = JpegCodec::decode(screenshot.bytes);
    QCOMPARE(full.size(), size);
    // A flat colour far from any edge survives JPEG within 10 per channel in the full-size
    // screenshot; the smaller, lower-quality thumbnail is allowed 30.
    compareQuadrants(full, 10);
    // A QVERIFY2 inside compareQuadrants returns only from that helper, so the case checks for a
    // failure itself before going on to the thumbnail.
    if (QTest::currentTestFailed())
        return;

    const EncodedJpeg thumbnail = PlayAreaCapture::thumbnailJpeg(host.playArea);
    QVERIFY2(thumbnail.ok(), qPrintable(thumbnail.error));
    QCOMPARE(lumaDcQuantiser(thumbnail.bytes), 20); // quality 40
    const QImage small = JpegCodec::decode(thumbnail.bytes);
    // The thumbnail is always 200x150, for both row sizes.
    QCOMPARE(small.size(), QSize(200, 150));
    compareQuadrants(small, 30);
}

// A frameless cyan top-level window, separate from the host, covers part of the play area; the
// capture must read what the screen shows.
void PlayAreaCaptureTest::coveringWindowIsInThePicture()
{
    const QSize size(506, 367);
    Host host(size);
    QVERIFY(host.show());

    // Another program's window over the right part of the play area.
    const QRect playRect = ScreenReader::screenRect(host.playArea);
    // The cover starts 300 pixels right and 100 down inside the play area and is 400 wide, running
    // past the 506-pixel width. Only columns 300 to 505 and rows 100 to 249 of the play area are
    // covered.
    const QRect coverRect(playRect.left() + 300, playRect.top() + 100, 400, 150);
    TestPattern::Solid cover(Cover);
    // X11BypassWindowManagerHint keeps the window manager from placing or decorating the window,
    // so it lands exactly at coverRect.
    cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setGeometry(coverRect);
    cover.show();
    cover.raise();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));

    QImage expected = TestPattern::image(size);
    {
        QPainter p(&expected);
        // Paints the cover in play-area coordinates; QPainter clips the part that lies past the
        // image's right edge.
        p.fillRect(coverRect.translated(-playRect.topLeft()), Cover);
    }
    screenShows(playRect, expected);

    const QImage captured = PlayAreaCapture::capture(host.playArea);
    QCOMPARE(captured.size(), size);
    QVERIFY2(TestPattern::firstDifference(captured, expected) == QPoint(-1, -1),
             qPrintable(describeDifference(captured, expected)));

    // Drawing the widget would have missed the covering window.
    QCOMPARE(host.playArea->grab().toImage().pixelColor(400, 200), TestPattern::BottomRight);
    QCOMPARE(captured.pixelColor(400, 200), Cover);
}

// Calls thumbnailImage directly on images, with no window or screen involved.
void PlayAreaCaptureTest::thumbnailIsAPlainStretchToTheFrame()
{
    // One-pixel stripes: any smoothing would make greys.
    QImage stripes(640, 300, QImage::Format_RGB32);
    // (x + y) % 2 alternates along both rows and columns, so each pixel's four neighbours are the
    // other colour.
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage thumb = PlayAreaCapture::thumbnailImage(stripes);
    QCOMPARE(thumb.size(), QSize(200, 150));
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x) {
            // Masks off alpha so that only the RGB bytes are compared.
            const QRgb c = thumb.pixel(x, y) & 0xFFFFFF;
            QVERIFY2(c == 0 || c == 0xFFFFFF,
                     qPrintable(QStringLiteral("blended pixel at (%1,%2)").arg(x).arg(y)));
        }

    // A 640x300 picture fills the whole 200x150 frame: its middle lands on
    // the thumbnail's middle, so the picture is squeezed, not letterboxed.
    const QImage pattern = TestPattern::image(QSize(640, 300));
    const QImage squeezed = PlayAreaCapture::thumbnailImage(pattern);
    QCOMPARE(squeezed.size(), QSize(200, 150));
    // The stretch maps 640 to 200 and 300 to 150, so the source midlines at 320 and 150 map to 100
    // and 75. The pixels on either side of those lines must each fall in a different quadrant.
    QCOMPARE(squeezed.pixelColor(99, 74), TestPattern::TopLeft);
    QCOMPARE(squeezed.pixelColor(100, 74), TestPattern::TopRight);
    QCOMPARE(squeezed.pixelColor(99, 75), TestPattern::BottomLeft);
    QCOMPARE(squeezed.pixelColor(100, 75), TestPattern::BottomRight);
    // The bottom-right pixel shows the pattern's frame colour only if the picture reaches the
    // frame's corner, which bars above or below it would not.
    QCOMPARE(squeezed.pixelColor(199, 149), TestPattern::Frame);
}

// The files are checked by decoding them with JpegCodec and comparing the picture sizes.
void PlayAreaCaptureTest::writesTheFiles()
{
    const QSize size(506, 367);
    Host host(size);
    QVERIFY(host.show());
    screenShows(ScreenReader::screenRect(host.playArea), TestPattern::image(size));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shot = dir.filePath(QStringLiteral("Flash.jpg"));
    const QString thumb = dir.filePath(QStringLiteral("Flash-tumb.jpg"));

    QString error;
    QVERIFY2(PlayAreaCapture::writeScreenshot(host.playArea, shot, &error), qPrintable(error));
    QVERIFY2(PlayAreaCapture::writeThumbnail(host.playArea, thumb, &error), qPrintable(error));

    QFile shotFile(shot), thumbFile(thumb);
    QVERIFY(shotFile.open(QIODevice::ReadOnly));
    QVERIFY(thumbFile.open(QIODevice::ReadOnly));
    QCOMPARE(JpegCodec::decode(shotFile.readAll()).size(), size);
    QCOMPARE(JpegCodec::decode(thumbFile.readAll()).size(), QSize(200, 150));

    // A directory that does not exist: a failure with a reason, no file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/Flash.jpg"));
    // The error is cleared first, so the non-empty check below proves that this failing call set
    // it.
    error.clear();
    QVERIFY(!PlayAreaCapture::writeScreenshot(host.playArea, nowhere, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(nowhere));
}

// A file of known content sits at the target path; both failing writes must leave it, and the
// directory, unchanged.
void PlayAreaCaptureTest::failedCaptureLeavesTheFileAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Flash-tumb.jpg"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous thumbnail");
    }

    // A play area of no size gives no picture: nothing may be written.
    QWidget empty;
    // The widget is never shown and has zero size.
    empty.resize(0, 0);
    QString error;
    QVERIFY(!PlayAreaCapture::writeThumbnail(&empty, path, &error));
    QVERIFY(!error.isEmpty());
    // A null widget must fail as well; its error text is not checked.
    QVERIFY(!PlayAreaCapture::writeScreenshot(nullptr, path, &error));

    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous thumbnail"));
    // Exactly one file remains, so no temporary or partial file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Flash-tumb.jpg")});
}

// The .moc include supplies the meta-object code for the Q_OBJECT class defined in this .cpp.
JUMBLETOP_TEST_MAIN(PlayAreaCaptureTest)
#include "PlayAreaCaptureTest.moc"
