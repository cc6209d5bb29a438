// LoadLibraryA on truncated and damaged copies of a real module (the WinInet
// stand-in): every load ends in a handle or an error, never in a signal.
// Each load runs in a child process, so a crash shows as a failed case with
// its signal instead of ending the test program, and damaged objects that
// load do not stay in this process.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/TestRoot.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

const std::string kWinInet = std::string(VT_BIN_DIR) + "/system/wininet.dll";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The outcome of LoadLibraryA in a child: the error number (0 = loaded) or
// the signal that ended the child.
struct LoadOutcome {
    int error = -1;
    int signal = 0;
};

LoadOutcome LoadInChild(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        HMODULE module = LoadLibraryA(path.c_str());
        const DWORD error = module != nullptr ? 0 : GetLastError();
        if (module != nullptr) {
            FreeLibrary(module);
        }
        _exit(error < 255 ? static_cast<int>(error) : 255);
    }
    LoadOutcome outcome;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) {
            outcome.error = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.signal = WTERMSIG(status);
        }
    }
    return outcome;
}

// Where the parts of the module that the ELF loader reads lie in the file.
struct Layout {
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    uint64_t loadedEnd = 0;  // end of the last loadable segment's file part
    const Elf64_Phdr* Find(uint32_t type) const {
        for (const Elf64_Phdr& ph : segments) {
            if (ph.p_type == type) {
                return &ph;
            }
        }
        return nullptr;
    }
    uint64_t PhdrOffset(size_t index) const { return header.e_phoff + index * sizeof(Elf64_Phdr); }
    size_t IndexOf(uint32_t type) const { return static_cast<size_t>(Find(type) - segments.data()); }
};

Layout LayoutOf(const std::string& bytes) {
    Layout layout;
    std::memcpy(&layout.header, bytes.data(), sizeof layout.header);
    layout.segments.resize(layout.header.e_phnum);
    std::memcpy(layout.segments.data(), bytes.data() + layout.header.e_phoff,
                layout.segments.size() * sizeof(Elf64_Phdr));
    for (const Elf64_Phdr& ph : layout.segments) {
        if (ph.p_type == PT_LOAD) {
            layout.loadedEnd = std::max<uint64_t>(layout.loadedEnd, ph.p_offset + ph.p_filesz);
        }
    }
    return layout;
}

// The file offset of a virtual address inside a loadable segment.
uint64_t FileOffset(const Layout& layout, uint64_t vaddr) {
    for (const Elf64_Phdr& ph : layout.segments) {
        if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz) {
            return ph.p_offset + (vaddr - ph.p_vaddr);
        }
    }
    ADD_FAILURE() << "address " << vaddr << " is in no segment";
    return 0;
}

// The file offset of the first dynamic entry with this tag.
uint64_t DynamicEntry(const std::string& bytes, const Layout& layout, int64_t tag) {
    const Elf64_Phdr* dyn = layout.Find(PT_DYNAMIC);
    for (uint64_t at = dyn->p_offset; at + sizeof(Elf64_Dyn) <= dyn->p_offset + dyn->p_filesz;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.d_tag == tag) {
            return at;
        }
    }
    ADD_FAILURE() << "no dynamic entry " << tag;
    return 0;
}

uint64_t DynamicValue(const std::string& bytes, const Layout& layout, int64_t tag) {
    Elf64_Dyn entry{};
    std::memcpy(&entry, bytes.data() + DynamicEntry(bytes, layout, tag), sizeof entry);
    return entry.d_un.d_val;
}

template <class T>
void Put(std::string& bytes, uint64_t offset, T value) {
    ASSERT_LE(offset + sizeof value, bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

class LoaderDamage : public ::testing::Test {
protected:
    void SetUp() override {
        original_ = ReadAll(kWinInet);
        ASSERT_GT(original_.size(), 100000u) << kWinInet;
        layout_ = LayoutOf(original_);
        ASSERT_NE(layout_.Find(PT_DYNAMIC), nullptr);
    }
    // Writes bytes to a file of its own: the files stay until the test
    // ends, so no two cases share an inode the ELF loader could take for
    // an object it still holds.
    std::string Write(const std::string& bytes) {
        const std::string path = root_.Path() + "/damaged" + std::to_string(count_++) + ".dll";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    vt::test::ScopedRoot root_;
    std::string original_;
    Layout layout_;
    int count_ = 0;
};

TEST_F(LoaderDamage, IntactCopyLoads) {
    const LoadOutcome outcome = LoadInChild(Write(original_));
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.error, 0);
}

TEST_F(LoaderDamage, TruncatedModule_FailsWithBadFormat) {
    const Elf64_Phdr& dyn = *layout_.Find(PT_DYNAMIC);
    struct Case {
        std::string name;
        uint64_t size;
        int error;
    };
    const Case kCases[] = {
        {"empty", 0, ERROR_BAD_EXE_FORMAT},
        {"the ELF header alone", sizeof(Elf64_Ehdr), ERROR_BAD_EXE_FORMAT},
        {"within the program headers", layout_.header.e_phoff + sizeof(Elf64_Phdr) + 3, ERROR_BAD_EXE_FORMAT},
        {"700 bytes", 700, ERROR_BAD_EXE_FORMAT},
        {"1000 bytes", 1000, ERROR_BAD_EXE_FORMAT},
        {"100000 bytes", 100000, ERROR_BAD_EXE_FORMAT},
        {"within the dynamic section", dyn.p_offset + 40, ERROR_BAD_EXE_FORMAT},
        {"one byte short of the last loadable segment", layout_.loadedEnd - 1, ERROR_BAD_EXE_FORMAT},
        // What follows the loaded part (debug data, the section table) is
        // not the ELF loader's business.
        {"after the last loadable segment", layout_.loadedEnd, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name + " (" + std::to_string(c.size) + " bytes)");
        const LoadOutcome outcome = LoadInChild(Write(original_.substr(0, c.size)));
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(LoaderDamage, DamagedStructure_FailsWithBadFormat) {
    const size_t dynIndex = layout_.IndexOf(PT_DYNAMIC);
    size_t firstLoad = 0;
    while (layout_.segments[firstLoad].p_type != PT_LOAD) {
        ++firstLoad;
    }
    const uint64_t gnuHash = FileOffset(layout_, DynamicValue(original_, layout_, DT_GNU_HASH));
    const uint64_t rela = FileOffset(layout_, DynamicValue(original_, layout_, DT_RELA));
    const uint64_t versym = FileOffset(layout_, DynamicValue(original_, layout_, DT_VERSYM));
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    const Case kCases[] = {
        {"a loadable segment reaching past the end of the file",
         [&](std::string& b) {
             Put<Elf64_Xword>(b, layout_.PhdrOffset(firstLoad) + offsetof(Elf64_Phdr, p_filesz), b.size());
             Put<Elf64_Xword>(b, layout_.PhdrOffset(firstLoad) + offsetof(Elf64_Phdr, p_memsz), b.size());
         }},
        {"a loadable segment starting past the end of the file",
         [&](std::string& b) {
             Put<Elf64_Off>(b, layout_.PhdrOffset(firstLoad) + offsetof(Elf64_Phdr, p_offset),
                            b.size() + 4096);
         }},
        {"program headers past the end of the file",
         [&](std::string& b) { Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_phoff), b.size() - 8); }},
        {"the dynamic segment outside every loadable segment",
         [&](std::string& b) {
             Put<Elf64_Addr>(b, layout_.PhdrOffset(dynIndex) + offsetof(Elf64_Phdr, p_vaddr), 0x40000000);
         }},
        {"a dynamic section without its end",
         [&](std::string& b) {
             const Elf64_Phdr& dyn = layout_.segments[dynIndex];
             for (uint64_t at = dyn.p_offset; at < dyn.p_offset + dyn.p_filesz; at += sizeof(Elf64_Dyn)) {
                 Elf64_Dyn entry{};
                 std::memcpy(&entry, b.data() + at, sizeof entry);
                 if (entry.d_tag == DT_NULL) {
                     Put<Elf64_Sxword>(b, at, DT_DEBUG);
                     Put<Elf64_Xword>(b, at + 8, 0x7fffffff);
                 }
             }
         }},
        {"a string table far outside the image",
         [&](std::string& b) { Put<Elf64_Xword>(b, DynamicEntry(b, layout_, DT_STRTAB) + 8, 0x7ff0000000); }},
        {"a string table longer than the file",
         [&](std::string& b) { Put<Elf64_Xword>(b, DynamicEntry(b, layout_, DT_STRSZ) + 8, b.size() * 2); }},
        {"a needed library's name outside the string table",
         [&](std::string& b) { Put<Elf64_Xword>(b, DynamicEntry(b, layout_, DT_NEEDED) + 8, 0x7fffffff); }},
        {"a hash table without buckets", [&](std::string& b) { Put<uint32_t>(b, gnuHash, 0); }},
        {"a relocation writing outside the image",
         [&](std::string& b) { Put<Elf64_Addr>(b, rela + offsetof(Elf64_Rela, r_offset), 0x7ff000000000); }},
        {"a relocation naming a symbol past the symbol table",
         [&](std::string& b) {
             Put<Elf64_Xword>(b, rela + offsetof(Elf64_Rela, r_info), ELF64_R_INFO(0xfffff, R_X86_64_64));
         }},
        {"a relocation of an unknown type",
         [&](std::string& b) {
             Put<Elf64_Xword>(b, rela + offsetof(Elf64_Rela, r_info), ELF64_R_INFO(0, 200));
         }},
        {"an initialiser entry pointing outside the code",
         [&](std::string& b) {
             // The entry is set by a relative relocation; damage the one that
             // targets it.
             const uint64_t slot = DynamicValue(b, layout_, DT_INIT_ARRAY);
             const uint64_t relasz = DynamicValue(b, layout_, DT_RELASZ);
             for (uint64_t at = rela; at < rela + relasz; at += sizeof(Elf64_Rela)) {
                 Elf64_Rela r{};
                 std::memcpy(&r, b.data() + at, sizeof r);
                 if (r.r_offset == slot) {
                     Put<Elf64_Sxword>(b, at + offsetof(Elf64_Rela, r_addend), 0x10);
                 }
             }
         }},
        {"a symbol version that no table defines",
         [&](std::string& b) { Put<uint16_t>(b, versym + 2, 0x7000); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original_;
        c.damage(bytes);
        ASSERT_NE(bytes, original_);
        const LoadOutcome outcome = LoadInChild(Write(bytes));
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.error, ERROR_BAD_EXE_FORMAT);
    }
}

// Random bytes written over what the ELF loader reads before any of the
// module's code runs: the headers, the symbol, string, hash and version
// tables, the dynamic section. Whatever the damage, the load ends in a
// handle or an error of the loader. The relocations are left out: a
// relocation damaged into another one that is just as valid (a pointer to
// elsewhere in the image) makes the module's own initialisers misbehave,
// which no check of the file's structure can tell; the relocations that
// would make the ELF loader itself fault are cases of the table above.
TEST_F(LoaderDamage, RandomDamage_NeverCrashes) {
    const Elf64_Phdr& dyn = *layout_.Find(PT_DYNAMIC);
    uint64_t headEnd = 0;  // the first loadable segment: headers and tables
    for (const Elf64_Phdr& ph : layout_.segments) {
        if (ph.p_type == PT_LOAD) {
            headEnd = ph.p_filesz;
            break;
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> relocations;
    for (auto [table, size] : {std::pair{DT_RELA, DT_RELASZ}, std::pair{DT_JMPREL, DT_PLTRELSZ}}) {
        const uint64_t at = FileOffset(layout_, DynamicValue(original_, layout_, table));
        relocations.emplace_back(at, at + DynamicValue(original_, layout_, size));
    }
    std::sort(relocations.begin(), relocations.end());
    std::vector<std::pair<uint64_t, uint64_t>> regions = {{dyn.p_offset, dyn.p_offset + dyn.p_filesz}};
    uint64_t from = 0;
    for (const auto& [start, stop] : relocations) {
        if (start > from) {
            regions.emplace_back(from, start);
        }
        from = std::max(from, stop);
    }
    if (from < headEnd) {
        regions.emplace_back(from, headEnd);
    }
    int loaded = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::string bytes = original_;
        std::string damage = "seed " + std::to_string(seed) + ", bytes at";
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            const auto& region = regions[random() % regions.size()];
            const uint64_t at = region.first + random() % (region.second - region.first);
            bytes[at] = static_cast<char>(random());
            damage += " " + std::to_string(at);
        }
        SCOPED_TRACE(damage);
        const LoadOutcome outcome = LoadInChild(Write(bytes));
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_TRUE(outcome.error == 0 || outcome.error == ERROR_BAD_EXE_FORMAT ||
                    outcome.error == ERROR_MOD_NOT_FOUND || outcome.error == ERROR_PROC_NOT_FOUND)
            << outcome.error;
        loaded += outcome.error == 0 ? 1 : 0;
    }
    // Damage in bytes nobody reads (padding, unused symbols) still loads:
    // the check refuses what is broken, not everything that changed.
    EXPECT_GT(loaded, 0);
}

}  // namespace
