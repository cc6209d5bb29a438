/*
 * Keeps a module's resources in nested sorted maps and lays them out as one PE resource directory.
 * serialize() makes two passes: the first sizes the parts to fix their offsets, the second writes
 * them through a ByteWriter. Both walk types_ in map order, so ResId's ordering decides the table
 * order, and the sizes counted first must equal the bytes written later. An empty tree still
 * yields the 16-byte root header.
 */
#include "ResourceTree.h"

#include "ByteWriter.h"

namespace vtrc {

namespace {

// The same top bit has two uses: in an entry's second field it marks an offset to a further table
// instead of a data entry, in the first field an offset to a string instead of a number.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kNameFlag = 0x80000000u;
constexpr size_t kDirectoryHeader = 16;
constexpr size_t kDirectoryEntry = 8;
constexpr size_t kDataEntry = 16;

}  // namespace

// Folds only a to z, so names that differ in ASCII case share one key.
ResId ResId::name(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return ResId{std::move(s)};
}

std::string ResId::describe() const {
    if (!isName())
        return std::to_string(std::get<0>(value));
    std::string out;
    for (char16_t c : std::get<1>(value))
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The directory format wants named entries ahead of numbered ones in each table, so this order is
// part of the output.
bool ResId::operator<(const ResId& other) const {
    if (isName() != other.isName())
        return isName();
    return value < other.value;
}

bool ResourceTree::add(const ResId& type, const ResId& name, uint16_t language, std::vector<uint8_t> data) {
    auto& langs = types_[type][name];
    // emplace leaves data that is already there untouched, so the first resource stays.
    return langs.emplace(language, std::move(data)).second;
}

bool ResourceTree::contains(const ResId& type, const ResId& name, uint16_t language) const {
    auto t = types_.find(type);
    if (t == types_.end())
        return false;
    auto n = t->second.find(name);
    return n != t->second.end() && n->second.count(language) != 0;
}

std::vector<uint8_t> ResourceTree::serialize() const {
    // First pass: where every table, string, data entry and datum goes.
    size_t dirBytes = kDirectoryHeader + kDirectoryEntry * types_.size();
    size_t leafCount = 0;
    for (const auto& [type, names] : types_) {
        dirBytes += kDirectoryHeader + kDirectoryEntry * names.size();
        for (const auto& [name, langs] : names) {
            dirBytes += kDirectoryHeader + kDirectoryEntry * langs.size();
            leafCount += langs.size();
        }
    }
    // A name used in several places is stored once, and its entries share the offset. The zeros
    // are replaced below.
    std::map<std::u16string, uint32_t> stringOffsets;
    size_t stringBytes = 0;
    auto noteString = [&](const ResId& id) {
        if (!id.isName())
            return;
        const auto& s = std::get<1>(id.value);
        stringOffsets.emplace(s, 0);
    };
    for (const auto& [type, names] : types_) {
        noteString(type);
        for (const auto& [name, langs] : names)
            noteString(name);
    }
    // Strings are written in sorted order; offsets follow that order.
    for (auto& [s, offset] : stringOffsets) {
        offset = static_cast<uint32_t>(dirBytes + stringBytes);
        stringBytes += 2 + 2 * s.size();
    }
    // One numbered type, one resource named AB and one language need 3 * 24 = 72 bytes of tables
    // and 2 + 4 of string; 78 rounds up to 80 for the data entry, which ends at 96, where the data
    // starts.
    size_t dataEntriesStart = (dirBytes + stringBytes + 3) & ~size_t{3};
    size_t dataStart = (dataEntriesStart + kDataEntry * leafCount + 7) & ~size_t{7};

    ByteWriter out;
    auto header = [&](const auto& children) {
        uint16_t named = 0;
        uint16_t ids = 0;
        for (const auto& child : children)
            (child.first.isName() ? named : ids)++;
        out.u32(0);  // characteristics
        out.u32(0);  // time stamp
        out.u16(0);  // major version
        out.u16(0);  // minor version
        out.u16(named);
        out.u16(ids);
    };
    auto nameField = [&](const ResId& id) {
        return id.isName() ? (kNameFlag | stringOffsets.at(std::get<1>(id.value))) : std::get<0>(id.value);
    };

    // Directory tables, breadth first: root, all type tables, all name tables.
    size_t next = kDirectoryHeader + kDirectoryEntry * types_.size();
    header(types_);
    for (const auto& [type, names] : types_) {
        out.u32(nameField(type));
        out.u32(kSubdirectoryFlag | static_cast<uint32_t>(next));
        next += kDirectoryHeader + kDirectoryEntry * names.size();
    }
    for (const auto& [type, names] : types_) {
        header(names);
        for (const auto& [name, langs] : names) {
            out.u32(nameField(name));
            out.u32(kSubdirectoryFlag | static_cast<uint32_t>(next));
            next += kDirectoryHeader + kDirectoryEntry * langs.size();
        }
    }
    // Numbers the data entries across all language tables, so the loop that writes them must visit
    // the leaves in this same order.
    size_t leaf = 0;
    for (const auto& [type, names] : types_) {
        for (const auto& [name, langs] : names) {
            out.u32(0);
            out.u32(0);
            out.u16(0);
            out.u16(0);
            out.u16(0);
            out.u16(static_cast<uint16_t>(langs.size()));
            for (const auto& [lang, data] : langs) {
                out.u32(lang);
                out.u32(static_cast<uint32_t>(dataEntriesStart + kDataEntry * leaf++));
            }
        }
    }
    for (const auto& [s, offset] : stringOffsets) {
        (void)offset;
        out.u16(static_cast<uint16_t>(s.size()));
        out.utf16(s, false);
    }
    out.align(4);

    // Data entries, then the data itself, each datum on an 8-byte boundary.
    size_t at = dataStart;
    for (const auto& [type, names] : types_)
        for (const auto& [name, langs] : names)
            for (const auto& [lang, data] : langs) {
                out.u32(static_cast<uint32_t>(at));
                out.u32(static_cast<uint32_t>(data.size()));
                out.u32(0);  // code page
                out.u32(0);
                // Must round exactly as align(8) does after each datum: 5 bytes at 96 put the next
                // datum at 104.
                at = (at + data.size() + 7) & ~size_t{7};
            }
    out.align(8);
    for (const auto& [type, names] : types_)
        for (const auto& [name, langs] : names)
            for (const auto& [lang, data] : langs) {
                out.bytes(data);
                out.align(8);
            }
    return out.take();
}

}  // namespace vtrc
