#pragma once

#include <QString>

// Where the program keeps its catalogues, working files and favourites.
//
// A build tree or a portable copy keeps them beside the executable, as the
// program always did; an installed program cannot (/usr/bin is not the user's
// to write), so it keeps them in the user's data home instead.
namespace DataDirectory {

// True when dir holds a file whose name ends in ".game" in any letter case.
bool holdsCatalogue(const QString &dir);

struct Choice
{
    QString path;         // ends in '/'
    bool created = false; // the directory did not exist before this call
    QString error;        // set when the data home directory could not be made
};

// programDir when it holds a catalogue and this user may write it (and it has
// a write permission bit: root ignores the bits, the program does not); otherwise
// dataHome + "/jumbletop", made if missing. When it cannot be made, the
// choice falls back to programDir with error set, so the program still starts.
Choice choose(const QString &programDir, const QString &dataHome);

} // namespace DataDirectory
