#pragma once

#include <QByteArray>
#include <QString>

// Texts in catalogue files are 8-bit bytes without a character set: files made
// by older tools hold Windows-1252, ours hold UTF-8.
namespace AnsiText {

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
QString decode(const QByteArray &bytes);

// UTF-8, cut to at most maxBytes bytes without splitting a character.
QByteArray encode(const QString &text, int maxBytes);

} // namespace AnsiText
