#pragma once

#include <QImage>
#include <QRect>

class QWidget;

// Reads what the user sees on the screen, so that windows, menus and boxes
// lying over an area are part of its picture.
class ScreenReader final
{
public:
    ScreenReader() = delete;

    // The rectangle that widget takes on the screen, in global coordinates:
    // where it really is, whatever frame and caption bar its window has.
    static QRect screenRect(const QWidget *widget);

    // What the screen shows in globalRect, at 1:1. A null image when the
    // screen cannot be read: no screen at all, or a platform that offers no
    // screen reading (offscreen, minimal, some Wayland compositors).
    static QImage readScreen(const QRect &globalRect);

    // The picture of widget's rectangle on the screen. Where the screen cannot
    // be read, the widget's window is drawn into an image over the same
    // rectangle instead; windows of other programs are then missing from it.
    // A null image for a null or empty widget.
    static QImage grabWidgetArea(QWidget *widget);
};
