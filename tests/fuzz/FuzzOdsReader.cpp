// The reader of old catalogues, driven as `jumbletop-catalog list` and the
// conversion drive it: open, the tables, their columns, every row of FLASH
// (past the bad ones, as a salvage goes), every blob read to its end.

#include "FuzzInput.h"
#include "ReadThrough.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::MemoryFile file(data, size);
    const ods::ReadThrough totals = ods::readThrough(file.path());
    // What a file can hand out is bounded by what it holds: no row or blob
    // byte is made out of nothing.
    fuzz::require(totals.blobBytes <= std::uint64_t(size));
    fuzz::require(totals.rows + totals.badRows <= std::uint64_t(size) / 13 + 1);
    return 0;
}
