/*
 * Reads composed mail back for the tests. GPtr holds a GObject reference and drops it with
 * g_object_unref. parse builds a message from a memory stream over the bytes, decodedContent
 * writes a part's content through its transfer decoding into a fresh memory stream, and
 * allLinesEndInCrLf checks the line endings byte by byte.
 */
#pragma once

#include <QByteArray>
#include <gmime/gmime.h>
#include <memory>

// Reading composed mail back with GMime's own parser, for the mail tests.

struct GUnref
{
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref>;

inline GPtr<GMimeMessage> parse(const QByteArray &bytes)
{
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Returns a null pointer when GMime cannot build a message; the stream and parser are released
    // when the function returns.
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// A part's content with its transfer encoding undone.
inline QByteArray decodedContent(GMimeObject *object)
{
    // object must be a leaf GMimePart; a multipart does not pass GMIME_PART.
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

inline bool allLinesEndInCrLf(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // "a\nb" fails at its LF and "a\r" fails at its final CR; "a\r\nb" passes, since text
        // after the last break is allowed.
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return false;
    }
    return true;
}
