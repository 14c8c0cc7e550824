// GMime pulls in GLib, whose headers use names that Qt's keywords would
// rewrite: include it before anything from Qt.
#include <gmime/gmime.h>

#include "MessageComposer.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <memory>
#include <mutex>
#include <vector>

namespace {

void initGMime()
{
    // g_mime_init runs at most once per process, even when compose() runs on several threads.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Deleter for GPtr: releases the one GObject reference it holds, and accepts null.
struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Takes a reference to content's stream; the caller keeps its own.
void setContent(GMimePart *part, const QByteArray &bytes)
{
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), bytes.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
}

GPtr<GMimeTextPart> makeBody(const QStringList &lines)
{
    QByteArray text;
    // Every line, the last one included, ends in CR LF, so an empty list gives an empty body.
    for (const QString &line : lines)
        text += line.toUtf8() + "\r\n"; // canonical form (RFC 2049), also inside base64
    GPtr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    // The charset is us-ascii only when no byte is at or above 0x80, and utf-8 otherwise.
    g_mime_text_part_set_charset(body.get(), isAscii(text) ? "us-ascii" : "utf-8");
    setContent(GMIME_PART(body.get()), text);
    GMimePart *part = GMIME_PART(body.get());
    // GMime judges the content itself: under the 7-bit constraint, a body that is not plain ASCII
    // or has long lines gets quoted-printable or base64.
    GMimeContentEncoding encoding =
        g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
    if (encoding == GMIME_CONTENT_ENCODING_DEFAULT)
        encoding = GMIME_CONTENT_ENCODING_7BIT; // say so, rather than leave it implied
    g_mime_part_set_content_encoding(part, encoding);
    return body;
}

GPtr<GMimePart> makeAttachment(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // A read can fail after the file opened, so the error state is checked again after readAll().
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    GPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    // Sets Content-Disposition's "filename" and Content-Type's "name".
    g_mime_part_set_filename(part.get(), QFileInfo(path).fileName().toUtf8().constData());
    // Always base64, so every byte of the file reaches the receiver unchanged.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    setContent(part.get(), bytes);
    return part;
}

} // namespace

// Resets every field, the date included, to that of a default-constructed composer.
void MessageComposer::clear()
{
    *this = MessageComposer();
}

void MessageComposer::setSender(const QString &name, const QString &address)
{
    m_senderName = name;
    m_senderAddress = address;
}

QByteArray MessageComposer::compose(QString *error) const
{
    initGMime();

    // Every attachment is read before the message is built, so an unreadable file ends compose()
    // with makeAttachment's error and nothing else is made.
    std::vector<GPtr<GMimePart>> files;
    for (const QString &path : m_attachments) {
        GPtr<GMimePart> part = makeAttachment(path, error);
        if (!part)
            return {};
        files.push_back(std::move(part));
    }

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject *object = GMIME_OBJECT(message.get());

    const QByteArray senderName = m_senderName.toUtf8();
    // An empty name gives a bare address; the name goes to GMime as UTF-8, and GMime encodes it
    // where the standard needs it.
    GPtr<InternetAddress> from(internet_address_mailbox_new(
        senderName.isEmpty() ? nullptr : senderName.constData(), m_senderAddress.toUtf8().constData()));
    internet_address_set_charset(from.get(), "utf-8");
    internet_address_list_add(g_mime_message_get_from(message.get()), from.get());

    // The list keeps its own reference, so releasing the GPtr afterwards leaves the address in the
    // message.
    GPtr<InternetAddress> to(internet_address_mailbox_new(nullptr, m_recipient.toUtf8().constData()));
    internet_address_list_add(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO),
                              to.get());

    g_mime_message_set_subject(message.get(), m_subject.toUtf8().constData(), "utf-8");

    // An invalid date, as a default QDateTime is, means now, written with the local zone's offset.
    const QDateTime when = m_date.isValid() ? m_date : QDateTime::currentDateTime();
    GDateTime *date = g_date_time_new_from_unix_local(when.toSecsSinceEpoch());
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);

    // Large providers refuse mail without a Message-Id (RFC 5322 3.6.4 "SHOULD").
    const qsizetype at = m_senderAddress.lastIndexOf(u'@');
    QString idDomain = at >= 0 ? m_senderAddress.mid(at + 1) : QString();
    if (idDomain.isEmpty())
        idDomain = QSysInfo::machineHostName();
    if (idDomain.isEmpty())
        idDomain = QStringLiteral("localhost");
    char *id = g_mime_utils_generate_message_id(idDomain.toUtf8().constData());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);

    if (!m_mailer.isEmpty())
        g_mime_object_set_header(object, "X-Mailer", m_mailer.toUtf8().constData(), "utf-8");

    GPtr<GMimeTextPart> body = makeBody(m_bodyLines);
    if (files.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
    } else {
        // The body goes first, then the files in the order they were added.
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        for (const GPtr<GMimePart> &file : files)
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions *options = g_mime_format_options_new();
    // DOS newlines make every line of the output end in CR LF.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    const ssize_t written = g_mime_object_write_to_stream(object, options, out.get());
    g_mime_format_options_free(options);
    if (written < 0) {
        if (error)
            *error = QStringLiteral("The message could not be composed");
        return {};
    }
    // The bytes are copied out while the stream that owns them still exists, since out releases it
    // on return.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}
