#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// The bytes of an encoded picture, or why there are none.
struct EncodedJpeg
{
    QByteArray bytes;
    QString error;

    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// JPEG files through libjpeg: JFIF, baseline, 24-bit colour on the way out;
// any readable JPEG on the way in. libjpeg's own error handler would exit()
// the process on a bad file, so every call here reports failures as values.
class JpegCodec final
{
public:
    JpegCodec() = delete;

    static constexpr int ScreenshotQuality = 90;
    static constexpr int ThumbnailQuality = 40;

    // quality is on libjpeg's scale, 1 to 100.
    static EncodedJpeg encode(const QImage &image, int quality);

    // A null image, and error set, when bytes are not a whole readable JPEG
    // (empty, cut short, not a JPEG at all, or a colour model we cannot show).
    static QImage decode(const QByteArray &bytes, QString *error = nullptr);

    // Lets libjpeg shrink by a factor of N/8 while decoding, choosing the
    // smallest picture that still covers atLeast in both directions, so the
    // card view does not decode more pixels than it will draw. The result is
    // never larger than the picture itself; an empty atLeast decodes in full.
    static QImage decodeScaled(const QByteArray &bytes, const QSize &atLeast,
                               QString *error = nullptr);
};
