// Version blocks read from files without loading them: our ELF modules,
// hand-built images that show one fault each, and PE files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using vt::test::ElfLayout;

// The expected values in the first test below come from this module's version resource, so a
// change to that resource has to be matched there.
const std::string kFixture = std::string(VT_TEST_BIN_DIR) + "/RESFIXTURE.DLL";

// Owns one scratch directory for the length of a test. Tests write successive images under one
// name such as bad.dll, so an image has to be read before the next one is written.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
        // and not a string literal. The result points into this local array; the assignment to
        // path_ copies it before the array goes away.
        char pattern[] = "/tmp/vt-version-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string p = path_ + "/" + name;
        vt::test::WriteFile(p, bytes);
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The whole version block of a file in a buffer of exactly the size asked for.
struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    DWORD size = 0;
};
// Follows the two-step protocol: ask for the size, then fill a buffer of that size. When the size
// is 0 the returned block has a null buffer, so a caller should check size before querying it.
Block ReadBlock(const std::string& path) {
    Block b;
    // Starts at a non-zero value so that the check below proves the call itself stored the zero.
    DWORD handle = 1;
    b.size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (b.size == 0)
        return b;
    // The array is left uninitialized and has no spare room, so a read or write past the reported
    // size lands outside the allocation, where an address sanitizer can see it.
    b.bytes.reset(new uint8_t[b.size]);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, b.size, b.bytes.get()));
    return b;
}

std::string Text(const Block& b, const char* sub, UINT* length = nullptr) {
    LPVOID value = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(b.bytes.get(), sub, &value, &len))
        return "<none>";
    if (length)
        *length = len;
    // The string is built up to the first NUL and not from len, so the value must be terminated
    // inside the block even where the reported length leaves the terminator out.
    return static_cast<const char*>(value);
}

// The smallest block the tests need: fixed information, two strings in one table and one
// translation pair. The pair 0x409, 0x4b0 written as eight hex digits is the table key 040904b0.
// The flag chooses whether the length stored for a string includes its terminating NUL.
std::vector<uint8_t> SimpleVersion(bool countTerminator = true) {
    return vt::test::VersionBlockBytes(
        0x00010002, 0x00030004,
        {{u"040904b0", {{u"ProductVersion", u"1, 2"}, {u"CompanyName", u"Vantorel"}}}}, {0x409, 0x4b0},
        countTerminator);
}

// Wraps the version bytes as resource type 16 (RT_VERSION), name 1, language 0x409. With a single
// resource the directory has one entry per level, which gives the damage tests fixed offsets to
// write to.
std::vector<uint8_t> ElfWithVersion(const std::vector<uint8_t>& version, ElfLayout* layout = nullptr) {
    return vt::test::ElfWithRsrc(vt::test::ResourceDirectoryBytes({{16, 1, 0x409, version}}), layout);
}

TEST(VersionInfo, OurModule_FixedInfoStringsAndTranslation) {
    Block b = ReadBlock(kFixture);
    ASSERT_GT(b.size, 0u);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // A query for the root block yields the fixed information as a pointer into b's buffer, so b
    // must outlive fixed.
    ASSERT_TRUE(VerQueryValueA(b.bytes.get(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // Each DWORD packs two version parts, high word first: 0x00010002 and 0x00030004 together read
    // 1.2.3.4.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(fixed->dwFileFlags, VS_FF_PRERELEASE);
    EXPECT_EQ(fixed->dwFileOS, VOS_NT_WINDOWS32);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(b.bytes.get(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translation), &len));
    // The length is in bytes here: one pair of 16-bit values, language then code page.
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 0x4b0);

    struct Case {
        const char* path;
        const char* text;
        UINT length;
    };
    // Text lengths count characters with the terminator: "5, 6, 7, 8" has 10 characters and
    // reports 11, and an empty string reports 1. The two failing rows differ in depth: one lacks
    // the string in an existing table, the other lacks the whole table. Both leave the length at
    // the 0 set before the query.
    const Case kCases[] = {
        {"\\StringFileInfo\\040904b0\\CompanyName", "Vantorel Corporation", 21},
        {"\\stringfileinfo\\040904B0\\productversion", "5, 6, 7, 8", 11},  // paths compare without case
        {"\\StringFileInfo\\040904b0\\Comments", "Caf\xE9", 5},            // converted to code page 1252
        {"\\StringFileInfo\\040904b0\\Empty", "", 1},
        {"\\StringFileInfo\\040904b0\\Missing", "<none>", 0},
        {"\\StringFileInfo\\040704e4\\CompanyName", "<none>", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        UINT length = 0;
        EXPECT_EQ(Text(b, c.path, &length), c.text);
        EXPECT_EQ(length, c.length);
    }
}

// Both conventions for a string's stored length must be readable. "1, 2" has four characters, so
// the query reports 5 when the terminator was counted and 4 when it was not, while the text read
// up to the NUL stays the same.
TEST(VersionInfo, ValueLengthWithAndWithoutTerminatorGiveTheSameText) {
    TempDir dir;
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted);
        Block b = ReadBlock(dir.File("v.dll", ElfWithVersion(SimpleVersion(counted))));
        ASSERT_GT(b.size, 0u);
        UINT length = 0;
        EXPECT_EQ(Text(b, "\\StringFileInfo\\040904b0\\ProductVersion", &length), "1, 2");
        EXPECT_EQ(length, counted ? 5u : 4u);
        EXPECT_EQ(Text(b, "\\StringFileInfo\\040904b0\\CompanyName"), "Vantorel");
    }
}

TEST(VersionInfo, ShortBufferGetsATruncatedBlockAndNothingBeyond) {
    TempDir dir;
    std::string path = dir.File("v.dll", ElfWithVersion(SimpleVersion()));
    DWORD full = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    // Keeps the halving below meaningful. The root header and key take 40 bytes with padding and
    // the fixed information 52, so it ends at byte 92; a full size above 200 leaves at least 100
    // bytes in the half.
    ASSERT_GT(full, 200u);
    // Room for the fixed information and the first string only: the exact
    // allocation lets the address sanitizer catch any read past it.
    DWORD small = full / 2;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[small]);
    // A short buffer is not an error as long as the start of the block fits: the call succeeds,
    // and what was cut off shows up as failed queries.
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, small, buffer.get()));
    LPVOID value = nullptr;
    UINT len = 0;
    // The fixed information sits at the front of the block and survives the cut. The two queries
    // after it ask for parts that lie further back, and must fail rather than follow lengths that
    // reach past the buffer.
    EXPECT_TRUE(VerQueryValueA(buffer.get(), "\\", &value, &len));
    EXPECT_FALSE(VerQueryValueA(buffer.get(), "\\VarFileInfo\\Translation", &value, &len));
    EXPECT_FALSE(VerQueryValueA(buffer.get(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &len));
    // Too small for anything.
    uint8_t tiny[8];
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, sizeof tiny, tiny));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(VersionInfo, RawResourceAnswersBinaryQueriesOnly) {
    // A block that did not come from GetFileVersionInfoA has no room for ANSI
    // copies: text queries fail instead of writing past it.
    auto raw = SimpleVersion();
    LPVOID value = nullptr;
    UINT len = 0;
    // Binary values can be handed out as pointers to the bytes already in the block, so these two
    // queries need no extra room.
    EXPECT_TRUE(VerQueryValueA(raw.data(), "\\", &value, &len));
    EXPECT_TRUE(VerQueryValueA(raw.data(), "\\VarFileInfo\\Translation", &value, &len));
    EXPECT_FALSE(VerQueryValueA(raw.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &len));
}

// One fault per case, in an otherwise valid image.
TEST(VersionInfo, MalformedFilesFailCleanly) {
    ElfLayout layout{};
    // Stays unmodified: the cases that damage it work on their own copy, so faults do not add up.
    const auto good = ElfWithVersion(SimpleVersion(), &layout);
    const size_t r = layout.rsrcOffset;
    // Offsets inside the resource directory of a single resource: root table
    // at 0 (entry at 16), type table at 24 (entry 40), name table at 48
    // (entry 64), data entry at 72, data at 88.
    using Bytes = std::vector<uint8_t>;
    // Writes little-endian, low byte first, whatever the host order. The wider writers are built
    // from this one, so put32 of 0x80000000 stores 00 00 00 80.
    auto put16 = [](Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
        put16(b, at, uint16_t(v)), put16(b, at + 2, uint16_t(v >> 16));
    };
    auto put64 = [&](Bytes& b, size_t at, uint64_t v) {
        put32(b, at, uint32_t(v)), put32(b, at + 4, uint32_t(v >> 32));
    };
    // Header of the third section, index 2, which is .rsrc in the built image. Its 64-bit size
    // field lies 0x20 bytes in, and two cases below overwrite it.
    const size_t rsrcHeader = layout.sectionHeaders + 2 * ElfLayout::kHeaderSize;
    // make builds the image when the loop reaches the case; error is the code that both the size
    // call and the read call must leave behind.
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        DWORD error;
    };
    // The error codes separate three outcomes: a container that cannot be parsed is
    // ERROR_BAD_EXE_FORMAT, a sound file without resources or without a version is one of the two
    // not-found codes, and a damaged resource tree or version block is ERROR_INVALID_DATA. A new
    // case should follow the same split.
    const Case kCases[] = {
        {"empty file", [] { return Bytes(); }, ERROR_BAD_EXE_FORMAT},
        {"three bytes of magic",
         [] {
             return Bytes{0x7f, 'E', 'L'};
         },
         ERROR_BAD_EXE_FORMAT},
        {"text file", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, ERROR_BAD_EXE_FORMAT},
        {"cut inside the ELF header", [&] { return Bytes(good.begin(), good.begin() + 40); },
         ERROR_BAD_EXE_FORMAT},
        {"cut inside the section headers", [&] { return Bytes(good.begin(), good.end() - 10); },
         ERROR_BAD_EXE_FORMAT},
        {"big-endian ELF",
         [&] {
             Bytes b = good;
             // Byte 5 of the ELF identification is the data encoding, and 2 means big-endian. The
             // remaining fields are still little-endian, so the reader has to refuse on this byte
             // before it uses them.
             b[5] = 2;
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
        {"section headers past the end",
         [&] {
             Bytes b = good;
             // An offset of 1 GiB, so the table's position has to be checked against the file size
             // before any header is read.
             put64(b, ElfLayout::kShoffField, 1u << 30);
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
        {"no section headers",
         [&] {
             Bytes b = good;
             // An ELF file may have no section table at all, so this one counts as valid but
             // without resources, not as a bad format.
             put16(b, ElfLayout::kShnumField, 0);
             return b;
         },
         ERROR_RESOURCE_DATA_NOT_FOUND},
        {"name table index out of range",
         [&] {
             Bytes b = good;
             // Section names are looked up through this index. It has to be compared with the
             // section count, or the name table's header would be read from outside the table.
             put16(b, ElfLayout::kShstrndxField, 9);
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
        {"no .rsrc section", [&] { return vt::test::ElfWithRsrc(Bytes(64, 0), nullptr, ".data"); },
         ERROR_RESOURCE_DATA_NOT_FOUND},
        {".rsrc larger than the file",
         [&] {
             Bytes b = good;
             // The size alone equals the file length and would pass a check by itself. Only
             // together with the section's offset does it run past the end.
             put64(b, rsrcHeader + 0x20, good.size());
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
        {".rsrc of 1 TiB",
         [&] {
             Bytes b = good;
             // The low 32 bits of this size are zero, so a reader that narrowed it to 32 bits
             // would see an empty section and report a different error.
             put64(b, rsrcHeader + 0x20, uint64_t{1} << 40);
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
        {"root claims 65535 entries",
         [&] {
             Bytes b = good;
             // Offset 14 of a directory table holds the number of entries with numeric ids. At 8
             // bytes each, 65535 entries would need 524,280 bytes, far more than the section has.
             put16(b, r + 14, 0xFFFF);
             return b;
         },
         ERROR_INVALID_DATA},
        {"type entry is not a subdirectory",
         [&] {
             Bytes b = good;
             // The second half of an entry is an offset whose top bit marks a subdirectory. This
             // keeps the right offset, 24, but clears the bit, so the type level claims to be
             // data.
             put32(b, r + 20, 24);
             return b;
         },
         ERROR_INVALID_DATA},
        {"subdirectory beyond the section",
         [&] {
             Bytes b = good;
             // The subdirectory bit stays set, but the offset below it is 0xFFFFF0, about 16 MiB
             // into a tiny section.
             put32(b, r + 20, 0x80FFFFF0u);
             return b;
         },
         ERROR_INVALID_DATA},
        {"language entry points back to the root",
         [&] {
             Bytes b = good;
             // Subdirectory bit with offset 0, which is the root table. The third level must lead
             // to data, so the walk has to stop here instead of going round again.
             put32(b, r + 68, 0x80000000u);
             return b;
         },
         ERROR_INVALID_DATA},
        {"data beyond the section",
         [&] {
             Bytes b = good;
             // First field of the data entry: where the data starts.
             put32(b, r + 72, 0x7FFFFFF0u);
             return b;
         },
         ERROR_INVALID_DATA},
        {"data size beyond the section",
         [&] {
             Bytes b = good;
             // Second field of the data entry: its size. Added in 32 bits to a non-zero offset it
             // wraps to one less than that offset, so a plain sum-and-compare would accept it.
             put32(b, r + 76, 0xFFFFFFFFu);
             return b;
         },
         ERROR_INVALID_DATA},
        {"named type with a name past the end",
         [&] {
             Bytes b = good;
             // The top bit of an entry's first half turns the numeric id into the offset of a name
             // string, here 0xFFF0. The name's length must not be read before that offset is
             // checked.
             put32(b, r + 16, 0x8000FFF0u);
             return b;
         },
         ERROR_INVALID_DATA},
        {"no version resource",
         [&] {
             // The directory is sound but holds only type 6, so the error names the missing type
             // and not a missing section.
             return vt::test::ElfWithRsrc(vt::test::ResourceDirectoryBytes({{6, 1, 0x409, Bytes(32, 0)}}));
         },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"version length beyond the resource",
         [&] {
             Bytes b = good;
             // The first word of a version block is its own length. 0xFFF0 is 65,520 bytes, more
             // than the data entry grants.
             put16(b, r + 88, 0xFFF0);
             return b;
         },
         ERROR_INVALID_DATA},
        {"version length below a header",
         [&] {
             Bytes b = good;
             // A block header is three 16-bit words, 6 bytes, so a length of 3 cannot even cover
             // itself.
             put16(b, r + 88, 3);
             return b;
         },
         ERROR_INVALID_DATA},
        {"version key without terminator",
         [&] {
             Bytes b = good;
             // Twelve bytes hold the 6-byte header and three UTF-16 characters, "VS_". The search
             // for the key's end must stop at the block's length, although the terminator does
             // exist further on.
             put16(b, r + 88, 12);
             return b;
         },
         ERROR_INVALID_DATA},
        {"version key of another name",
         [&] {
             Bytes b = good;
             // The key starts right after the 6-byte header. Changing its first letter leaves the
             // structure intact, so only a comparison of the name can reject it.
             put16(b, r + 88 + 6, 'X');
             return b;
         },
         ERROR_INVALID_DATA},
        {"MZ only",
         [] {
             return Bytes{'M', 'Z'};
         },
         ERROR_BAD_EXE_FORMAT},
        {"MZ pointing past the end",
         [] {
             Bytes b(64, 0);
             // The four bytes at 0x3C give the offset of the PE header, here 0x7F0000F0. The image
             // is exactly 64 bytes, so that field can be read in full and the failure comes from
             // its value.
             b[0] = 'M', b[1] = 'Z', b[0x3C] = 0xF0, b[0x3F] = 0x7F;
             return b;
         },
         ERROR_BAD_EXE_FORMAT},
    };
    TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.File("bad.dll", c.make());
        // Cleared before each call, because neighbouring cases often expect the same code and a
        // leftover value would pass for a fresh one.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // Larger than the 8-byte buffer refused in the test above, so that the image and not the
        // buffer is the reason for the failure.
        uint8_t buffer[512];
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The unchanged image reads, so each case above failed for its own fault.
    Block b = ReadBlock(dir.File("good.dll", good));
    EXPECT_EQ(Text(b, "\\StringFileInfo\\040904b0\\CompanyName"), "Vantorel");
}

TEST(VersionInfo, FilesThatAreNotThere) {
    TempDir dir;
    struct Case {
        std::string path;
        DWORD error;
    };
    // A missing last component and a missing parent directory give different codes, as they do on
    // Windows. A directory exists but cannot be opened as a file, and an empty name is refused as
    // an argument.
    const Case kCases[] = {
        {dir.Path() + "/missing.dll", ERROR_FILE_NOT_FOUND},
        {dir.Path() + "/no/such/dir/missing.dll", ERROR_PATH_NOT_FOUND},
        {dir.Path(), ERROR_ACCESS_DENIED},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA(c.path.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
}

// A name that is not a regular file is refused at once: a FIFO (which an
// ordinary open would wait on for a writer) and a device.
TEST(VersionInfo, NotARegularFile_RefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.Path() + "/pipe.dll";
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        DWORD error;
    };
    const Case kCases[] = {{fifo, ERROR_BAD_EXE_FORMAT}, {"/dev/null", ERROR_BAD_EXE_FORMAT}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // Runs both calls on another thread so that a hang becomes a test failure after ten
        // seconds. The last error belongs to the calling thread, so it has to be collected inside
        // the lambda and carried out in the tuple.
        auto calls = std::async(std::launch::async, [&c] {
            SetLastError(0);
            const DWORD size = GetFileVersionInfoSizeA(c.path.c_str(), nullptr);
            // Saved now, because the read below may set the last error again.
            const DWORD sizeError = GetLastError();
            std::vector<uint8_t> block(64);
            const BOOL read =
                GetFileVersionInfoA(c.path.c_str(), 0, static_cast<DWORD>(block.size()), block.data());
            return std::make_tuple(size, sizeError, read, GetLastError());
        });
        if (calls.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go before failing.
            const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the version reader blocked";
            calls.wait();
            // The non-blocking open returns -1 when no reader is at the other end, and then there
            // is nothing to close.
            if (writer >= 0)
                close(writer);
            continue;
        }
        const auto [size, sizeError, read, readError] = calls.get();
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(sizeError, c.error);
        EXPECT_FALSE(read);
        EXPECT_EQ(readError, c.error);
    }
}

// Random damage to the resource bytes and headers: every call either fails
// with an error number or succeeds, and never reads outside its input (the
// address sanitizer build runs the same loop).
TEST(VersionInfo, RandomDamageNeverCrashes) {
    ElfLayout layout{};
    const auto good = ElfWithVersion(SimpleVersion(), &layout);
    TempDir dir;
    // The fixed seed makes every run damage the same bytes, so the round number in a failure
    // message is enough to reproduce it.
    std::mt19937 random(20261220);
    int failures = 0, successes = 0;
    for (int round = 0; round < 400; ++round) {
        auto bytes = good;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the resource section, sometimes anywhere in the file.
            size_t at = (random() % 4 == 0)
                            ? random() % bytes.size()
                            : layout.rsrcOffset + random() % (layout.sectionHeaders - layout.rsrcOffset);
            // The new value is random and may equal the old one, so a round can leave the image
            // unchanged; that adds to the successes.
            bytes[at] = static_cast<uint8_t>(random());
        }
        std::string path = dir.File("fuzz.dll", bytes);
        SetLastError(0);
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        if (size == 0) {
            // A size of 0 without an error code would leave a caller unable to tell what went
            // wrong.
            EXPECT_NE(GetLastError(), 0u) << "round " << round;
            ++failures;
            continue;
        }
        // A damaged length field must not inflate the reported size. The assertion stops the test
        // before the allocation below is made with such a value.
        ASSERT_LT(size, 1u << 20) << "round " << round;
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        // Once a size has been reported, the read with that size must succeed: both calls have to
        // judge the same file alike.
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.get())) << "round " << round;
        for (const char* sub : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\CompanyName",
                                "\\StringFileInfo\\040904b0\\ProductVersion"}) {
            LPVOID value = nullptr;
            UINT len = 0;
            // A failed query is acceptable in a damaged block. A successful one has to point
            // inside it.
            if (VerQueryValueA(block.get(), sub, &value, &len)) {
                auto* p = static_cast<uint8_t*>(value);
                EXPECT_GE(p, block.get());
                // len counts bytes for binary values and single-byte characters for text, so
                // adding it to a byte pointer fits both. A value may end exactly at the end of the
                // block.
                EXPECT_LE(p + len, block.get() + size);
            }
        }
        ++successes;
    }
    // Both outcomes occur, so the loop exercises parsing, not just rejection.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

// PE32 and PE32+ images whose directory lies inside its section, so data
// RVAs must be translated through the section table.
TEST(VersionInfo, PeFiles_ReadAndTheirFaults) {
    using Bytes = std::vector<uint8_t>;
    using vt::test::PeLayout;
    auto put16 = [](Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
        put16(b, at, uint16_t(v)), put16(b, at + 2, uint16_t(v >> 16));
    };
    const std::vector<vt::test::Leaf> leaves = {{16, 1, 0x409, SimpleVersion()}};
    TempDir dir;
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        // Filled in by the builder for each format. The optional header of PE32+ is longer than
        // that of PE32, so the field offsets differ between the two passes.
        PeLayout l{};
        const Bytes good = vt::test::PeWithRsrc(leaves, plus, &l);
        Block b = ReadBlock(dir.File("good.dll", good));
        EXPECT_EQ(Text(b, "\\StringFileInfo\\040904b0\\CompanyName"), "Vantorel");

        // The single data entry lies 72 bytes into the directory.
        const size_t dataEntry = PeLayout::kRawOffset + PeLayout::kDirectoryInSection + 72;
        struct Case {
            const char* what;
            std::function<void(Bytes&)> damage;
            DWORD error;
        };
        // Resources are data directory 2, so a count of 2 covers indexes 0 and 1 and leaves them
        // out. In the 40-byte section header, offset 8 is the virtual size and 20 the raw data
        // position; cutting at 20 leaves half a header. A data RVA of 0x100 lies before the
        // section, so subtracting the section's start would wrap around if it were not compared
        // first.
        const Case kCases[] = {
            {"unknown optional header magic", [&](Bytes& x) { put16(x, l.magic, 0x107); },
             ERROR_BAD_EXE_FORMAT},
            {"optional header too small", [&](Bytes& x) { put16(x, l.optionalSize, 16); },
             ERROR_BAD_EXE_FORMAT},
            {"no resource data directory", [&](Bytes& x) { put32(x, l.dataDirCount, 2); },
             ERROR_RESOURCE_DATA_NOT_FOUND},
            {"resource RVA of 0", [&](Bytes& x) { put32(x, l.resourceEntry, 0); },
             ERROR_RESOURCE_DATA_NOT_FOUND},
            {"resource RVA in no section", [&](Bytes& x) { put32(x, l.resourceEntry, 0x9000); },
             ERROR_BAD_EXE_FORMAT},
            {"raw data past the end", [&](Bytes& x) { put32(x, l.section + 20, 0x100000); },
             ERROR_BAD_EXE_FORMAT},
            {"section of 1 GiB", [&](Bytes& x) { put32(x, l.section + 8, 1u << 30); }, ERROR_BAD_EXE_FORMAT},
            {"data RVA below the section", [&](Bytes& x) { put32(x, dataEntry, 0x100); }, ERROR_INVALID_DATA},
            {"section table past the end", [&](Bytes& x) { x.resize(l.section + 20); }, ERROR_BAD_EXE_FORMAT},
        };
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.what);
            // A fresh copy for each case, since damage changes the bytes in place and one case
            // even shortens them.
            Bytes bad = good;
            c.damage(bad);
            SetLastError(0);
            EXPECT_EQ(GetFileVersionInfoSizeA(dir.File("bad.dll", bad).c_str(), nullptr), 0u);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(VersionInfo, PeFile_VersionBlockOfTheWindowsPlacebo) {
    const std::string pe = VT_PLACEBO_PE;
    // Without the cross compiler the path is empty, and the test reports itself as skipped instead
    // of failing on a file that was not built.
    if (pe.empty())
        GTEST_SKIP() << "the i686-w64-mingw32 cross compiler is not installed; no PE file was built";
    Block b = ReadBlock(pe);
    ASSERT_GT(b.size, 0u) << "error " << GetLastError();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(b.bytes.get(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);
    EXPECT_EQ(Text(b, "\\StringFileInfo\\040904b0\\OriginalFilename"), "Inertmod.dll");
}

}  // namespace
