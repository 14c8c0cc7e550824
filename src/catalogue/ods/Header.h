#pragma once

#include "OdsReader.h"

namespace ods {

class PageFile;

// What the header page says beyond HeaderInfo, for the reader itself.
struct HeaderDetails
{
    HeaderInfo info;
    std::uint32_t pagesPointerPage = 0; // first pointer page of RDB$PAGES
    std::uint32_t nextHeaderPage = 0;   // non-zero: the database continues in another file
    int flags = 0;
    int minorOriginal = 0; // the minor version the file was created with
    bool encrypted = false;
};

// Reads and checks page 0 of an open file; sets the file's page size.
// kind tells Old / Current / Unsupported / NotFirebird; false only for NotFirebird.
bool readHeader(PageFile &file, HeaderDetails *header, FileKind *kind, QString *message);

} // namespace ods
