/*
 * Captures the play area from the screen and turns it into JPEG bytes or files. capture reads the
 * widget's area from the screen, thumbnailImage shrinks that picture, the two Jpeg methods encode
 * it at the fixed screenshot and thumbnail qualities, and the two write methods pass the encoded
 * bytes to an atomic file write, or stop with the encoder's reason.
 */
#include "PlayAreaCapture.h"

#include "FileTools.h"
#include "ScreenReader.h"

namespace {

// A failed encoding returns before the file is touched, so path is not written; error, when given,
// receives the encoder's own reason.
bool writeJpeg(const EncodedJpeg &jpeg, const QString &path, QString *error)
{
    if (!jpeg) {
        if (error)
            *error = jpeg.error;
        return false;
    }
    return FileTools::writeAtomically(path, jpeg.bytes, error);
}

} // namespace

QImage PlayAreaCapture::capture(QWidget *playArea)
{
    return ScreenReader::grabWidgetArea(playArea);
}

QImage PlayAreaCapture::thumbnailImage(const QImage &capture)
{
    if (capture.isNull())
        return QImage();
    return capture.scaled(ThumbnailSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

EncodedJpeg PlayAreaCapture::screenshotJpeg(QWidget *playArea)
{
    return JpegCodec::encode(capture(playArea), JpegCodec::ScreenshotQuality);
}

EncodedJpeg PlayAreaCapture::thumbnailJpeg(QWidget *playArea)
{
    return JpegCodec::encode(thumbnailImage(capture(playArea)), JpegCodec::ThumbnailQuality);
}

bool PlayAreaCapture::writeScreenshot(QWidget *playArea, const QString &path, QString *error)
{
    return writeJpeg(screenshotJpeg(playArea), path, error);
}

bool PlayAreaCapture::writeThumbnail(QWidget *playArea, const QString &path, QString *error)
{
    return writeJpeg(thumbnailJpeg(playArea), path, error);
}
