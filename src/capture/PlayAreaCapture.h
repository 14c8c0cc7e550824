#pragma once

#include "JpegCodec.h"

#include <QImage>
#include <QSize>
#include <QString>

class QWidget;

// Pictures of the play area as the screen shows it, turned into the two JPEG
// files the program keeps: the full-size screenshot sent with a mail, and the
// thumbnail stored with a game.
class PlayAreaCapture final
{
public:
    PlayAreaCapture() = delete;

    static constexpr QSize ThumbnailSize{200, 150};

    // The play area's rectangle on the screen, read at this moment.
    static QImage capture(QWidget *playArea);

    // capture stretched to exactly 200 x 150 without keeping its proportions,
    // rows and columns dropped or repeated rather than smoothed.
    static QImage thumbnailImage(const QImage &capture);

    // The capture at its own size, quality 90.
    static EncodedJpeg screenshotJpeg(QWidget *playArea);
    // The capture as a 200 x 150 thumbnail, quality 40.
    static EncodedJpeg thumbnailJpeg(QWidget *playArea);

    // Capture, encode and write in one piece; path keeps its old content on
    // any failure, and error says why.
    static bool writeScreenshot(QWidget *playArea, const QString &path, QString *error = nullptr);
    static bool writeThumbnail(QWidget *playArea, const QString &path, QString *error = nullptr);
};
