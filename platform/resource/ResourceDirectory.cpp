/*
 * Turns the type, name and language levels of a resource section into nested vectors and answers
 * lookups from them. Parse first takes over the section, then reads it through a Walker, which
 * refers to those bytes and keeps running totals for the whole parse; the first failed check ends
 * it. Lookups match the type, then the name, and leave the choice of language to PickLanguage. The
 * leaves they return live in the directory's vectors, so they last only as long as the directory
 * does and until it is parsed into again.
 */
#include "resource/ResourceDirectory.h"

#include <cstdlib>

#include "base/WinError.h"

namespace vt::rsrc {

namespace {

// In an entry's name field this bit marks the offset of a string instead of a number; in its
// target field it marks a further table instead of a data entry. The other 31 bits hold the
// offset.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kMaxLeaves = 1u << 16;
// Counts entries over all tables together. Many entries may point to the same table, so the file's
// size alone does not limit the work.
constexpr size_t kMaxEntriesVisited = 1u << 18;
// The language of the platform's user and system: U.S. English.
constexpr uint16_t kSystemLanguage = 0x409;

char16_t upperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Reads the directory tree with bounds and budget checks.
class Walker {
public:
    explicit Walker(const ResourceSection& s) : s_(s) {}

    bool u16(size_t at, uint16_t& v) const {
        // Comparing at first keeps the subtraction from wrapping.
        if (at > s_.bytes.size() || s_.bytes.size() - at < 2)
            return false;
        v = static_cast<uint16_t>(s_.bytes[at] | (s_.bytes[at + 1] << 8));
        return true;
    }
    bool u32(size_t at, uint32_t& v) const {
        uint16_t lo, hi;
        if (!u16(at, lo) || !u16(at + 2, hi))
            return false;
        v = lo | (static_cast<uint32_t>(hi) << 16);
        return true;
    }

    // Entries of the table at offset (relative to the directory root).
    struct Entry {
        uint32_t name, target;
    };
    // The two counts sit at bytes 12 and 14 of a 16-byte header, with 8-byte entries after it: 2
    // named and 3 numbered entries need 40 more bytes.
    bool table(uint32_t offset, std::vector<Entry>& entries) {
        size_t at = size_t{s_.directoryOffset} + offset;
        uint16_t named, ids;
        if (!u16(at + 12, named) || !u16(at + 14, ids))
            return false;
        size_t count = size_t{named} + ids;
        visited_ += count;
        if (visited_ > kMaxEntriesVisited)
            return false;
        // The count at at + 14 was readable, so at + 16 is within the section and this cannot
        // wrap. Checking before the resize keeps a false count from allocating more than the
        // section could fill.
        if (count * 8 > s_.bytes.size() - (at + 16))
            return false;
        entries.resize(count);
        for (size_t i = 0; i < count; ++i)
            if (!u32(at + 16 + 8 * i, entries[i].name) || !u32(at + 20 + 8 * i, entries[i].target))
                return false;
        return true;
    }

    // A string's offset counts from the root directory, and its length is in 16-bit units. Names
    // are upper-cased just as FromArgument does it, so that operator== can compare them directly.
    bool id(uint32_t field, ResourceId& out) const {
        if (!(field & kHighBit)) {
            if (field > 0xFFFF)
                return false;
            out = ResourceId::Number(static_cast<uint16_t>(field));
            return true;
        }
        size_t at = size_t{s_.directoryOffset} + (field & ~kHighBit);
        uint16_t length;
        if (!u16(at, length))
            return false;
        if (size_t{length} * 2 > s_.bytes.size() - (at + 2))
            return false;
        out.isName = true;
        out.name.resize(length);
        for (size_t i = 0; i < length; ++i) {
            uint16_t c = 0;
            u16(at + 2 + 2 * i, c);
            out.name[i] = upperAscii(static_cast<char16_t>(c));
        }
        return true;
    }

    // The data entry is located from the root directory, but the data it describes by RVA: with
    // baseRva 0x5000, an rva of 0x5120 starts at byte 0x120 of the section.
    bool leaf(uint32_t offset, uint16_t language, ResourceLeaf& out) {
        if (++leaves_ > kMaxLeaves)
            return false;
        size_t at = size_t{s_.directoryOffset} + offset;
        uint32_t rva, size;
        if (!u32(at, rva) || !u32(at + 4, size))
            return false;
        if (rva < s_.baseRva)
            return false;
        uint64_t start = uint64_t{rva} - s_.baseRva;
        // Comparing size with what remains after start avoids a sum that could overflow.
        if (start > s_.bytes.size() || size > s_.bytes.size() - start)
            return false;
        out = {language, static_cast<uint32_t>(start), size, s_.bytes.data() + start};
        return true;
    }

private:
    const ResourceSection& s_;
    size_t visited_ = 0;
    size_t leaves_ = 0;
};

}  // namespace

// "#123" becomes the number 123, while "#12x" and "#70000" fail the checks and are kept as names,
// including the '#'.
ResourceId ResourceId::FromArgument(LPCSTR arg) {
    if (IS_INTRESOURCE(arg))
        return Number(static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(arg)));
    if (arg[0] == '#') {
        char* end = nullptr;
        unsigned long v = std::strtoul(arg + 1, &end, 10);
        if (end != arg + 1 && *end == '\0' && v <= 0xFFFF)
            return Number(static_cast<uint16_t>(v));
    }
    ResourceId id;
    id.isName = true;
    for (const char* p = arg; *p; ++p)
        id.name.push_back(upperAscii(static_cast<unsigned char>(*p)));
    return id;
}

bool ResourceId::operator==(const ResourceId& other) const {
    return isName == other.isName && (isName ? name == other.name : number == other.number);
}

DWORD ResourceDirectory::Parse(ResourceSection section, ResourceDirectory& out) {
    // The section must be in place before the walk, because leaves store pointers into its bytes.
    // After an error, out may hold the types read so far and is not fit for lookups.
    out.section_ = std::move(section);
    out.types_.clear();
    Walker walk(out.section_);
    // Each level needs its own vector, since table() overwrites the one it is given while the
    // outer loops still iterate over theirs.
    std::vector<Walker::Entry> typeEntries, nameEntries, langEntries;
    if (!walk.table(0, typeEntries))
        return ERROR_INVALID_DATA;
    for (const auto& t : typeEntries) {
        Type type;
        if (!walk.id(t.name, type.id) || !(t.target & kHighBit))
            return ERROR_INVALID_DATA;
        if (!walk.table(t.target & ~kHighBit, nameEntries))
            return ERROR_INVALID_DATA;
        for (const auto& n : nameEntries) {
            Name name;
            if (!walk.id(n.name, name.id) || !(n.target & kHighBit))
                return ERROR_INVALID_DATA;
            if (!walk.table(n.target & ~kHighBit, langEntries))
                return ERROR_INVALID_DATA;
            for (const auto& l : langEntries) {
                ResourceLeaf leaf;
                // At this level the name field must be a 16-bit language number and the target a
                // data entry, so the high bit is refused in both.
                if ((l.name & kHighBit) || l.name > 0xFFFF || (l.target & kHighBit))
                    return ERROR_INVALID_DATA;
                if (!walk.leaf(l.target, static_cast<uint16_t>(l.name), leaf))
                    return ERROR_INVALID_DATA;
                name.languages.push_back(leaf);
            }
            type.names.push_back(std::move(name));
        }
        out.types_.push_back(std::move(type));
    }
    return 0;
}

const ResourceLeaf* ResourceDirectory::PickLanguage(const Name& name, uint16_t language, bool exactLanguage,
                                                    DWORD& error) {
    if (name.languages.empty()) {
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        return nullptr;
    }
    // This comes before the exact match, so language 0 with exactLanguage demands 0x409 and does
    // not accept a neutral resource.
    if (language == 0)
        language = kSystemLanguage;
    for (const auto& l : name.languages)
        if (l.language == language)
            return &l;
    if (exactLanguage) {
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        return nullptr;
    }
    for (const auto& l : name.languages)
        if (l.language == 0)
            return &l;
    return &name.languages.front();
}

const ResourceLeaf* ResourceDirectory::Find(const ResourceId& type, const ResourceId& name, uint16_t language,
                                            bool exactLanguage, DWORD& error) const {
    for (const auto& t : types_) {
        if (!(t.id == type))
            continue;
        for (const auto& n : t.names)
            if (n.id == name)
                return PickLanguage(n, language, exactLanguage, error);
        // The first type that matches decides; a later duplicate of it is not searched.
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

const ResourceLeaf* ResourceDirectory::FindFirst(const ResourceId& type, uint16_t language,
                                                 DWORD& error) const {
    for (const auto& t : types_) {
        if (!(t.id == type))
            continue;
        // A type without names is reported as a missing type.
        if (t.names.empty())
            break;
        return PickLanguage(t.names.front(), language, false, error);
    }
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

}  // namespace vt::rsrc
