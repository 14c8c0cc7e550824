#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Composes the Internet message (RFC 5322, MIME RFC 2045-2049) that the relay
// worker sends, with GMime: no hand-made MIME, base64 or header encoding.
//
// Headers: From as name-addr (GMime quotes or RFC 2047-encodes the name where
// the standard requires), To, Subject, Date, Message-Id, X-Mailer, and the
// MIME fields. Without attachments the message is one text/plain part; with
// them it is multipart/mixed, the text/plain body first, then one
// application/octet-stream part per file, base64, disposition attachment,
// with the file's name as both "name" and "filename". The body goes out 7bit
// when it is plain ASCII with short lines, otherwise quoted-printable or base64
// (charset utf-8), whichever GMime finds smaller.
class MessageComposer final
{
public:
    void clear();

    void setMailer(const QString &mailer) { m_mailer = mailer; }
    void setSender(const QString &name, const QString &address);
    void setRecipient(const QString &address) { m_recipient = address; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setBodyLines(const QStringList &lines) { m_bodyLines = lines; }
    // The file is read when compose() runs.
    void addAttachment(const QString &path) { m_attachments << path; }
    QStringList attachments() const { return m_attachments; }
    // The "Date" field; when not set, the moment compose() runs.
    void setDate(const QDateTime &date) { m_date = date; }

    // The whole message, every line ending in CR LF. Empty on failure (an
    // attachment that cannot be read), with error saying why.
    QByteArray compose(QString *error = nullptr) const;

private:
    QString m_mailer;
    QString m_senderName;
    QString m_senderAddress;
    QString m_recipient;
    QString m_subject;
    QStringList m_bodyLines;
    QStringList m_attachments;
    QDateTime m_date;
};
