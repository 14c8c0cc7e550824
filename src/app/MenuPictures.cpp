/*
 * Draws the card view's menu pictures in code. Each index given to picture paints a transparent 16
 * x 16 pixmap with antialiased shapes and wraps it in an icon. drawMenuPictures collects indexes 0
 * to 8 in order, so a picture's place in the list is its index. All pictures share one outline
 * colour and four fills, and the star path and green plus are reused by more than one picture.
 */
#include "MenuPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace {

// Ten points alternate between the outer and inner radius, 36 degrees apart, starting straight up
// at -90 degrees: i = 0 is (centre.x, centre.y - outer) and i = 1 is on the inner radius at -54
// degrees.
QPainterPath star(QPointF centre, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2) ? inner : outer;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * qCos(a), centre.y() + r * qSin(a));
        // The first point starts the subpath and each later one joins it, so the closed path is
        // one ten-sided outline.
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

const QColor kOutline(0x40, 0x40, 0x40);
const QColor kGold(0xF2, 0xC1, 0x2E);
const QColor kGreen(0x2E, 0x9E, 0x45);
const QColor kRed(0xD0, 0x33, 0x33);
const QColor kBlue(0x2F, 0x6F, 0xC6);

// Two crossing bars, 7 by 2 and 2 by 7, centred on the point. The pen is left off afterwards, so
// each caller draws the plus last.
void drawPlus(QPainter &p, QPointF centre)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(QRectF(centre.x() - 3.5, centre.y() - 1, 7, 2));
    p.drawRect(QRectF(centre.x() - 1, centre.y() - 3.5, 2, 7));
}

QIcon picture(int index)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes sit on half-pixel coordinates so that this 1-pixel pen covers whole pixels.
    p.setPen(QPen(kOutline, 1));
    switch (index) {
    case 0: // add to favourites
        p.setBrush(kGold);
        p.drawPath(star({6.5, 7.5}, 6.5, 2.8));
        drawPlus(p, {12, 12});
        break;
    case 1: { // play
        QPolygonF triangle({{4, 2.5}, {13.5, 8}, {4, 13.5}});
        p.setBrush(kGreen);
        p.drawPolygon(triangle);
        break;
    }
    case 2: // rename: a pencil over a line
        p.setPen(QPen(kOutline, 1));
        p.drawLine(QPointF(2, 14.5), QPointF(14, 14.5));
        p.setBrush(kGold);
        p.drawPolygon(QPolygonF({{3, 12}, {4, 9}, {11, 2}, {14, 5}, {7, 12}}));
        p.setBrush(kRed);
        p.drawPolygon(QPolygonF({{11, 2}, {12.5, 0.5}, {15.5, 3.5}, {14, 5}}));
        break;
    case 3: // delete
        p.setPen(QPen(kRed, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case 4: // add a game: a page with a plus
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({{2.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {2.5, 14.5}}));
        drawPlus(p, {11.5, 11.5});
        break;
    case 5: { // help
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        QFont font;
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case 6: // catalogue: a stack of cards
        p.setBrush(QColor(0xE8, 0xE8, 0xE8));
        p.drawRect(QRectF(4.5, 1.5, 10, 8));
        p.setBrush(kBlue);
        p.drawRect(QRectF(1.5, 5.5, 10, 9));
        break;
    case 7: // favourites
        p.setBrush(kGold);
        p.drawPath(star({8, 8}, 7.5, 3.2));
        break;
    // Reached for index 8 and for any other index outside 0 to 7.
    default: // a favourite: a small star on a card
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(kGold);
        p.setPen(QPen(kOutline, 0.8));
        p.drawPath(star({8, 8}, 4.5, 2));
        break;
    }
    // Painting ends before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QList<QIcon> drawMenuPictures()
{
    QList<QIcon> pictures;
    // Indexes 0 to 8 give the nine pictures; 8 takes the default case.
    for (int i = 0; i < 9; ++i)
        pictures << picture(i);
    return pictures;
}
