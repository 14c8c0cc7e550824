#pragma once

#include <QString>

// The embedded engine keeps its lock files in one directory, by default
// /tmp/firebird, shared by every user of the machine: whoever makes it first
// owns it, and every other user's engine then fails to attach any file.
// Each user's engine gets a directory of that user's own instead.
namespace EngineLockDirectory {

// Points FIREBIRD_LOCK at a directory of the user's own, made if need be:
// under $XDG_RUNTIME_DIR, else under the user's cache directory, else
// /tmp/jumbletop-firebird-<uid>; each must be a real directory owned by the
// user and closed to others. A FIREBIRD_LOCK already set is left alone.
// Call it first thing in main(), before anything reaches the engine, which
// reads the variable once. Returns the directory in use, empty when none
// could be made (the engine then uses its default).
QString useOwn();

} // namespace EngineLockDirectory
