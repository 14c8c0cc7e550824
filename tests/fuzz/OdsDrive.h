#pragma once

// Reads everything an old catalogue holds through the reader, as the tool's
// list and the conversion do together: shared by the fuzz target and by the
// test that replays what the fuzzing found.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace OdsDrive {

struct Totals
{
    bool opened = false;      // the file opened as a database
    bool flashOpened = false; // and FLASH could be read
    std::uint64_t rows = 0;
    std::uint64_t badRows = 0;
    std::uint64_t blobBytes = 0;
    std::uint64_t badBlobs = 0;
    QStringList errors; // every message, in order
};

Totals readAll(const QString &path);

} // namespace OdsDrive
