#pragma once

#include <QFont>

// The windows were laid out for "MS Sans Serif" at 11 pixels and the menu for
// "Tahoma"; neither exists on a Linux desktop. windowFont() gives the face and
// size that keep every caption whole in the control the layout gives it:
// a face with Arial's widths (Liberation Sans, Arimo or Arial, from
// fonts-liberation) one pixel smaller, since the radio buttons here leave their
// text less room than the Windows ones did; or, where none of those is
// installed, DejaVu Sans (every Debian desktop has it), whose wider letters
// need two pixels less.
QFont windowFont(int designPixelSize);

// Points the two Windows face names at the face windowFont() chose, for text
// that names them (the menu's style sheet, the wait window).
void installFontSubstitutes();
