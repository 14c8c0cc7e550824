#pragma once

#include <QString>

// Making new catalogue files: a Firebird database (dialect 3, page size 16384,
// the largest the engine takes: a large movie then costs half the synchronous
// page writes it would on 8192-byte pages)
// with table FLASH and procedure FLASH_UTUMB. The program itself only opens
// existing catalogues; the catalogue tool and the tests make them.
namespace CatalogueFile {

// Creates the file with its table and procedure. Refuses to touch an existing
// file. Throws DataError; on failure no file is left behind.
void create(const QString &path, const QString &user, const QString &password);

} // namespace CatalogueFile
