/*
 * Checks SwfMovie's output by parsing it with a separate SWF reader. parse() splits the header and
 * tag list, and readDefineShape, readPlaceObject2 and readActions decode tag bodies. Each throws
 * std::runtime_error on a structural fault, which the test slots turn into QFAIL.
 * writesAStructurallyValidMovie walks the tags in file order, recording defined shapes and depth
 * placements, and at each ShowFrame checks every shape against positionOn for that frame. The
 * other slots check the save script's strings, pushed value and jump, per-frame trace scripts, how
 * demo indexes wrap, and the preview image against a geometric model of frame 1.
 */
#include "SwfMovie.h"
#include "TestEnvironment.h"

#include <QSet>
#include <QtEndian>
#include <QtTest>

// Reads the movie back with an independent reader of the SWF format, so a
// fault in the writer's bit packing or lengths shows up as a wrong value here.
namespace {

// Reads bit fields most significant bit first, starting at a byte offset; it keeps a reference, so
// the QByteArray must outlive the reader.
class BitReader
{
public:
    BitReader(const QByteArray &data, qsizetype offset) : m_data(data), m_byte(offset) {}
    // Bits are appended one by one across byte boundaries: for bytes 0xA0, u(3) reads 1,0,1 and
    // returns 5; u(0) returns 0 without reading.
    quint32 u(int bits)
    {
        quint32 v = 0;
        for (int i = 0; i < bits; ++i) {
            if (m_byte >= m_data.size())
                throw std::runtime_error("bit field runs past the data");
            const int bit = (quint8(m_data[m_byte]) >> (7 - m_bit)) & 1;
            v = (v << 1) | quint32(bit);
            if (++m_bit == 8) {
                m_bit = 0;
                ++m_byte;
            }
        }
        return v;
    }
    // Sign-extends a two's complement field with xor-then-subtract: bits 4, v 14 (1110), sign 8
    // gives (14^8)-8 = 6-8 = -2.
    qint32 s(int bits)
    {
        if (bits == 0)
            return 0;
        const quint32 v = u(bits);
        const quint32 sign = 1u << (bits - 1);
        return qint32((v ^ sign) - sign);
    }
    // SWF records pad to a whole byte, so a partly read byte counts as used.
    qsizetype alignedEnd() const { return m_bit ? m_byte + 1 : m_byte; }

private:
    const QByteArray &m_data;
    qsizetype m_byte;
    int m_bit = 0;
};

struct Tag
{
    int code;
    QByteArray body;
    // Set when the tag used the 32-bit length form, so the test can check the writer picks the
    // right form.
    bool longHeader;
};

struct ParsedSwf
{
    int version = 0;
    quint32 declaredLength = 0;
    QRect frameTwips;
    double frameRate = 0;
    int frameCount = 0;
    QList<Tag> tags;
    // True only when the End tag's last byte is the file's last byte.
    bool endsExactly = false;
};

// Little-endian reads at a byte offset; the caller must have 2 or 4 bytes there.
quint16 u16(const QByteArray &d, qsizetype at) { return qFromLittleEndian<quint16>(d.constData() + at); }
quint32 u32(const QByteArray &d, qsizetype at) { return qFromLittleEndian<quint32>(d.constData() + at); }

// A 5-bit width, then xMin, xMax, yMin, yMax as signed fields. QRect corners are inclusive, so
// xMax-1 keeps the width equal to xMax-xMin: twips 0..11000 give width 11000. end may alias at,
// because it is written only after the reads.
QRect readRect(const QByteArray &d, qsizetype at, qsizetype *end)
{
    BitReader r(d, at);
    const int bits = int(r.u(5));
    const int xMin = r.s(bits), xMax = r.s(bits), yMin = r.s(bits), yMax = r.s(bits);
    *end = r.alignedEnd();
    return QRect(QPoint(xMin, yMin), QPoint(xMax - 1, yMax - 1));
}

ParsedSwf parse(const QByteArray &d)
{
    ParsedSwf p;
    if (d.size() < 8 || !d.startsWith("FWS"))
        throw std::runtime_error("not an uncompressed SWF");
    p.version = quint8(d[3]);
    p.declaredLength = u32(d, 4);
    qsizetype at = 8;
    p.frameTwips = readRect(d, at, &at);
    // The frame rate is 8.8 fixed point: 3200 / 256 = 12.5.
    p.frameRate = u16(d, at) / 256.0;
    p.frameCount = u16(d, at + 2);
    at += 4;
    while (at + 2 <= d.size()) {
        const quint16 head = u16(d, at);
        at += 2;
        // The code is the top 10 bits and the length the low 6: head 0x0243 gives code 9 with a
        // 3-byte body.
        Tag t {head >> 6, {}, false};
        qsizetype length = head & 0x3F;
        // A length of 0x3F means a 32-bit length follows.
        if (length == 0x3F) {
            length = u32(d, at);
            at += 4;
            t.longHeader = true;
        }
        if (at + length > d.size())
            throw std::runtime_error("tag runs past the end of the file");
        t.body = d.mid(at, length);
        at += length;
        p.tags.append(t);
        // Parsing stops at the End tag; trailing bytes leave endsExactly false rather than
        // throwing, and a file without an End tag leaves it false too.
        if (t.code == 0) {
            p.endsExactly = at == d.size();
            break;
        }
    }
    return p;
}

struct ShapeInfo
{
    int id = 0;
    QRect boundsTwips;
    QColor fill;
    QPoint start;
    // Absolute pen positions after each edge; start is the last move-to.
    QList<QPoint> corners;
};

// Accepts only one solid fill (count 1, type 0, then RGB) and no line styles, then reads shape
// records using the fill and line index widths given by the first two nibbles.
ShapeInfo readDefineShape(const QByteArray &b)
{
    ShapeInfo s;
    s.id = u16(b, 0);
    qsizetype at = 2;
    s.boundsTwips = readRect(b, at, &at);
    if (quint8(b[at]) != 1 || quint8(b[at + 1]) != 0)
        throw std::runtime_error("expected one solid fill");
    s.fill = QColor(quint8(b[at + 2]), quint8(b[at + 3]), quint8(b[at + 4]));
    at += 5;
    if (quint8(b[at]) != 0)
        throw std::runtime_error("expected no line styles");
    ++at;
    BitReader r(b, at);
    const int fillBits = int(r.u(4));
    const int lineBits = int(r.u(4));
    QPoint pen;
    for (;;) {
        // A 0 type bit means a style-change record; all five flags zero is the end record.
        if (r.u(1) == 0) {
            const quint32 flags = r.u(5);
            if (flags == 0)
                break;
            // 0x01 is a move-to; 0x02 and 0x04 are fill style indices and 0x08 a line style index,
            // read and dropped using their widths.
            if (flags & 0x01) {
                const int bits = int(r.u(5));
                const int x = r.s(bits);
                const int y = r.s(bits);
                pen = QPoint(x, y);
                s.start = pen;
            }
            if (flags & 0x02)
                r.u(fillBits);
            if (flags & 0x04)
                r.u(fillBits);
            if (flags & 0x08)
                r.u(lineBits);
            if (flags & 0x10)
                throw std::runtime_error("unexpected new styles");
        } else {
            // Only straight edges are accepted.
            if (r.u(1) != 1)
                throw std::runtime_error("unexpected curve");
            // The width is stored minus 2: a stored 4 means 6-bit deltas.
            const int bits = int(r.u(4)) + 2;
            QPoint delta;
            // Without the general-line bit, the next bit picks a vertical (y only) or horizontal
            // (x only) edge.
            if (r.u(1)) { // general line: x, then y
                delta.setX(r.s(bits));
                delta.setY(r.s(bits));
            } else if (r.u(1)) {
                delta.setY(r.s(bits));
            } else {
                delta.setX(r.s(bits));
            }
            pen += delta;
            s.corners.append(pen);
        }
    }
    // The padded records must end exactly at the tag's last byte.
    if (r.alignedEnd() != b.size())
        throw std::runtime_error("shape record does not fill its tag");
    return s;
}

struct Placement
{
    // Set when the tag carries a character id, i.e. it puts a new character at the depth rather
    // than moving the one already there.
    bool first;
    int depth;
    int character;
    QPoint translateTwips;
};

// Reads the flags byte, the depth, an optional character id, then a required matrix that may hold
// only a translation.
Placement readPlaceObject2(const QByteArray &b)
{
    const quint8 flags = quint8(b[0]);
    Placement p {bool(flags & 0x02), u16(b, 1), 0, {}};
    qsizetype at = 3;
    if (flags & 0x02) {
        p.character = u16(b, at);
        at += 2;
    }
    if (!(flags & 0x04))
        throw std::runtime_error("placement without matrix");
    BitReader r(b, at);
    // The scale and rotation flags must both be 0; if the first is 1, || skips reading the second
    // and the tag is rejected anyway.
    if (r.u(1) || r.u(1))
        throw std::runtime_error("unexpected scale or rotation");
    const int bits = int(r.u(5));
    const int x = r.s(bits);
    const int y = r.s(bits);
    p.translateTwips = QPoint(x, y);
    if (r.alignedEnd() != b.size())
        throw std::runtime_error("placement does not fill its tag");
    return p;
}

// Splits DoAction bytecode into (code, data) records, checking each length.
QList<QPair<int, QByteArray>> readActions(const QByteArray &b)
{
    // Codes of 0x80 and above carry a 16-bit length and that many data bytes; lower codes are one
    // byte. The End action is not appended.
    QList<QPair<int, QByteArray>> actions;
    qsizetype at = 0;
    while (at < b.size()) {
        const int code = quint8(b[at++]);
        if (code == 0) {
            // End must be the tag's last byte, and a tag with no End throws below.
            if (at != b.size())
                throw std::runtime_error("bytes after the end action");
            return actions;
        }
        QByteArray data;
        if (code >= 0x80) {
            const quint16 len = u16(b, at);
            at += 2;
            if (at + len > b.size())
                throw std::runtime_error("action runs past its tag");
            data = b.mid(at, len);
            at += len;
        }
        actions.append({code, data});
    }
    throw std::runtime_error("no end action");
}

// Collects Push (0x96) operands whose type byte is 0 (string), dropping the type byte and the
// final terminator byte.
QSet<QString> pushedStrings(const QList<QPair<int, QByteArray>> &actions)
{
    QSet<QString> strings;
    for (const auto &[code, data] : actions) {
        if (code == 0x96 && !data.isEmpty() && data[0] == 0)
            strings.insert(QString::fromUtf8(data.mid(1).chopped(1)));
    }
    return strings;
}

} // namespace

class TestSwfMovie final : public QObject
{
    Q_OBJECT

private slots:
    void writesAStructurallyValidMovie_data();
    void writesAStructurallyValidMovie();
    void saveScriptIsWellFormed_data();
    void saveScriptIsWellFormed();
    void traceTicksRunOnEveryFrame();
    void demosAreDistinct();
    void previewMatchesTheFirstFrame_data();
    void previewMatchesTheFirstFrame();
};

// Besides every demo and the factory movies, one hand-made row uses a 1x1 stage, a 12.5 fps rate,
// negative positions, a large circle and a half-pixel rectangle.
void TestSwfMovie::writesAStructurallyValidMovie_data()
{
    QTest::addColumn<SwfMovie>("movie");
    for (int i = 0; i < SwfMovie::demoCount(); ++i)
        QTest::addRow("demo %d", i) << SwfMovie::demo(i);
    QTest::addRow("solid colour, one frame") << SwfMovie::solidColour(QColor(12, 200, 99));
    QTest::addRow("solid colour, many frames") << SwfMovie::solidColour(Qt::red, 300);
    QTest::addRow("saving counter") << SwfMovie::savingCounter(Qt::blue);

    SwfMovie odd;
    odd.stageSize = QSize(1, 1);
    odd.frameRate = 12.5;
    odd.frameCount = 3;
    odd.shapes = {{SwfMovie::Shape::Kind::Circle, Qt::green, QSizeF(1000, 1000), QPointF(-300, -300), QPointF(700, 900)},
                  {SwfMovie::Shape::Kind::Rectangle, Qt::yellow, QSizeF(0.5, 0.5), QPointF(0, 0), QPointF(0, 0)}};
    QTest::addRow("negative and huge coordinates") << odd;
}

void TestSwfMovie::writesAStructurallyValidMovie()
{
    QFETCH(SwfMovie, movie);
    const QByteArray bytes = movie.toSwf();
    ParsedSwf swf;
    try {
        swf = parse(bytes);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }

    QCOMPARE(swf.version, 8);
    // The header's length must count the whole file.
    QCOMPARE(swf.declaredLength, quint32(bytes.size()));
    // Pixels become twips at 20 each: a 550x400 stage gives 11000x8000.
    QCOMPARE(swf.frameTwips, QRect(0, 0, movie.stageSize.width() * 20, movie.stageSize.height() * 20));
    // The header can hold the rate only to 1/256, so the expected value is rounded the same way.
    QCOMPARE(swf.frameRate, std::round(movie.frameRate * 256) / 256);
    QCOMPARE(swf.frameCount, movie.frameCount);
    QVERIFY2(swf.endsExactly, "End tag must be the last bytes of the file");

    // Flash 8 wants FileAttributes first; the background comes before any frame.
    QVERIFY(swf.tags.size() >= 3);
    // Tag 69 is FileAttributes and tag 9 SetBackgroundColor, whose body is RGB.
    QCOMPARE(swf.tags[0].code, 69);
    QCOMPARE(swf.tags[1].code, 9);
    QCOMPARE(QColor(quint8(swf.tags[1].body[0]), quint8(swf.tags[1].body[1]), quint8(swf.tags[1].body[2])),
             QColor(movie.background.rgb()));

    QMap<int, ShapeInfo> defined;
    QMap<int, QPoint> placed; // depth -> translate
    // Frames count from 1 and advance at each ShowFrame (tag 1).
    int frame = 1;
    int showFrames = 0;
    for (const Tag &t : std::as_const(swf.tags)) {
        // A short header must be used whenever it can hold the length, and a
        // long header whenever it cannot.
        QCOMPARE(t.longHeader, t.body.size() >= 0x3F);
        try {
            switch (t.code) {
            case 2: {
                const ShapeInfo s = readDefineShape(t.body);
                QVERIFY(!defined.contains(s.id));
                // Shape ids 1..n follow the order of movie.shapes.
                QVERIFY(s.id >= 1 && s.id <= movie.shapes.size());
                const SwfMovie::Shape &shape = movie.shapes[s.id - 1];
                QCOMPARE(s.fill, QColor(shape.colour.rgb()));
                QVERIFY(!s.corners.isEmpty());
                QCOMPARE(s.corners.last(), s.start); // the outline is closed
                for (const QPoint &c : s.corners) {
                    // The +1 undoes the inclusive corners that readRect produced.
                    QVERIFY(c.x() >= s.boundsTwips.left() && c.x() <= s.boundsTwips.right() + 1);
                    QVERIFY(c.y() >= s.boundsTwips.top() && c.y() <= s.boundsTwips.bottom() + 1);
                    // Each corner lies within the shape's own size around the origin.
                    QVERIFY(std::abs(c.x()) <= std::lround(shape.size.width() * 10) + 1);
                }
                defined.insert(s.id, s);
                break;
            }
            // PlaceObject2 may add characters only before the first ShowFrame, and may move only
            // depths already filled.
            case 26: {
                const Placement p = readPlaceObject2(t.body);
                if (p.first) {
                    QVERIFY(defined.contains(p.character));
                    QCOMPARE(frame, 1);
                } else {
                    QVERIFY(placed.contains(p.depth));
                }
                placed[p.depth] = p.translateTwips;
                break;
            }
            case 1: {
                // Depth i+1 holds shape i; its translate must equal positionOn for the current
                // frame, times 20 and rounded.
                for (int i = 0; i < movie.shapes.size(); ++i) {
                    const QPointF expected = movie.positionOn(movie.shapes[i], frame) * 20;
                    QVERIFY2(placed.contains(i + 1), "every shape is on the stage from the first frame");
                    QCOMPARE(placed[i + 1], expected.toPoint());
                }
                ++showFrames;
                ++frame;
                break;
            }
            // DoAction bodies are only checked for well-formed records here.
            case 12:
                readActions(t.body);
                break;
            case 0:
            case 9:
            case 69:
                break;
            default:
                QFAIL(qPrintable(QStringLiteral("unexpected tag %1").arg(t.code)));
            }
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }
    QCOMPARE(defined.size(), movie.shapes.size());
    QCOMPARE(showFrames, movie.frameCount);
}

void TestSwfMovie::saveScriptIsWellFormed_data()
{
    QTest::addColumn<std::optional<int>>("value");
    QTest::addColumn<QString>("objectName");
    // An empty optional asks for the counting script; the non-ASCII name checks that string pushes
    // are UTF-8.
    QTest::addRow("counting") << std::optional<int>() << QStringLiteral("save");
    QTest::addRow("given value, own name") << std::optional<int>(4242) << QStringLiteral("högscore");
}

void TestSwfMovie::saveScriptIsWellFormed()
{
    QFETCH(std::optional<int>, value);
    QFETCH(QString, objectName);
    const ParsedSwf swf = parse(SwfMovie::savingCounter(Qt::darkCyan, value, objectName).toSwf());

    QList<QByteArray> scripts;
    for (const Tag &t : swf.tags) {
        if (t.code == 12)
            scripts.append(t.body);
    }
    QCOMPARE(scripts.size(), 1);
    const auto actions = readActions(scripts.first());
    const QSet<QString> strings = pushedStrings(actions);
    for (const QString &s : {QStringLiteral("SharedObject"), QStringLiteral("getLocal"), QStringLiteral("flush"),
                             QStringLiteral("counter"), QStringLiteral("counter="), objectName})
        QVERIFY2(strings.contains(s), qPrintable(s));

    // The value pushed is the one asked for.
    bool pushedValue = false;
    for (const auto &[code, data] : actions) {
        // A Push of one 32-bit integer is the type byte 7 plus four bytes.
        if (code == 0x96 && data.size() == 5 && data[0] == 7 && value)
            pushedValue |= qint32(qFromLittleEndian<quint32>(data.constData() + 1)) == *value;
    }
    QCOMPARE(pushedValue, value.has_value());

    // The guard's jump lands exactly on the end of the script, not inside a record.
    qsizetype offset = 0;
    qsizetype jumpTarget = -1;
    for (const auto &[code, data] : actions) {
        offset += 1 + (code >= 0x80 ? 2 + data.size() : 0);
        if (code == 0x9D)
            jumpTarget = offset + qint16(qFromLittleEndian<quint16>(data.constData()));
    }
    QCOMPARE(jumpTarget, offset);
}

void TestSwfMovie::traceTicksRunOnEveryFrame()
{
    // With traceTicks on, exactly one DoAction must precede each of the five ShowFrames.
    SwfMovie movie = SwfMovie::solidColour(Qt::gray, 5);
    movie.traceTicks = true;
    const ParsedSwf swf = parse(movie.toSwf());
    int frames = 0;
    int scriptsInFrame = 0;
    for (const Tag &t : swf.tags) {
        if (t.code == 12) {
            QVERIFY(pushedStrings(readActions(t.body)).contains(QStringLiteral("tick ")));
            ++scriptsInFrame;
        } else if (t.code == 1) {
            QCOMPARE(scriptsInFrame, 1);
            scriptsInFrame = 0;
            ++frames;
        }
    }
    QCOMPARE(frames, 5);
}

void TestSwfMovie::demosAreDistinct()
{
    QSet<QByteArray> seen;
    QSet<QString> names;
    // Demos must differ both in their bytes and in their names.
    for (int i = 0; i < SwfMovie::demoCount(); ++i) {
        seen.insert(SwfMovie::demo(i).toSwf());
        names.insert(SwfMovie::demoName(i));
    }
    QCOMPARE(seen.size(), SwfMovie::demoCount());
    QCOMPARE(names.size(), SwfMovie::demoCount());
    // Out-of-range indexes wrap instead of failing.
    QCOMPARE(SwfMovie::demo(SwfMovie::demoCount() + 2).toSwf(), SwfMovie::demo(2).toSwf());
    QCOMPARE(SwfMovie::demo(-1).toSwf(), SwfMovie::demo(SwfMovie::demoCount() - 1).toSwf());
}

void TestSwfMovie::previewMatchesTheFirstFrame_data()
{
    QTest::addColumn<int>("demo");
    for (int i = 0; i < SwfMovie::demoCount(); ++i)
        QTest::addRow("demo %d", i) << i;
}

void TestSwfMovie::previewMatchesTheFirstFrame()
{
    QFETCH(int, demo);
    const SwfMovie movie = SwfMovie::demo(demo);
    const QImage image = movie.previewImage();
    QCOMPARE(image.size(), QSize(200, 150));

    // Stage coordinates map to preview pixels by the width ratio.
    const double scale = 200.0 / movie.stageSize.width();
    // The topmost shape covering a point decides its colour; the background shows elsewhere.
    auto expectedAt = [&](QPointF stagePoint) {
        QColor colour = movie.background;
        for (const SwfMovie::Shape &s : movie.shapes) {
            const QPointF c = movie.positionOn(s, 1);
            const QPointF d = stagePoint - c;
            const bool inside = s.kind == SwfMovie::Shape::Kind::Rectangle
                ? std::abs(d.x()) < s.size.width() / 2 - 2 && std::abs(d.y()) < s.size.height() / 2 - 2
                : std::hypot(d.x(), d.y()) < s.size.width() / 2 - 2;
            if (inside)
                colour = s.colour;
        }
        return QColor(colour.rgb());
    };
    for (const SwfMovie::Shape &s : movie.shapes) {
        const QPointF c = movie.positionOn(s, 1);
        // Each shape's centre in frame 1, mapped into the preview, must show that point's expected
        // colour.
        QCOMPARE(QColor(image.pixel((c * scale).toPoint())), expectedAt(c));
    }
    // Preview pixel (2,2) maps back to stage point 2/scale, normally background.
    QCOMPARE(QColor(image.pixel(2, 2)), expectedAt(QPointF(2 / scale, 2 / scale)));
}

JUMBLETOP_GUILESS_TEST_MAIN(TestSwfMovie)
#include "TestSwfMovie.moc"
