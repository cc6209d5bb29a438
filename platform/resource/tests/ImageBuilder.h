// Test fixtures: small executable images built byte by byte, so a test can
// state exactly which field is wrong. An ELF64 file whose only sections are
// .shstrtab and .rsrc, a resource directory with numeric ids, and version
// blocks with chosen translations and value lengths.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace vt::test {

class Bytes {
public:
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v)), u8(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void wide(const std::u16string& s, bool terminate = true) {
        for (char16_t c : s)
            u16(c);
        if (terminate)
            u16(0);
    }
    void align(size_t n) {
        while (b.size() % n)
            u8(0);
    }
    void append(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void put16(size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v)), put16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    std::vector<uint8_t> b;
};

struct Leaf {
    uint16_t type, name, language;
    std::vector<uint8_t> data;
};

// A resource directory. Data entries hold base + the offset from the
// directory's start: base 0 as in our ELF modules, the directory's RVA in PE.
inline std::vector<uint8_t> ResourceDirectoryBytes(const std::vector<Leaf>& leaves, uint32_t base = 0) {
    std::map<uint16_t, std::map<uint16_t, std::map<uint16_t, const Leaf*>>> tree;
    for (const auto& l : leaves)
        tree[l.type][l.name][l.language] = &l;
    auto tableSize = [](size_t n) { return 16 + 8 * n; };
    size_t dirs = tableSize(tree.size());
    for (auto& [t, names] : tree) {
        dirs += tableSize(names.size());
        for (auto& [n, langs] : names)
            dirs += tableSize(langs.size());
    }
    size_t entries = dirs;
    size_t data = entries + 16 * leaves.size();
    Bytes out;
    auto header = [&](size_t count) {
        out.u32(0), out.u32(0), out.u32(0), out.u16(0), out.u16(static_cast<uint16_t>(count));
    };
    size_t next = tableSize(tree.size());
    header(tree.size());
    for (auto& [t, names] : tree) {
        out.u32(t), out.u32(0x80000000u | static_cast<uint32_t>(next));
        next += tableSize(names.size());
    }
    for (auto& [t, names] : tree) {
        header(names.size());
        for (auto& [n, langs] : names) {
            out.u32(n), out.u32(0x80000000u | static_cast<uint32_t>(next));
            next += tableSize(langs.size());
        }
    }
    size_t leafIndex = 0;
    std::vector<const Leaf*> order;
    for (auto& [t, names] : tree)
        for (auto& [n, langs] : names) {
            header(langs.size());
            for (auto& [lang, leaf] : langs) {
                out.u32(lang), out.u32(static_cast<uint32_t>(entries + 16 * leafIndex++));
                order.push_back(leaf);
            }
        }
    size_t at = data;
    for (const Leaf* l : order) {
        out.u32(base + static_cast<uint32_t>(at)), out.u32(static_cast<uint32_t>(l->data.size())), out.u32(0),
            out.u32(0);
        at = (at + l->data.size() + 7) & ~size_t{7};
    }
    for (const Leaf* l : order) {
        out.append(l->data);
        out.align(8);
    }
    return out.b;
}

// Where the fields of ElfWithRsrc's output lie, for tests that corrupt them.
struct ElfLayout {
    size_t rsrcOffset;      // file offset of the section's bytes
    size_t sectionHeaders;  // file offset of the section header table
    static constexpr size_t kShoffField = 0x28;
    static constexpr size_t kShnumField = 0x3C;
    static constexpr size_t kShstrndxField = 0x3E;
    static constexpr size_t kHeaderSize = 64;  // each section header
};

// An ELF64 little-endian file: header, the .rsrc bytes, the name table, then
// three section headers (null, .shstrtab, .rsrc).
inline std::vector<uint8_t> ElfWithRsrc(const std::vector<uint8_t>& rsrc, ElfLayout* layout = nullptr,
                                        const char* sectionName = ".rsrc") {
    Bytes out;
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    for (uint8_t c : ident)
        out.u8(c);
    out.u16(3), out.u16(62), out.u32(1), out.u64(0), out.u64(0);
    size_t shoffAt = out.b.size();
    out.u64(0);
    out.u32(0), out.u16(64), out.u16(0), out.u16(0), out.u16(64), out.u16(3), out.u16(1);
    size_t rsrcAt = out.b.size();
    out.append(rsrc);
    size_t namesAt = out.b.size();
    std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    for (char c : names)
        out.u8(static_cast<uint8_t>(c));
    out.align(8);
    size_t headersAt = out.b.size();
    for (int i = 0; i < 16; ++i)
        out.u32(0);  // null section
    auto section = [&](uint32_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size) {
        out.u32(name), out.u32(type), out.u64(flags), out.u64(0), out.u64(offset), out.u64(size);
        out.u32(0), out.u32(0), out.u64(1), out.u64(0);
    };
    section(1, 3, 0, namesAt, names.size());
    section(11, 1, 2, rsrcAt, rsrc.size());
    out.put32(shoffAt, static_cast<uint32_t>(headersAt));
    if (layout)
        *layout = {rsrcAt, headersAt};
    return out.b;
}

// Where the fields of PeWithRsrc's output lie.
struct PeLayout {
    static constexpr uint32_t kSectionRva = 0x2000;
    static constexpr uint32_t kDirectoryInSection = 16;  // the directory does not start the section
    static constexpr uint32_t kRawOffset = 0x200;
    size_t magic;          // optional header magic
    size_t dataDirCount;   // NumberOfRvaAndSizes
    size_t resourceEntry;  // resource data directory (RVA, size)
    size_t section;        // the section header
    size_t optionalSize;   // SizeOfOptionalHeader
};

// A PE image (PE32 or PE32+) with one section holding a resource directory
// built from leaves, 16 bytes into the section.
inline std::vector<uint8_t> PeWithRsrc(const std::vector<Leaf>& leaves, bool pe32plus,
                                       PeLayout* layout = nullptr) {
    const uint32_t dirRva = PeLayout::kSectionRva + PeLayout::kDirectoryInSection;
    auto directory = ResourceDirectoryBytes(leaves, dirRva);
    Bytes out;
    out.u8('M'), out.u8('Z');
    while (out.b.size() < 0x3C)
        out.u8(0);
    out.u32(64);
    out.u8('P'), out.u8('E'), out.u16(0);
    const uint16_t optionalSize = pe32plus ? 240 : 224;
    out.u16(pe32plus ? 0x8664 : 0x14c), out.u16(1), out.u32(0), out.u32(0), out.u32(0);
    size_t optionalSizeAt = out.b.size();
    out.u16(optionalSize), out.u16(0x2102);
    size_t optional = out.b.size();
    out.u16(pe32plus ? 0x20b : 0x10b);
    const size_t countAt = optional + (pe32plus ? 108 : 92);
    while (out.b.size() < countAt)
        out.u8(0);
    out.u32(16);
    for (int i = 0; i < 16; ++i) {
        out.u32(i == 2 ? dirRva : 0);
        out.u32(i == 2 ? static_cast<uint32_t>(directory.size()) : 0);
    }
    size_t sectionAt = out.b.size();
    const uint32_t raw =
        static_cast<uint32_t>((PeLayout::kDirectoryInSection + directory.size() + 511) & ~size_t{511});
    for (char c : std::string(".rsrc\0\0\0", 8))
        out.u8(static_cast<uint8_t>(c));
    out.u32(static_cast<uint32_t>(PeLayout::kDirectoryInSection + directory.size()));
    out.u32(PeLayout::kSectionRva), out.u32(raw), out.u32(PeLayout::kRawOffset);
    out.u32(0), out.u32(0), out.u16(0), out.u16(0), out.u32(0x40000040);
    while (out.b.size() < PeLayout::kRawOffset + PeLayout::kDirectoryInSection)
        out.u8(0);
    out.append(directory);
    while (out.b.size() < PeLayout::kRawOffset + raw)
        out.u8(0);
    if (layout)
        *layout = {optional, countAt, countAt + 4 + 16, sectionAt, optionalSizeAt};
    return out.b;
}

struct VersionStrings {
    std::u16string block;  // "040904b0"
    std::vector<std::pair<std::u16string, std::u16string>> values;
};

// A VS_VERSIONINFO block: fixed info with the file version, string tables,
// and the translation words. countTerminator: whether a text value's length
// counts its terminating zero (both occur in the wild).
inline std::vector<uint8_t> VersionBlockBytes(uint32_t fileMS, uint32_t fileLS,
                                              const std::vector<VersionStrings>& tables,
                                              const std::vector<uint16_t>& translation,
                                              bool countTerminator = true) {
    Bytes out;
    auto node = [&](const std::u16string& key, uint16_t valueLength, uint16_t type) {
        out.align(4);
        size_t start = out.b.size();
        out.u16(0), out.u16(valueLength), out.u16(type);
        out.wide(key);
        out.align(4);
        return start;
    };
    auto close = [&](size_t start) { out.put16(start, static_cast<uint16_t>(out.b.size() - start)); };
    size_t root = node(u"VS_VERSION_INFO", 52, 0);
    for (uint32_t v :
         {0xFEEF04BDu, 0x10000u, fileMS, fileLS, fileMS, fileLS, 0x3Fu, 0u, 0x40004u, 2u, 0u, 0u, 0u})
        out.u32(v);
    size_t sfi = node(u"StringFileInfo", 0, 1);
    for (const auto& t : tables) {
        size_t table = node(t.block, 0, 1);
        for (const auto& [k, v] : t.values) {
            size_t s = node(k, static_cast<uint16_t>(v.size() + (countTerminator ? 1 : 0)), 1);
            out.wide(v);
            close(s);
        }
        close(table);
    }
    close(sfi);
    size_t vfi = node(u"VarFileInfo", 0, 1);
    size_t var = node(u"Translation", static_cast<uint16_t>(2 * translation.size()), 0);
    for (uint16_t w : translation)
        out.u16(w);
    close(var);
    close(vfi);
    close(root);
    return out.b;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vt::test
