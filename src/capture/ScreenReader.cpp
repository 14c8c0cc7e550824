#include "ScreenReader.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

QRect ScreenReader::screenRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QImage ScreenReader::readScreen(const QRect &globalRect)
{
    if (globalRect.isEmpty())
        return QImage();
    QScreen *screen = QGuiApplication::screenAt(globalRect.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();

    // With no window given, grabWindow takes coordinates relative to the
    // screen it is called on; on X11 it copies from the root window, which
    // spans every screen of the desktop.
    const QRect onScreen = globalRect.translated(-screen->geometry().topLeft());
    const QPixmap pixmap = screen->grabWindow(0, onScreen.x(), onScreen.y(),
                                              onScreen.width(), onScreen.height());
    return pixmap.toImage();
}

QImage ScreenReader::grabWidgetArea(QWidget *widget)
{
    if (!widget || widget->size().isEmpty())
        return QImage();

    const QImage fromScreen = readScreen(screenRect(widget));
    if (!fromScreen.isNull())
        return fromScreen;

    // Draw the whole window over the widget's area rather than the widget
    // alone, so that sibling widgets lying over it still show as they would.
    QWidget *window = widget->window();
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->grab(inWindow).toImage();
}
