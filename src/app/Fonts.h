#pragma once

// The windows were laid out for "MS Sans Serif" and the menu for "Tahoma".
// Where those are missing, a face of the same widths (Arial's metrics) keeps
// every caption inside its control; the wider default sans face would not.
void installFontSubstitutes();
