#pragma once

// Reads everything an old catalogue holds, as the tool's list and the
// conversion do together (open, the tables and their columns, every row of
// FLASH past the damaged ones, every blob to its end), keeping only counts and
// messages: what the fuzz target drives, and what a read-through costs.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace ods {

struct ReadThrough
{
    bool opened = false;      // the file opened as a database
    bool flashOpened = false; // and FLASH could be read
    std::uint64_t rows = 0;
    std::uint64_t badRows = 0;
    std::uint64_t blobBytes = 0;
    std::uint64_t badBlobs = 0;
    QStringList errors; // every message, in order
};

ReadThrough readThrough(const QString &path);

} // namespace ods
