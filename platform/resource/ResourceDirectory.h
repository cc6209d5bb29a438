// Platform-internal: a parsed PE resource directory (type, name, language),
// as found in our ELF modules and in PE files. Parsing checks every table,
// string and data entry against the section and caps the number of entries,
// so a hostile file can neither read out of bounds nor make the parse blow up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/WinTypes.h"
#include "resource/ImageFile.h"

namespace vt::rsrc {

// A type or name: a number, or a name kept upper-cased for comparison.
struct ResourceId {
    bool isName = false;
    uint16_t number = 0;
    std::u16string name;

    static ResourceId Number(uint16_t n) { return {false, n, {}}; }
    // From the ANSI argument of the API: MAKEINTRESOURCE, "#123" or a name.
    static ResourceId FromArgument(LPCSTR arg);
    bool operator==(const ResourceId& other) const;
};

// One resource of one language; the data lies in the section's bytes.
struct ResourceLeaf {
    uint16_t language = 0;
    uint32_t offset = 0;  // into ResourceSection::bytes
    uint32_t size = 0;
    const uint8_t* data = nullptr;  // the first byte, inside the directory's copy of the section
};

// Leaves point into the directory's own bytes, so a directory stays where it
// was parsed: it can be neither copied nor moved.
class ResourceDirectory {
public:
    ResourceDirectory() = default;
    ResourceDirectory(const ResourceDirectory&) = delete;
    ResourceDirectory& operator=(const ResourceDirectory&) = delete;

    // Parses section; returns 0 or ERROR_INVALID_DATA (13) for a malformed
    // directory. The directory keeps the section's bytes.
    static DWORD Parse(ResourceSection section, ResourceDirectory& out);

    // The resource of that type and name in the preferred language: the exact
    // language, then the neutral language (0), then the first held; language
    // 0 prefers the system's language, U.S. English (0x409). Returns nullptr
    // and sets error to 1813 (type), 1814 (name) or 1815 (language: only
    // when exactLanguage).
    const ResourceLeaf* Find(const ResourceId& type, const ResourceId& name, uint16_t language,
                             bool exactLanguage, DWORD& error) const;
    // The first resource of the type, whatever its name (version blocks).
    const ResourceLeaf* FindFirst(const ResourceId& type, uint16_t language, DWORD& error) const;

    static std::span<const uint8_t> Data(const ResourceLeaf& leaf) { return {leaf.data, leaf.size}; }

private:
    struct Name {
        ResourceId id;
        std::vector<ResourceLeaf> languages;
    };
    struct Type {
        ResourceId id;
        std::vector<Name> names;
    };

    static const ResourceLeaf* PickLanguage(const Name& name, uint16_t language, bool exactLanguage,
                                            DWORD& error);

    ResourceSection section_;
    std::vector<Type> types_;
};

}  // namespace vt::rsrc
