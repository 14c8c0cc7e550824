#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// File services in the program's directory, which behaves like a file system
// that ignores letter case: "Flash.swf", "flash.SWF" and "FLASH.SWF" are one file.
namespace FileTools {

// The path of the entry in dir whose name equals name without regard to case;
// dir + name itself when it exists as written or when no entry matches.
// dir ends in a separator.
QString resolveCaseInsensitive(const QString &dir, const QString &name);

// The names of every entry of dir (hidden ones included, "." and ".." left
// out) in the file system's own bytes, so that a name that is not valid UTF-8
// still names its file. Empty when dir cannot be read.
QList<QByteArray> entryNames(const QString &dir);

// Writes bytes to path in one piece: a temporary file beside it is written,
// flushed, checked to hold every byte, and only then renamed over path, so a
// reader never sees half a file and a full disk never costs the old one.
// On failure nothing at path changes and error says why in a sentence for the
// user, naming the file: "Could not save /path/Flash.jpg: the disk is full".
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// What stopped a write (an errno value), said for the user: "the disk is full".
QString writeFailureReason(int code);

// True when another open file description holds an exclusive lock on the file,
// as the embedded database engine does on every catalogue it has attached.
// A file that cannot be opened or locked for any other reason is not "held".
bool isLockedByAnotherHolder(const QString &path);
bool isLockedByAnotherHolder(const QByteArray &nativePath);

// The processes that hold a whole-file lock (flock) on the file, as the
// kernel lists them in /proc/locks: the one that took each lock, which stays
// its holder when a child inherited the descriptor. Reading the list takes no
// lock, so it never stands in the way of an engine attaching at that moment.
// nullopt when the list cannot be read or the file does not exist.
std::optional<QList<qint64>> lockHolders(const QByteArray &nativePath);

// Marks every descriptor of this process that is open on the file
// close-on-exec. The embedded engine opens catalogues without it, and a
// program started meanwhile would keep the engine's lock on the file for as
// long as it runs.
void keepFromChildProcesses(const QByteArray &nativePath);

// True when the file cannot be opened for writing: no write permission bit for
// owner, group or others (the read-only attribute), or open(O_RDWR) fails.
// The bits count even for root, who may always open for writing.
bool isReadOnly(const QString &path);
bool isReadOnly(const QByteArray &nativePath);

// True when the path names a regular file (a directory does not count).
bool isFile(const QByteArray &nativePath);

} // namespace FileTools
