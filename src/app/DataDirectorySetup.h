#pragma once

#include <QString>

// The program's directory (AppDir): beside the executable for a build or a
// portable copy that holds a catalogue, otherwise $XDG_DATA_HOME/jumbletop,
// which gets the demo catalogue when it is made on the first start.
// Problems go to the standard error; the program starts regardless.
QString prepareDataDirectory(const QString &programDir);
