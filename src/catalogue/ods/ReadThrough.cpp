/*
 * Drives every read path of the old-catalogue reader against one file and keeps only counts and
 * messages: the header probe, opening, the table and column lists, each FLASH row and each of its
 * blobs read to the end. Damage in one row or blob is counted and reading goes on; only a failure
 * to open the database or FLASH, or a Failed step, stops the walk early.
 */
#include "ReadThrough.h"

#include "OdsReader.h"

#include <vector>

namespace ods {

ReadThrough readThrough(const QString &path)
{
    ReadThrough totals;
    // The probe's result is not kept; it runs so the header-only path is exercised as the list
    // uses it.
    probeFile(path);
    OdsError error;
    const std::unique_ptr<OdsDatabase> db = OdsDatabase::open(path, &error);
    if (!db) {
        totals.errors << error.message;
        return totals;
    }
    totals.opened = true;
    if (const auto tables = db->userTables(&error)) {
        for (const QString &table : *tables) {
            if (!db->columns(table, &error))
                totals.errors << error.message;
        }
    } else {
        totals.errors << error.message;
    }
    if (!db->openFlash(&error)) {
        totals.errors << error.message;
        return totals;
    }
    totals.flashOpened = true;
    db->flashRecordEstimate();
    std::vector<char> buffer(64 * 1024);
    FlashRow row;
    for (;;) {
        const OdsDatabase::Step step = db->nextFlashRow(&row, &error);
        if (step == OdsDatabase::Step::End)
            break;
        // BadRow and Failed both count as bad rows with their message; only Failed ends the loop.
        if (step != OdsDatabase::Step::Row) {
            ++totals.badRows;
            totals.errors << error.message;
            if (step == OdsDatabase::Step::Failed)
                break;
            continue;
        }
        ++totals.rows;
        for (const BlobRef &ref : {row.tumb, row.swf}) {
            if (ref.isNull())
                continue;
            const std::unique_ptr<BlobStream> blob = db->openBlob(ref, &error);
            if (!blob) {
                ++totals.badBlobs;
                totals.errors << error.message;
                continue;
            }
            // One 64 KB buffer is reused for every blob; a failed read is counted once and ends
            // that blob, with the bytes read before it still counted.
            for (;;) {
                const std::int64_t n = blob->read(buffer.data(), std::int64_t(buffer.size()));
                if (n < 0) {
                    ++totals.badBlobs;
                    totals.errors << blob->error().message;
                }
                if (n <= 0)
                    break;
                totals.blobBytes += std::uint64_t(n);
            }
        }
    }
    return totals;
}

} // namespace ods
