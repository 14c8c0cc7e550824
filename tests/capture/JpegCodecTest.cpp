/*
 * Tests JpegCodec's encode, decode and decodeScaled against synthetic pictures and files written
 * by Qt's own JPEG writer. Each private slot ending in _data fills a table of rows, and the slot
 * of the same name without the suffix runs once per row, reading its values with QFETCH. Encoded
 * bytes are checked three ways: by decoding them again and sampling colours, by reading them back
 * with Qt, and by walking their marker segments with parseJpeg and quantTables. The failure cases
 * check that every error is reported through the returned value or the error string.
 */
#include "JpegCodec.h"
#include "JpegMarkers.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const QColor TopLeft(220, 30, 30);
const QColor TopRight(30, 200, 40);
const QColor BottomLeft(30, 40, 210);
const QColor BottomRight(240, 230, 40);

// Four flat quadrants: JPEG keeps flat areas close to their colour, so the
// centre of each quadrant can be checked after a lossy round trip.
QImage quadrants(const QSize &size)
{
    // Integer halving gives odd sizes a larger right or bottom part: a width of 67 makes halfW 33,
    // so the right quadrants are 34 pixels wide.
    QImage image(size, QImage::Format_RGB32);
    const int halfW = size.width() / 2;
    const int halfH = size.height() / 2;
    QPainter p(&image);
    p.fillRect(0, 0, halfW, halfH, TopLeft);
    p.fillRect(halfW, 0, size.width() - halfW, halfH, TopRight);
    p.fillRect(0, halfH, halfW, size.height() - halfH, BottomLeft);
    p.fillRect(halfW, halfH, size.width() - halfW, size.height() - halfH, BottomRight);
    return image;
}

// Fine detail everywhere, so that the quantisation decides the file's size.
QImage detailed(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed makes every run encode the same picture, and the random blue channel leaves
    // little that compresses away.
    QRandomGenerator random(1234);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, int(random.bounded(256))));
    return image;
}

// Compares each of red, green and blue separately against the same tolerance; alpha is ignored.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

void compareQuadrants(const QImage &decoded, int tolerance)
{
    const int w = decoded.width();
    const int h = decoded.height();
    // The quarter points are the centres of the quadrants, as far as possible from the edges where
    // JPEG blurs the colours together. For a width of 67 they fall at x 16 and 50.
    const struct { QPoint at; QColor colour; } samples[] = {
        {{w / 4, h / 4}, TopLeft},
        {{3 * w / 4, h / 4}, TopRight},
        {{w / 4, 3 * h / 4}, BottomLeft},
        {{3 * w / 4, 3 * h / 4}, BottomRight},
    };
    for (const auto &s : samples) {
        const QColor got = decoded.pixelColor(s.at);
        // QVERIFY2 returns only from this helper, not from the test that called it, so callers
        // must check QTest::currentTestFailed themselves.
        QVERIFY2(near(got, s.colour, tolerance),
                 qPrintable(QStringLiteral("at (%1,%2): got %3, expected %4")
                                .arg(s.at.x()).arg(s.at.y())
                                .arg(got.name(), s.colour.name())));
    }
}

// Returns an empty array when Qt has no JPEG writer or writing fails, and
// decodesOtherEncodersFiles treats that as a reason to skip.
QByteArray qtJpeg(const QImage &image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test function, calling a slot's _data function first to
// build its rows.
class JpegCodecTest final : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void fileIsBaselineJfifColour_data();
    void fileIsBaselineJfifColour();
    void lowerQualityQuantisesMoreCoarsely();
    void encodeRejectsBadInput_data();
    void encodeRejectsBadInput();
    void decodeRejectsUnreadableBytes_data();
    void decodeRejectsUnreadableBytes();
    void decodesOtherEncodersFiles_data();
    void decodesOtherEncodersFiles();
    void decodeScaledCoversRequestedSize_data();
    void decodeScaledCoversRequestedSize();
};

void JpegCodecTest::roundTrip_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("tolerance");

    QTest::newRow("screenshot 506x367") << QSize(506, 367) << 90 << 8;
    QTest::newRow("screenshot 640x300") << QSize(640, 300) << 90 << 8;
    // The lower quality gets a wider tolerance because coarser quantisation moves flat colours
    // further.
    QTest::newRow("thumbnail 200x150") << QSize(200, 150) << 40 << 24;
    QTest::newRow("odd size 67x65") << QSize(67, 65) << 90 << 12;
}

void JpegCodecTest::roundTrip()
{
    QFETCH(QSize, size);
    QFETCH(int, quality);
    QFETCH(int, tolerance);

    const EncodedJpeg jpeg = JpegCodec::encode(quadrants(size), quality);
    QVERIFY2(jpeg.ok(), qPrintable(jpeg.error));
    QVERIFY(!jpeg.bytes.isEmpty());

    QString error;
    const QImage decoded = JpegCodec::decode(jpeg.bytes, &error);
    QVERIFY2(!decoded.isNull(), qPrintable(error));
    // A successful decode must also leave the error string empty, not just return an image.
    QVERIFY(error.isEmpty());
    QCOMPARE(decoded.size(), size);
    compareQuadrants(decoded, tolerance);
    // Stops here because the failed QVERIFY2 inside compareQuadrants did not end this function.
    if (QTest::currentTestFailed())
        return;

    // A second, independent reader sees the same picture.
    const QImage byQt = QImage::fromData(jpeg.bytes, "JPEG");
    QCOMPARE(byQt.size(), size);
    compareQuadrants(byQt, tolerance);
}

void JpegCodecTest::fileIsBaselineJfifColour_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("quality");

    QTest::newRow("colour q90") << quadrants(QSize(506, 367)) << 90;
    QTest::newRow("colour q40") << quadrants(QSize(200, 150)) << 40;
    // Grey pixels and an alpha channel still make a 3-component RGB file.
    QImage grey(64, 48, QImage::Format_Grayscale8);
    grey.fill(128);
    QTest::newRow("greyscale source") << grey << 90;
    QImage translucent(64, 48, QImage::Format_ARGB32);
    translucent.fill(qRgba(10, 200, 30, 90));
    QTest::newRow("alpha source") << translucent << 40;
}

void JpegCodecTest::fileIsBaselineJfifColour()
{
    QFETCH(QImage, image);
    QFETCH(int, quality);

    const EncodedJpeg jpeg = JpegCodec::encode(image, quality);
    QVERIFY2(jpeg.ok(), qPrintable(jpeg.error));

    // The segment list starts after the start marker, so its first entry must be the APP0 segment.
    const JpegStructure file = parseJpeg(jpeg.bytes);
    QVERIFY(file.valid);
    QVERIFY(file.endsWithEoi);

    // JFIF: an APP0 segment named "JFIF" right after the start marker.
    QVERIFY(!file.segments.isEmpty());
    // 0xE0 is the APP0 marker; the identifier is five bytes including its terminating zero.
    QCOMPARE(file.segments.first().marker, quint8(0xE0));
    QVERIFY(file.segments.first().payload.startsWith(QByteArray("JFIF\0", 5)));

    // Baseline: one SOF0 frame and no other kind of frame (progressive,
    // extended, lossless, arithmetic).
    const QList<quint8> markers = file.markers();
    QCOMPARE(markers.count(quint8(0xC0)), 1);
    for (quint8 m : markers) {
        // Markers C0 to CF are frame types, apart from C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic conditioning), which are not frames.
        const bool otherFrame = m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        QVERIFY2(!otherFrame, qPrintable(QStringLiteral("frame marker FF%1").arg(m, 2, 16)));
    }

    // SOF0: 8-bit samples, the picture's size, three colour components.
    const QByteArray sof = file.first(0xC0)->payload;
    QVERIFY(sof.size() >= 6);
    QCOMPARE(int(quint8(sof.at(0))), 8);
    QCOMPARE((quint8(sof.at(1)) << 8) | quint8(sof.at(2)), image.height());
    QCOMPARE((quint8(sof.at(3)) << 8) | quint8(sof.at(4)), image.width());
    QCOMPARE(int(quint8(sof.at(5))), 3);

    bool eightBit = false;
    // The bool this overload sets must come back true, since a baseline file may only carry 8-bit
    // quantisation tables.
    quantTables(file, &eightBit);
    QVERIFY(eightBit);
}

void JpegCodecTest::lowerQualityQuantisesMoreCoarsely()
{
    const QImage picture = detailed(QSize(320, 240));
    const EncodedJpeg fine = JpegCodec::encode(picture, JpegCodec::ScreenshotQuality);
    const EncodedJpeg coarse = JpegCodec::encode(picture, JpegCodec::ThumbnailQuality);
    QVERIFY2(fine.ok(), qPrintable(fine.error));
    QVERIFY2(coarse.ok(), qPrintable(coarse.error));

    const auto fineTables = quantTables(parseJpeg(fine.bytes));
    const auto coarseTables = quantTables(parseJpeg(coarse.bytes));

    // On libjpeg's scale the luminance DC quantiser (base 16) becomes 3 at
    // quality 90 and 20 at quality 40.
    QCOMPARE(fineTables[0].size(), 64);
    QCOMPARE(coarseTables[0].size(), 64);
    // libjpeg scales quality 90 to 200 - 2 * 90 = 20 percent, so (16 * 20 + 50) / 100 = 3; quality
    // 40 scales to 5000 / 40 = 125 percent, so (16 * 125 + 50) / 100 = 20.
    QCOMPARE(fineTables[0][0], 3);
    QCOMPARE(coarseTables[0][0], 20);

    // Checks tables 0 and 1: every coarse entry must be at least the fine one, and the sums must
    // differ strictly.
    for (int table : {0, 1}) {
        QCOMPARE(fineTables[table].size(), 64);
        QCOMPARE(coarseTables[table].size(), 64);
        int fineSum = 0, coarseSum = 0;
        for (int k = 0; k < 64; ++k) {
            QVERIFY(coarseTables[table][k] >= fineTables[table][k]);
            fineSum += fineTables[table][k];
            coarseSum += coarseTables[table][k];
        }
        QVERIFY(coarseSum > fineSum);
    }

    // With noise everywhere, the coarser tables must also give a smaller file.
    QVERIFY2(coarse.bytes.size() < fine.bytes.size(),
             qPrintable(QStringLiteral("q40 %1 bytes, q90 %2 bytes")
                            .arg(coarse.bytes.size()).arg(fine.bytes.size())));
}

void JpegCodecTest::encodeRejectsBadInput_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("quality");

    QTest::newRow("null image") << QImage() << 90;
    // Qualities 0 and 101 sit just outside the range 1 to 100 that the other tests use.
    QTest::newRow("quality 0") << quadrants(QSize(16, 16)) << 0;
    QTest::newRow("quality 101") << quadrants(QSize(16, 16)) << 101;
    // Beyond JPEG's largest side: libjpeg's own error, which must not exit().
    QImage tooWide(70000, 1, QImage::Format_RGB32);
    tooWide.fill(Qt::white);
    QTest::newRow("wider than JPEG allows") << tooWide << 90;
}

void JpegCodecTest::encodeRejectsBadInput()
{
    QFETCH(QImage, image);
    QFETCH(int, quality);

    const EncodedJpeg jpeg = JpegCodec::encode(image, quality);
    // Failure must show through both ok() and the bool conversion, carry a message, and leave no
    // partial bytes.
    QVERIFY(!jpeg.ok());
    QVERIFY(!jpeg);
    QVERIFY(!jpeg.error.isEmpty());
    QVERIFY(jpeg.bytes.isEmpty());
}

void JpegCodecTest::decodeRejectsUnreadableBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = JpegCodec::encode(quadrants(QSize(120, 90)), 90).bytes;
    // A failed check here returns from this data function before it adds any rows.
    QVERIFY(!good.isEmpty());
    const JpegStructure file = parseJpeg(good);
    QVERIFY(file.valid);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("this is not a picture at all");
    QTest::newRow("start marker only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("cut inside the headers") << good.left(60);
    QTest::newRow("cut inside the scan") << good.left(good.size() / 2);
    // Removing the last two bytes drops only the end-of-image marker.
    QTest::newRow("cut before the end marker") << good.left(good.size() - 2);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    quadrants(QSize(20, 20)).save(&buffer, "PNG");
    QTest::newRow("a PNG file") << png;

    // A frame header that claims a picture of width 0.
    QByteArray zeroWidth = good;
    // sof points at the FF byte, so sof+2 and sof+3 hold the length, sof+4 the precision, sof+5
    // and sof+6 the height, sof+7 and sof+8 the width, and sof+9 the component count.
    const qsizetype sof = zeroWidth.indexOf(QByteArray("\xFF\xC0", 2));
    QVERIFY(sof > 0);
    zeroWidth[sof + 7] = 0;
    zeroWidth[sof + 8] = 0;
    QTest::newRow("frame of width 0") << zeroWidth;

    // A frame header that names 9 components where 3 follow.
    QByteArray badComponents = good;
    badComponents[sof + 9] = 9;
    QTest::newRow("frame with a wrong component count") << badComponents;
}

void JpegCodecTest::decodeRejectsUnreadableBytes()
{
    QFETCH(QByteArray, bytes);

    // Seeding the string proves that decode writes its own message on failure rather than leaving
    // the old text.
    QString error = QStringLiteral("unchanged");
    const QImage image = JpegCodec::decode(bytes, &error);
    QVERIFY(image.isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY(error != QLatin1String("unchanged"));

    // The scaled path shares the reader but not the set-up; it must fail too.
    QString scaledError;
    // A small target size makes the scaled path reduce the picture, unlike the full decode above.
    QVERIFY(JpegCodec::decodeScaled(bytes, QSize(10, 10), &scaledError).isNull());
    QVERIFY(!scaledError.isEmpty());
}

void JpegCodecTest::decodesOtherEncodersFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("greyscale");

    const QImage colour = quadrants(QSize(160, 120));
    QTest::newRow("baseline") << qtJpeg(colour, false) << false;
    QTest::newRow("progressive") << qtJpeg(colour, true) << false;
    QTest::newRow("greyscale")
        << qtJpeg(colour.convertToFormat(QImage::Format_Grayscale8), false) << true;
}

// The grey that Qt's writer was given for the top-left quadrant.
static QColor greyOfTopLeft()
{
    // Uses Qt's own grey conversion, so the expected value matches what Qt's writer was really
    // given.
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(TopLeft);
    const int g = qGray(one.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0));
    return QColor(g, g, g);
}

void JpegCodecTest::decodesOtherEncodersFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, greyscale);
    // An empty array means qtJpeg could not write the file, so the row is skipped instead of
    // failing.
    if (bytes.isEmpty())
        JUMBLETOP_SKIP_MISSING(QStringLiteral("Qt's JPEG writer is not available"));

    QString error;
    const QImage decoded = JpegCodec::decode(bytes, &error);
    QVERIFY2(!decoded.isNull(), qPrintable(error));
    QCOMPARE(decoded.size(), QSize(160, 120));
    if (greyscale) {
        // (40, 30) is the centre of the top-left quadrant in a 160x120 picture.
        const QColor c = decoded.pixelColor(40, 30);
        QCOMPARE(c.red(), c.green());
        QCOMPARE(c.green(), c.blue());
        QVERIFY2(near(c, greyOfTopLeft(), 8), qPrintable(c.name() + " vs " + greyOfTopLeft().name()));
    } else {
        compareQuadrants(decoded, 8);
    }
}

void JpegCodecTest::decodeScaledCoversRequestedSize_data()
{
    QTest::addColumn<QSize>("atLeast");
    QTest::addColumn<QSize>("expected");

    // libjpeg shrinks by N/8, rounding up.
    QTest::newRow("a quarter") << QSize(100, 75) << QSize(100, 75);
    QTest::newRow("a half") << QSize(200, 150) << QSize(200, 150);
    QTest::newRow("just over a half") << QSize(210, 150) << QSize(250, 188);
    QTest::newRow("height decides") << QSize(10, 230) << QSize(350, 263);
    // N=1 already covers 1x1: 50 wide and 37.5 rounded up to 38 high.
    QTest::newRow("tiny") << QSize(1, 1) << QSize(50, 38);
    // A size larger than the picture stops at N=8, the full size, and an empty QSize asks for no
    // reduction.
    QTest::newRow("larger than the picture") << QSize(1000, 1000) << QSize(400, 300);
    QTest::newRow("no size asked") << QSize() << QSize(400, 300);
}

void JpegCodecTest::decodeScaledCoversRequestedSize()
{
    QFETCH(QSize, atLeast);
    QFETCH(QSize, expected);

    const EncodedJpeg jpeg = JpegCodec::encode(quadrants(QSize(400, 300)), 90);
    QVERIFY2(jpeg.ok(), qPrintable(jpeg.error));

    QString error;
    const QImage decoded = JpegCodec::decodeScaled(jpeg.bytes, atLeast, &error);
    QVERIFY2(!decoded.isNull(), qPrintable(error));
    QCOMPARE(decoded.size(), expected);
    // Scaling blends more pixels together, so the tolerance is looser than the full decode's 8.
    compareQuadrants(decoded, 10);
}

JUMBLETOP_GUILESS_TEST_MAIN(JpegCodecTest)
#include "JpegCodecTest.moc"
