// The favourites file's reader: any bytes in NAME.ini read as some sections
// and values, never a crash.

#include "FuzzInput.h"
#include "ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::MemoryFile file(data, size);
    const ProfileFile profile(file.path());
    const std::optional<QStringList> sections = profile.sectionNames();
    fuzz::require(sections.has_value());
    // The favourites menu reads each section's two keys.
    for (const QString &section : *sections) {
        fuzz::require(profile.sectionExists(section).has_value());
        fuzz::require(profile.readValue(section, QStringLiteral("Archive")).has_value());
        fuzz::require(profile.readValue(section, QStringLiteral("Position"), QStringLiteral("0")).has_value());
    }
    return 0;
}
