// The reader of NAME.GAMELINK files: a link read from any bytes is one that
// writes and reads back the same.

#include "CatalogueLink.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::MemoryFile file(data, size);
    QString why;
    const std::optional<CatalogueLink> link = CatalogueLink::readFile(file.path(), &why);
    fuzz::require(link.has_value() || !why.isEmpty());
    if (link) {
        std::optional<CatalogueLink> again = CatalogueLink::fromAddress(link->address());
        fuzz::require(again.has_value());
        again->user = link->user;
        fuzz::require(*again == *link);
    }
    return 0;
}
