#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// A small Flash movie described as a scene: a stage with a background colour and
// a few filled shapes that glide in a straight line from one position to another
// and back again over the movie's frames, then loop. toSwf() writes it as an uncompressed SWF
// (version 8, ActionScript 2) that any Flash player can play; previewImage()
// draws its first frame the same way, so a catalogue thumbnail matches the movie.
//
// Coordinates are stage pixels with the origin at the top left corner.
class SwfMovie final
{
public:
    struct Shape
    {
        enum class Kind { Rectangle, Circle };

        Kind kind = Kind::Rectangle;
        QColor colour = Qt::white;
        QSizeF size {40, 40}; // a circle uses the width as its diameter
        QPointF from;         // centre on the first frame
        QPointF to;           // centre half-way through the frames
    };

    // What the movie's ActionScript does, run once on the first frame.
    struct SaveScript
    {
        // SharedObject.getLocal(objectName); data.counter = value, or the
        // stored counter plus one when no value is given; flush(); then
        // trace("counter=" + data.counter).
        QString objectName = QStringLiteral("save");
        std::optional<int> value;
    };

    QSize stageSize {400, 300};
    QColor background = Qt::black;
    double frameRate = 24.0;
    int frameCount = 1;
    QList<Shape> shapes;
    std::optional<SaveScript> saveScript;
    // Each frame runs ticks = (ticks | 0) + 1; trace("tick " + ticks), so a
    // host that listens to trace output can see whether frames advance.
    bool traceTicks = false;
    // When not 0, each frame runs _root._visible = Key.isDown(watchedKey);
    // trace("key " + Key.isDown(watchedKey)): the shapes show only while that
    // key (a Flash key code, 39 is the right arrow) is down.
    int watchedKey = 0;

    QByteArray toSwf() const;
    QImage previewImage(QSize size = QSize(200, 150)) const;

    // The centre of a shape on a frame (1-based), as both toSwf and
    // previewImage place it.
    QPointF positionOn(const Shape &shape, int frame) const;

    // The ready-made movies of the demo catalogue: demoCount() distinct scenes,
    // each of them looping; index is taken modulo demoCount().
    static int demoCount();
    static SwfMovie demo(int index);
    static QString demoName(int index);

    // A stage of one colour with nothing on it.
    static SwfMovie solidColour(const QColor &background, int frames = 1);
    // A movie that counts its plays in a SharedObject (see SaveScript) and
    // shows a square on a background of the given colour.
    static SwfMovie savingCounter(const QColor &background, std::optional<int> value = std::nullopt,
                                  const QString &objectName = QStringLiteral("save"));

    // A stage of one colour that turns to the other while the key is down
    // (see watchedKey), and traces the key's state on every frame.
    static SwfMovie keyWatcher(const QColor &background, const QColor &whileDown, int key);

    // A circle is written as a regular polygon with this many corners.
    static constexpr int circleSegments = 32;
};
