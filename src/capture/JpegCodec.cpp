#include "JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// The libjpeg calls live in functions that hold only plain C structs, so that
// the longjmp out of a failing libjpeg call skips no C++ destructor.

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void exitWithError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (a damaged stretch of scan data that libjpeg mends) would go to
// stderr; the picture is still usable, so they are counted and not printed.
void keepQuiet(j_common_ptr) {}

void installErrorManager(ErrorManager *err, jpeg_common_struct *cinfo)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = exitWithError;
    err->pub.output_message = keepQuiet;
    err->message[0] = '\0';
}

// --- Writing into a QByteArray ---

struct ByteArrayDestination
{
    jpeg_destination_mgr pub;
    QByteArray *out;
    JOCTET buffer[16384];
};

void startDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean flushDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    dest->out->append(reinterpret_cast<const char *>(dest->buffer), sizeof dest->buffer);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<ByteArrayDestination *>(cinfo->dest);
    dest->out->append(reinterpret_cast<const char *>(dest->buffer),
                      qsizetype(sizeof dest->buffer - dest->pub.free_in_buffer));
}

bool compress(const QImage &rgb, int quality, QByteArray *out, char *message)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    ByteArrayDestination dest{};
    installErrorManager(&err, reinterpret_cast<jpeg_common_struct *>(&cinfo));

    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, err.message, sizeof err.message);
        return false;
    }

    jpeg_create_compress(&cinfo);
    dest.out = out;
    dest.pub.init_destination = startDestination;
    dest.pub.empty_output_buffer = flushDestination;
    dest.pub.term_destination = finishDestination;
    cinfo.dest = &dest.pub;

    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Defaults already give a JFIF header, sequential (baseline) scans and the
    // standard Huffman tables; force_baseline keeps every quantiser in 8 bits.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.optimize_coding = FALSE;

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// --- Reading from memory ---

void startSource(j_decompress_ptr) {}

// All bytes were handed over at the start: asking for more means the file
// was cut short. libjpeg's own memory source would pad it with an end marker
// and show a half-grey picture; a cut-off file is a failed read here.
boolean refillSource(j_decompress_ptr cinfo)
{
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void skipSource(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    if (size_t(count) > src->bytes_in_buffer)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void finishSource(j_decompress_ptr) {}

void chooseScale(jpeg_decompress_struct *cinfo, const QSize &atLeast)
{
    for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
        cinfo->scale_num = eighths;
        cinfo->scale_denom = 8;
        jpeg_calc_output_dimensions(cinfo);
        if (int(cinfo->output_width) >= atLeast.width()
            && int(cinfo->output_height) >= atLeast.height())
            return;
    }
}

enum class DecodeFailure { None, Library, TooLarge };

DecodeFailure decompress(const QByteArray &bytes, const QSize &atLeast, QImage *image,
                         char *message)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_source_mgr src{};
    installErrorManager(&err, reinterpret_cast<jpeg_common_struct *>(&cinfo));

    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::memcpy(message, err.message, sizeof err.message);
        return DecodeFailure::Library;
    }

    jpeg_create_decompress(&cinfo);
    src.next_input_byte = reinterpret_cast<const JOCTET *>(bytes.constData());
    src.bytes_in_buffer = size_t(bytes.size());
    src.init_source = startSource;
    src.fill_input_buffer = refillSource;
    src.skip_input_data = skipSource;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = finishSource;
    cinfo.src = &src;

    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    if (!atLeast.isEmpty())
        chooseScale(&cinfo, atLeast);
    jpeg_start_decompress(&cinfo);

    // A header may claim up to 65500 x 65500 pixels; QImage refuses what it
    // cannot allocate, and that must not become a crash.
    *image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailure::TooLarge;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return DecodeFailure::None;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

EncodedJpeg JpegCodec::encode(const QImage &image, int quality)
{
    EncodedJpeg result;
    if (image.isNull()) {
        result.error = QStringLiteral("There is no picture to encode.");
        return result;
    }
    if (quality < 1 || quality > 100) {
        result.error = QStringLiteral("JPEG quality %1 is outside 1 to 100.").arg(quality);
        return result;
    }

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    char message[JMSG_LENGTH_MAX] = {};
    if (!compress(rgb, quality, &out, message)) {
        result.error = QStringLiteral("Could not encode the picture as JPEG: %1")
                           .arg(QString::fromLocal8Bit(message));
        return result;
    }
    result.bytes = out;
    return result;
}

QImage JpegCodec::decode(const QByteArray &bytes, QString *error)
{
    return decodeScaled(bytes, QSize(), error);
}

QImage JpegCodec::decodeScaled(const QByteArray &bytes, const QSize &atLeast, QString *error)
{
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("The JPEG picture is empty."));
        return QImage();
    }

    QImage image;
    char message[JMSG_LENGTH_MAX] = {};
    switch (decompress(bytes, atLeast, &image, message)) {
    case DecodeFailure::None:
        setError(error, QString());
        return image;
    case DecodeFailure::TooLarge:
        setError(error, QStringLiteral("The JPEG picture is too large to be shown."));
        return QImage();
    case DecodeFailure::Library:
        break;
    }
    setError(error, QStringLiteral("Could not read the JPEG picture: %1")
                        .arg(QString::fromLocal8Bit(message)));
    return QImage();
}
