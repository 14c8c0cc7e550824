/*
 * Builds uncompressed SWF movies, and preview pictures of them, from a description of the stage,
 * the background, coloured shapes and optional scripts. toSwf() writes a header, one DefineShape
 * per shape, and then, for each frame, the PlaceObject2 tags that place or move shapes, any
 * DoAction scripts and a ShowFrame; the file length is filled in last. Shared helpers give the
 * shape outlines (outlineTwips), the positions per frame (positionOn) and the packed bit fields
 * (BitWriter, ActionWriter), so previewImage() draws the same corners that go into the file.
 * Static factories build the numbered demos and single-purpose movies.
 */
#include "SwfMovie.h"

#include <QPainter>
#include <QPolygonF>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// SWF coordinates are in twips; each pixel value is multiplied by 20 before writing, so a
// 400-pixel stage is 8000 twips wide.
constexpr int twipsPerPixel = 20;

// Each tag code goes into the top ten bits of its 16-bit tag header (see tag()).
enum TagCode : quint16 {
    TagEnd = 0,
    TagShowFrame = 1,
    TagDefineShape = 2,
    TagSetBackgroundColor = 9,
    TagDoAction = 12,
    TagPlaceObject2 = 26,
    TagFileAttributes = 69,
};

// Codes of 0x80 and above carry a 16-bit length and data and are written by
// ActionWriter::record(); the others are single bytes written by op().
enum ActionCode : quint8 {
    ActionEnd = 0x00,
    ActionPop = 0x17,
    ActionGetVariable = 0x1C,
    ActionSetVariable = 0x1D,
    ActionTrace = 0x26,
    ActionAdd2 = 0x47,
    ActionGetMember = 0x4E,
    ActionSetMember = 0x4F,
    ActionCallMethod = 0x52,
    ActionBitOr = 0x61,
    ActionPush = 0x96,
    ActionIf = 0x9D,
};

// Number of bits a signed field needs to hold every value given.
int signedBits(std::initializer_list<qint32> values)
{
    // The field needs one bit more than the magnitude's binary length, with a negative v measured
    // as -v-1. Example: 100 needs 8 bits (range -128..127), and -1 needs 1 bit. The result is at
    // least 1 even for an empty list.
    int bits = 1;
    for (qint32 v : values) {
        const qint64 magnitude = v < 0 ? -qint64(v) - 1 : qint64(v);
        int needed = 1;
        while ((qint64(1) << (needed - 1)) <= magnitude)
            ++needed;
        bits = std::max(bits, needed);
    }
    return bits;
}

// SWF packs shapes, rectangles and matrices as bit fields, most significant
// bit first, each structure starting on a byte boundary.
class BitWriter final
{
public:
    void writeUnsigned(quint32 value, int bits)
    {
        // Bits are taken from the value's most significant end; every eighth bit completes a byte,
        // which is appended at once.
        for (int i = bits - 1; i >= 0; --i) {
            m_current = quint8((m_current << 1) | ((value >> i) & 1u));
            if (++m_used == 8)
                flushByte();
        }
    }
    void writeSigned(qint32 value, int bits) { writeUnsigned(quint32(value), bits); }
    void align()
    {
        if (m_used > 0) {
            // Pads the unused low bits with zeros: after 5 bits the byte is shifted left by 3.
            m_current = quint8(m_current << (8 - m_used));
            flushByte();
        }
    }
    QByteArray take()
    {
        align();
        // take() aligns first and leaves the writer empty, so the last partial byte is never lost.
        return std::exchange(m_bytes, {});
    }

private:
    void flushByte()
    {
        m_bytes.append(char(m_current));
        m_current = 0;
        m_used = 0;
    }

    QByteArray m_bytes;
    quint8 m_current = 0;
    int m_used = 0;
};

void appendU8(QByteArray &out, quint8 v) { out.append(char(v)); }
void appendU16(QByteArray &out, quint16 v)
{
    // Low byte first: SWF stores its multi-byte integers little-endian.
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
void appendU32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
void appendRgb(QByteArray &out, const QColor &c)
{
    appendU8(out, quint8(c.red()));
    appendU8(out, quint8(c.green()));
    appendU8(out, quint8(c.blue()));
}

QByteArray rect(qint32 xMin, qint32 xMax, qint32 yMin, qint32 yMax)
{
    // Every field shares one bit count. Example: a 400x300 stage is 0..8000 and 0..6000 twips, and
    // 8000 needs 14 bits, so 5 + 4 × 14 = 61 bits, aligned to 8 bytes.
    const int bits = signedBits({xMin, xMax, yMin, yMax});
    BitWriter w;
    w.writeUnsigned(quint32(bits), 5);
    for (qint32 v : {xMin, xMax, yMin, yMax})
        w.writeSigned(v, bits);
    return w.take();
}

QByteArray translateMatrix(qint32 x, qint32 y)
{
    // Only a translation: the two flags below leave out scale and rotation, so the shape keeps its
    // drawn size.
    const int bits = signedBits({x, y});
    BitWriter w;
    w.writeUnsigned(0, 1); // no scale
    w.writeUnsigned(0, 1); // no rotate
    w.writeUnsigned(quint32(bits), 5);
    w.writeSigned(x, bits);
    w.writeSigned(y, bits);
    return w.take();
}

QByteArray tag(quint16 code, const QByteArray &body)
{
    QByteArray out;
    // Short headers hold lengths up to 62; 63 announces a 32-bit length.
    if (body.size() < 0x3F) {
        // Example: ShowFrame (code 1) with an empty body gives 0x0040, written as the bytes 40 00.
        appendU16(out, quint16((code << 6) | body.size()));
    } else {
        appendU16(out, quint16((code << 6) | 0x3F));
        appendU32(out, quint32(body.size()));
    }
    out.append(body);
    return out;
}

// AS1/AS2 bytecode for the DoAction tag.
class ActionWriter final
{
public:
    ActionWriter &op(quint8 code)
    {
        // Single-byte actions only; actions with data go through record().
        appendU8(m_code, code);
        return *this;
    }
    ActionWriter &pushString(const QString &s)
    {
        // The item is a type byte, the UTF-8 text and a terminating zero byte, sent in a Push
        // record of its own.
        QByteArray item;
        appendU8(item, 0);
        item.append(s.toUtf8());
        appendU8(item, 0);
        return record(ActionPush, item);
    }
    ActionWriter &pushInt(qint32 v)
    {
        QByteArray item;
        // A type byte, then the value as four little-endian bytes.
        appendU8(item, 7);
        appendU32(item, quint32(v));
        return record(ActionPush, item);
    }
    ActionWriter &pushBool(bool v)
    {
        QByteArray item;
        appendU8(item, 5);
        appendU8(item, v ? 1 : 0);
        return record(ActionPush, item);
    }
    // Jumps over the given code when the value on the stack is true.
    ActionWriter &skipIfTrue(const ActionWriter &body)
    {
        QByteArray offset;
        // The If offset counts from the end of the If record, so jumping by the body's size lands
        // right after it. The body's code is copied in without an End action.
        appendU16(offset, quint16(qint16(body.m_code.size())));
        record(ActionIf, offset);
        m_code.append(body.m_code);
        return *this;
    }
    // Pushes the name, which GetVariable or GetMember then replaces on the stack with the value.
    ActionWriter &getVariable(const QString &name) { return pushString(name).op(ActionGetVariable); }
    ActionWriter &getMember(const QString &name) { return pushString(name).op(ActionGetMember); }

    // Appends the End action that every DoAction body needs, without changing m_code, so the
    // method can be called again.
    QByteArray doActionBody() const { return m_code + QByteArray(1, char(ActionEnd)); }

private:
    ActionWriter &record(quint8 code, const QByteArray &data)
    {
        // Layout: the code, a 16-bit little-endian length, then the data.
        appendU8(m_code, code);
        appendU16(m_code, quint16(data.size()));
        m_code.append(data);
        return *this;
    }

    QByteArray m_code;
};

// Runs, in script terms: unless jt_saved is set, so = SharedObject.getLocal(objectName);
// so.data.counter = the given value, or the old counter + 1; so.flush(); trace("counter=" +
// counter); jt_saved = true.
QByteArray saveScriptActions(const SwfMovie::SaveScript &script)
{
    // Guarded so the counter moves once per play, not once per loop.
    const QString guard = QStringLiteral("jt_saved");
    ActionWriter body;
    // A method call needs its arguments first, then their count, then the object, then the
    // method's name; the result replaces them on the stack.
    body.pushString(QStringLiteral("so"))
        .pushString(script.objectName)
        .pushInt(1)
        .getVariable(QStringLiteral("SharedObject"))
        .pushString(QStringLiteral("getLocal"))
        .op(ActionCallMethod)
        .op(ActionSetVariable);

    body.getVariable(QStringLiteral("so")).getMember(QStringLiteral("data")).pushString(QStringLiteral("counter"));
    if (script.value) {
        body.pushInt(*script.value);
    } else {
        // OR-ing with 0 turns an undefined counter into 0, so the first play stores 1.
        body.getVariable(QStringLiteral("so"))
            .getMember(QStringLiteral("data"))
            .getMember(QStringLiteral("counter"))
            .pushInt(0)
            .op(ActionBitOr)
            .pushInt(1)
            .op(ActionAdd2);
    }
    body.op(ActionSetMember);

    // flush() is called with no arguments, and its result is popped so the stack stays empty.
    body.pushInt(0)
        .getVariable(QStringLiteral("so"))
        .pushString(QStringLiteral("flush"))
        .op(ActionCallMethod)
        .op(ActionPop);

    body.pushString(QStringLiteral("counter="))
        .getVariable(QStringLiteral("so"))
        .getMember(QStringLiteral("data"))
        .getMember(QStringLiteral("counter"))
        .op(ActionAdd2)
        .op(ActionTrace);

    // The guard is set last, after the counter was written and traced.
    body.pushString(guard).pushBool(true).op(ActionSetVariable);

    ActionWriter all;
    // The body runs only while the guard's value is not true: a true value jumps past all of it.
    all.getVariable(guard).skipIfTrue(body);
    return all.doActionBody();
}

// Runs ticks = (ticks | 0) + 1 and traces "tick " with the new count; toSwf() adds it to every
// frame.
QByteArray tickActions()
{
    ActionWriter w;
    w.pushString(QStringLiteral("ticks"))
        .getVariable(QStringLiteral("ticks"))
        .pushInt(0)
        .op(ActionBitOr)
        .pushInt(1)
        .op(ActionAdd2)
        .op(ActionSetVariable)
        .pushString(QStringLiteral("tick "))
        .getVariable(QStringLiteral("ticks"))
        .op(ActionAdd2)
        .op(ActionTrace);
    return w.doActionBody();
}

QByteArray keyActions(int key)
{
    // Leaves Key.isDown(key) on the stack.
    const auto isDown = [key](ActionWriter &w) -> ActionWriter & {
        return w.pushInt(key).pushInt(1).getVariable(QStringLiteral("Key")).pushString(QStringLiteral("isDown")).op(ActionCallMethod);
    };
    ActionWriter w;
    // Sets _root._visible to whether the key is down, then traces "key " followed by the same
    // test, so isDown is called twice per frame.
    w.getVariable(QStringLiteral("_root")).pushString(QStringLiteral("_visible"));
    isDown(w).op(ActionSetMember);
    w.pushString(QStringLiteral("key "));
    isDown(w).op(ActionAdd2).op(ActionTrace);
    return w.doActionBody();
}

// The outline of a shape around its centre, in twips, as written into the
// movie; the preview draws the very same corners.
QList<QPoint> outlineTwips(const SwfMovie::Shape &shape)
{
    QList<QPoint> points;
    // Example: a 60x60 rectangle becomes the corners (-600,-600) to (600,600), clockwise in screen
    // coordinates.
    const double w = shape.size.width() * twipsPerPixel;
    const double h = shape.size.height() * twipsPerPixel;
    if (shape.kind == SwfMovie::Shape::Kind::Rectangle) {
        const int l = int(std::lround(-w / 2)), t = int(std::lround(-h / 2));
        const int r = int(std::lround(w / 2)), b = int(std::lround(h / 2));
        points = {{l, t}, {r, t}, {r, b}, {l, b}};
    } else {
        // A circle's radius comes from the width alone, so its height is not used.
        const double radius = w / 2;
        for (int i = 0; i < SwfMovie::circleSegments; ++i) {
            // The points start on the positive x axis and go round in equal steps of 2π /
            // circleSegments.
            const double a = 2 * std::numbers::pi * i / SwfMovie::circleSegments;
            points.append(QPoint(int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a)))));
        }
    }
    return points;
}

QByteArray defineShapeBody(quint16 id, const SwfMovie::Shape &shape)
{
    const QList<QPoint> points = outlineTwips(shape);
    // The bounds start at zero, so they always contain the centre.
    qint32 xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    for (const QPoint &p : points) {
        xMin = std::min(xMin, p.x());
        xMax = std::max(xMax, p.x());
        yMin = std::min(yMin, p.y());
        yMax = std::max(yMax, p.y());
    }

    QByteArray body;
    appendU16(body, id);
    body.append(rect(xMin, xMax, yMin, yMax));
    appendU8(body, 1); // one fill style
    appendU8(body, 0x00); // solid
    appendRgb(body, shape.colour);
    appendU8(body, 0); // no line styles

    BitWriter w;
    // One fill bit is enough to select fill style 1, and zero line bits match the empty line style
    // list.
    w.writeUnsigned(1, 4); // fill index bits
    w.writeUnsigned(0, 4); // line index bits

    // Style change: move to the first corner and pick fill style 1.
    const QPoint start = points.first();
    const int moveBits = signedBits({start.x(), start.y()});
    w.writeUnsigned(0, 1); // not an edge
    w.writeUnsigned(0, 1); // new styles
    w.writeUnsigned(0, 1); // line style
    w.writeUnsigned(1, 1); // fill style 1
    w.writeUnsigned(0, 1); // fill style 0
    w.writeUnsigned(1, 1); // move to
    w.writeUnsigned(quint32(moveBits), 5);
    w.writeSigned(start.x(), moveBits);
    w.writeSigned(start.y(), moveBits);
    // Selects fill style 1 with the one fill bit declared above.
    w.writeUnsigned(1, 1);

    for (int i = 0; i < points.size(); ++i) {
        const QPoint from = points[i];
        // The modulo makes the last edge go back to the first point, closing the outline.
        const QPoint to = points[(i + 1) % points.size()];
        const qint32 dx = to.x() - from.x();
        const qint32 dy = to.y() - from.y();
        // At least 2, since the field below holds bits - 2. Example: dx = 1200 and dy = 0 need 12
        // bits, so 10 is written.
        const int bits = std::max(2, signedBits({dx, dy}));
        w.writeUnsigned(1, 1); // edge
        w.writeUnsigned(1, 1); // straight
        w.writeUnsigned(quint32(bits - 2), 4);
        w.writeUnsigned(1, 1); // general line: both deltas
        w.writeSigned(dx, bits);
        w.writeSigned(dy, bits);
    }
    // Six zero bits, a non-edge record with all five flags clear, end the shape records.
    w.writeUnsigned(0, 6); // end of shape
    body.append(w.take());
    return body;
}

// The depth and character id passed in are equal, so a later Move at that depth moves the same
// shape.
QByteArray placeBody(bool first, quint16 depth, quint16 characterId, QPointF centrePx)
{
    QByteArray body;
    // First placement: has character + has matrix; later ones: move + has matrix.
    appendU8(body, first ? 0x06 : 0x05);
    appendU16(body, depth);
    if (first)
        appendU16(body, characterId);
    body.append(translateMatrix(qint32(std::lround(centrePx.x() * twipsPerPixel)),
                                qint32(std::lround(centrePx.y() * twipsPerPixel))));
    return body;
}

} // namespace

QPointF SwfMovie::positionOn(const Shape &shape, int frame) const
{
    if (frameCount <= 1)
        return shape.from;
    // There and back again, so the loop from the last frame to the first is smooth.
    const double phase = double(std::clamp(frame, 1, frameCount) - 1) / frameCount;
    const double t = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
    return shape.from + (shape.to - shape.from) * t;
}

QByteArray SwfMovie::toSwf() const
{
    // Even a movie asked for with no frames gets one.
    const int frames = std::max(1, frameCount);

    QByteArray tags;
    // FileAttributes with four zero bytes, all flags clear.
    tags.append(tag(TagFileAttributes, QByteArray(4, '\0')));
    QByteArray bg;
    appendRgb(bg, background);
    tags.append(tag(TagSetBackgroundColor, bg));

    // Character ids start at 1, and placeBody() uses the same number as the depth.
    for (int i = 0; i < shapes.size(); ++i)
        tags.append(tag(TagDefineShape, defineShapeBody(quint16(i + 1), shapes[i])));

    for (int frame = 1; frame <= frames; ++frame) {
        for (int i = 0; i < shapes.size(); ++i) {
            const QPointF at = positionOn(shapes[i], frame);
            // After the first frame, a shape is placed again only when its position changed, so a
            // still shape has one PlaceObject2 in the whole movie.
            if (frame == 1 || at != positionOn(shapes[i], frame - 1))
                tags.append(tag(TagPlaceObject2, placeBody(frame == 1, quint16(i + 1), quint16(i + 1), at)));
        }
        // The save script goes only into frame 1, while the tick and key scripts are added to
        // every frame.
        if (frame == 1 && saveScript)
            tags.append(tag(TagDoAction, saveScriptActions(*saveScript)));
        if (traceTicks)
            tags.append(tag(TagDoAction, tickActions()));
        if (watchedKey)
            tags.append(tag(TagDoAction, keyActions(watchedKey)));
        tags.append(tag(TagShowFrame, {}));
    }
    tags.append(tag(TagEnd, {}));

    QByteArray header;
    // Uncompressed header: "FWS", version 8, the 32-bit file length, the stage rectangle, the
    // frame rate and the frame count.
    header.append("FWS", 3);
    appendU8(header, 8);
    appendU32(header, 0); // file length, filled in below
    header.append(rect(0, stageSize.width() * twipsPerPixel, 0, stageSize.height() * twipsPerPixel));
    // Example: 24 frames per second becomes 24 × 256 = 6144; the clamp keeps any rate inside the
    // 16-bit field.
    const int rate = std::clamp(int(std::lround(frameRate * 256)), 1, 0xFFFF);
    appendU16(header, quint16(rate)); // 8.8 fixed point
    appendU16(header, quint16(frames));

    QByteArray swf = header + tags;
    // The patched length counts the whole file, header included.
    qToLittleEndian<quint32>(quint32(swf.size()), swf.data() + 4);
    return swf;
}

QImage SwfMovie::previewImage(QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (stageSize.isEmpty() || size.isEmpty())
        return image;

    // Fit the stage into the picture keeping its shape, as the player shows it.
    const double scale = std::min(double(size.width()) / stageSize.width(),
                                  double(size.height()) / stageSize.height());
    const QSizeF shown = QSizeF(stageSize) * scale;
    const QPointF offset((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the fitted stage gets the background; the margins stay black.
    painter.fillRect(QRectF(offset, shown), background.rgb());
    painter.translate(offset);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    for (const Shape &shape : shapes) {
        QPolygonF polygon;
        for (const QPoint &p : outlineTwips(shape))
            polygon.append(QPointF(p) / twipsPerPixel);
        // Shapes are drawn where frame 1 puts them; rgb() drops alpha, just as toSwf() writes only
        // red, green and blue.
        polygon.translate(positionOn(shape, 1));
        painter.setBrush(QColor(shape.colour.rgb()));
        painter.drawPolygon(polygon);
    }
    return image;
}

int SwfMovie::demoCount()
{
    // Matches the eight entries of both the names and the recipes tables.
    return 8;
}

QString SwfMovie::demoName(int index)
{
    static const char *const names[] = {
        "Sunset Drift", "Ocean Pong", "Forest Hop", "Night Orbit",
        "Candy Slide", "Desert Run", "Arctic Glide", "Lava Lamp",
    };
    // The double modulo also wraps negative indices: -1 gives ((-1 % 8) + 8) % 8 = 7.
    const int i = ((index % demoCount()) + demoCount()) % demoCount();
    return QString::fromLatin1(names[i]);
}

SwfMovie SwfMovie::demo(int index)
{
    using Kind = Shape::Kind;
    struct Recipe
    {
        QColor background;
        QColor first, second, third;
    };
    static const Recipe recipes[] = {
        {QColor(0xE0, 0x6C, 0x3A), QColor(0xFF, 0xD1, 0x66), QColor(0x8E, 0x24, 0x4A), QColor(0xFF, 0xFF, 0xFF)},
        {QColor(0x1B, 0x4F, 0x8A), QColor(0xFF, 0xFF, 0xFF), QColor(0x7F, 0xD1, 0xF0), QColor(0xF2, 0xC1, 0x4E)},
        {QColor(0x2E, 0x6B, 0x34), QColor(0xA7, 0xD9, 0x6C), QColor(0x6B, 0x3E, 0x1F), QColor(0xFF, 0xF3, 0xB0)},
        {QColor(0x10, 0x12, 0x30), QColor(0xF5, 0xF0, 0xC8), QColor(0x5A, 0x7C, 0xE8), QColor(0xD0, 0x4F, 0xD8)},
        {QColor(0xF7, 0xC6, 0xD9), QColor(0xE8, 0x3F, 0x8A), QColor(0x55, 0xC2, 0xB4), QColor(0xFF, 0xFF, 0xFF)},
        {QColor(0xD9, 0xB3, 0x6C), QColor(0x8C, 0x4B, 0x1F), QColor(0x3C, 0x8D, 0xC4), QColor(0xFF, 0xEC, 0x8A)},
        {QColor(0xDD, 0xEE, 0xF7), QColor(0x4C, 0x8F, 0xC9), QColor(0x1E, 0x2F, 0x5C), QColor(0xA0, 0xC4, 0xE0)},
        {QColor(0x3A, 0x08, 0x08), QColor(0xFF, 0x5A, 0x1F), QColor(0xFF, 0xB3, 0x1F), QColor(0xC4, 0x1E, 0x3A)},
    };
    const int i = ((index % demoCount()) + demoCount()) % demoCount();
    const Recipe &r = recipes[i];

    SwfMovie movie;
    movie.stageSize = QSize(400, 300);
    movie.background = r.background;
    movie.frameRate = 24;
    // From 48 frames for demo 0 up to 104 for demo 7, at 24 frames per second.
    movie.frameCount = 48 + 8 * i;
    // Vary the layout with the index so no two demos look alike.
    const double shift = 20.0 * i;
    // A still bar across the bottom of the stage, then two shapes moving between their from and to
    // points; odd demos swap which of those two is the circle.
    movie.shapes = {
        {Kind::Rectangle, r.second, QSizeF(400, 60), QPointF(200, 270), QPointF(200, 270)},
        {i % 2 ? Kind::Circle : Kind::Rectangle, r.first, QSizeF(60 + 4 * i, 60 + 4 * i),
         QPointF(60 + shift / 2, 80 + shift / 3), QPointF(340 - shift / 2, 200 - shift / 4)},
        {i % 2 ? Kind::Rectangle : Kind::Circle, r.third, QSizeF(36, 36),
         QPointF(340 - shift, 60), QPointF(60 + shift / 2, 210)},
    };
    return movie;
}

SwfMovie SwfMovie::solidColour(const QColor &background, int frames)
{
    SwfMovie movie;
    movie.background = background;
    // At least one frame and no shapes, so the movie shows only the background colour.
    movie.frameCount = std::max(1, frames);
    return movie;
}

SwfMovie SwfMovie::keyWatcher(const QColor &background, const QColor &whileDown, int key)
{
    SwfMovie movie;
    movie.background = background;
    movie.frameCount = 2; // a movie of one frame would run its script once
    // The rectangle covers the stage. The key script hides or shows _root, so the rectangle's
    // colour shows while the key is down and the background shows otherwise.
    movie.shapes = {{Shape::Kind::Rectangle, whileDown, QSizeF(movie.stageSize), QPointF(200, 150), QPointF(200, 150)}};
    movie.watchedKey = key;
    return movie;
}

SwfMovie SwfMovie::savingCounter(const QColor &background, std::optional<int> value, const QString &objectName)
{
    SwfMovie movie;
    movie.background = background;
    movie.frameCount = 1;
    // XOR with 0xFFFFFF inverts red, green and blue and keeps alpha, so the square stands out:
    // black gives white.
    movie.shapes = {{Shape::Kind::Rectangle, QColor(background.rgb() ^ 0xFFFFFF), QSizeF(80, 80),
                     QPointF(200, 150), QPointF(200, 150)}};
    // The value, when given, replaces the stored counter; without it, the counter grows by one
    // each time the movie plays.
    movie.saveScript = SaveScript{objectName, value};
    return movie;
}
