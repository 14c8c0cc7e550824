#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Copies a file to a name that no file has yet, never replacing one: the
// bytes go to a temporary file beside the target, are flushed to the disk,
// and only then take the target's name, and only if nothing has taken it
// meanwhile. Whatever stops the copy (a full disk, a cancel, a file that
// appeared) leaves no piece of it behind.
namespace FileCopy {

enum class Outcome { Copied, TargetExists, Cancelled, Failed };

struct Result
{
    Outcome outcome = Outcome::Failed;
    QString error; // for Failed: a sentence for the user, naming the file
};

// Called after each piece with the bytes copied so far and in all; false cancels.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Paths in the file system's own bytes.
Result copyToNewName(const QByteArray &source, const QByteArray &target, const Progress &progress = {});

} // namespace FileCopy
