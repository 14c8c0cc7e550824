#pragma once

#include <QString>
#include <QStringList>

// The comma-separated form in which the remembered recipients are stored.
//
// Writing joins the entries with ","; an entry holding a blank or control
// character (codes 1 to 32), a double quote or a comma is put in double quotes
// with its quotes doubled. An empty list gives "", a list of one empty entry
// gives two double quotes.
//
// Reading splits at commas and at characters with codes 1 to 32, skips such
// characters before the first entry and around each comma, takes a quoted
// entry up to its closing quote (a doubled quote stands for one), and lets a
// comma at the very end add a final empty entry.
QString toCommaText(const QStringList &entries);
QStringList fromCommaText(const QString &text);
