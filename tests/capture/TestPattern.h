#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

// A picture in which every edge and corner can be told apart, so that a
// capture shifted by even one pixel, or taking in a neighbour, shows.
namespace TestPattern {

inline const QColor Frame(255, 0, 255);
inline const QColor TopLeft(220, 30, 30);
inline const QColor TopRight(30, 200, 40);
inline const QColor BottomLeft(30, 40, 210);
inline const QColor BottomRight(240, 230, 40);
inline const QColor Corner(0, 0, 0);

inline void paint(QPainter &p, const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    p.fillRect(0, 0, w, h, Frame);
    const QRect inner(2, 2, w - 4, h - 4);
    const int midX = w / 2, midY = h / 2;
    p.fillRect(QRect(QPoint(inner.left(), inner.top()), QPoint(midX - 1, midY - 1)), TopLeft);
    p.fillRect(QRect(QPoint(midX, inner.top()), QPoint(inner.right(), midY - 1)), TopRight);
    p.fillRect(QRect(QPoint(inner.left(), midY), QPoint(midX - 1, inner.bottom())), BottomLeft);
    p.fillRect(QRect(QPoint(midX, midY), QPoint(inner.right(), inner.bottom())), BottomRight);
    // One black pixel at the very top-left only.
    p.fillRect(0, 0, 1, 1, Corner);
}

inline QImage image(const QSize &size)
{
    QImage out(size, QImage::Format_RGB32);
    QPainter p(&out);
    paint(p, size);
    return out;
}

class Widget final : public QWidget
{
public:
    explicit Widget(const QSize &size, QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(size);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paint(p, size());
    }
};

// A flat colour, for the widgets around the pattern and the window over it.
class Solid final : public QWidget
{
public:
    Solid(const QColor &colour, QWidget *parent = nullptr) : QWidget(parent), m_colour(colour)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};

// The first pixel where a and b differ, or (-1,-1).
inline QPoint firstDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row))
                return QPoint(col, row);
    return QPoint(-1, -1);
}

} // namespace TestPattern
