// Platform-internal: finds the resource directory inside an executable image
// file, without loading it. Our ELF modules carry the directory in a section
// named .rsrc (data offsets relative to the section, base 0); PE files name
// it in their resource data directory (data offsets are RVAs, translated
// through the section that holds the directory). Every read is bounds-checked
// against the file and capped in size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/WinTypes.h"

namespace vt::rsrc {

struct ResourceSection {
    std::vector<uint8_t> bytes;    // the section holding the directory
    uint32_t baseRva = 0;          // RVA of bytes[0]; data entries subtract it
    uint32_t directoryOffset = 0;  // where the root directory starts in bytes
};

// Largest resource section read (the modules carry a few hundred KiB).
inline constexpr size_t kMaxSectionBytes = 64u << 20;

// Reads the resource section of the file at hostPath. Returns 0, or the
// Windows error number: 2/3/5 from opening, 193 (ERROR_BAD_EXE_FORMAT) for a
// file that is neither a little-endian ELF object nor a PE image or whose
// headers are truncated or inconsistent, 1812 (ERROR_RESOURCE_DATA_NOT_FOUND)
// for an image without resources.
DWORD ReadResourceSection(const std::string& hostPath, ResourceSection& out);

}  // namespace vt::rsrc
