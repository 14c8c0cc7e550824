#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Texts in catalogue files are 8-bit bytes without a character set, shared
// with the Windows program, which reads them as Windows-1252.
namespace AnsiText {

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
QString decode(QByteArrayView bytes);

// Windows-1252 when every character has a byte there, else UTF-8; cut to at
// most maxBytes bytes without splitting a character.
QByteArray encode(const QString &text, int maxBytes);

} // namespace AnsiText
