// Module resources: string tables, dialogs, icons, bitmaps and custom types
// of a module compiled by vtrc, found through the loader's module handle.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixture_ids.h"

namespace {

const std::string kFixture = std::string(VT_TEST_BIN_DIR) + "/RESFIXTURE.DLL";

// Each test gets a freshly loaded fixture module. Tests read raw resource bytes through Resource()
// and decode them with U16, U32 and Wide, so the binary layout is checked independently of the
// code that consumes it.
class ResourceModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(kFixture.c_str());
        ASSERT_NE(module_, nullptr) << "cannot load " << kFixture << ", error " << GetLastError();
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, and one test releases the
        // module itself and sets module_ to null. The check covers both cases.
        if (module_)
            FreeLibrary(module_);
    }
    // Runs the whole find, load, lock and size sequence and returns a copy of the bytes. A missing
    // resource gives an empty vector, so callers must check the size or contents before trusting a
    // comparison.
    std::vector<uint8_t> Resource(LPCSTR type, LPCSTR name, WORD language = 0) {
        HRSRC found = FindResourceExA(module_, type, name, language);
        if (!found)
            return {};
        auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
        return std::vector<uint8_t>(data, data + SizeofResource(module_, found));
    }
    HMODULE module_ = nullptr;
};

// Resource data is little-endian. at() throws on an offset past the end, so a truncated resource
// fails the test instead of reading beyond the vector.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

// Reads a zero-terminated UTF-16 string (ASCII only) and moves past it.
std::string Wide(const std::vector<uint8_t>& b, size_t& at) {
    std::string s;
    // The offset is the caller's and advances with the text; the step after the loop skips the
    // terminator, so the next field can be read directly.
    for (uint16_t c; (c = U16(b, at)) != 0; at += 2)
        s.push_back(static_cast<char>(c));
    at += 2;
    return s;
}

TEST_F(ResourceModule, LoadString_FindsEveryEntryOfTheTable) {
    struct Case {
        UINT id;
        const char* text;
    };
    // A string table is stored in blocks of 16, with block number id / 16 + 1. Id 214 is entry 6
    // of block 14 and 65535 is the last entry of block 4096, so the rows cover both block edges
    // and the top of the range.
    const Case kCases[] = {
        {1, "Vantorel Fixture Control"},  // U.S. English wins over the German table
        {IDS_LAST_OF_FIRST_BLOCK, "Last of block 1"},
        {IDS_FIRST_OF_SECOND_BLOCK, "First of block 2"},
        {IDS_HELLO, "Hello, \"world\"\tand \"quotes\""},
        {214, "Looking up server"},
        {300, "Caf\xE9 cr\xE8me \x80"},  // UTF-8 source, code page 1252 result (U+20AC is 0x80)
        {301, "joined literals"},
        {65535, "Highest id"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        char buffer[256];
        int n = LoadStringA(module_, c.id, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text);
        // The result counts bytes after conversion to the code page: the text of id 300 is 12
        // characters and 12 bytes, although its UTF-8 source is longer.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST_F(ResourceModule, LoadString_MissingShortAndInvalid) {
    // Starts non-empty, so the check below proves that a failed load still leaves an empty string.
    char buffer[8] = "x";
    // A string absent from an existing block, and a block that does not exist.
    EXPECT_EQ(LoadStringA(module_, 2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    SetLastError(0);
    // Id 5000 would lie in block 313. The whole block is absent, so the lookup fails on the
    // resource name.
    EXPECT_EQ(LoadStringA(module_, 5000, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // A short buffer gets the truncated, terminated text.
    EXPECT_EQ(LoadStringA(module_, 1, buffer, 5), 4);
    EXPECT_STREQ(buffer, "Vant");
    EXPECT_EQ(LoadStringA(module_, 1, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ResourceModule, FindResourceEx_PrefersTheExactLanguageThenTheFirst) {
    // Returns string 1 straight from block 1 in the given language. A block is a run of 16-bit
    // lengths, each followed by that many UTF-16 units without a terminator. String 0 takes just
    // its zero length word, so the length of string 1 is at byte 2 and its text at byte 4.
    auto block = [&](WORD language) {
        auto data = Resource(RT_STRING, MAKEINTRESOURCEA(1), language);
        size_t length = data.size() >= 4 ? U16(data, 2) : 0;  // string 1 follows string 0 (empty)
        std::string s;
        for (size_t i = 0; i < length; ++i)
            s.push_back(static_cast<char>(U16(data, 4 + 2 * i)));
        return s;
    };
    EXPECT_EQ(block(0x407), "Vantorel Teststeuerelement");
    EXPECT_EQ(block(0x409), "Vantorel Fixture Control");
    // Language 0 picks U.S. English although the German table is the first one held.
    EXPECT_EQ(block(0), "Vantorel Fixture Control");
    // No French and no neutral table: the first language held (0x407).
    EXPECT_EQ(block(0x40C), "Vantorel Teststeuerelement");
}

TEST_F(ResourceModule, Dialog_IsADlgTemplateWithFontAndAlignedItems) {
    auto d = Resource(RT_DIALOG, MAKEINTRESOURCEA(IDD_ABOUT));
    ASSERT_GE(d.size(), 18u);
    // The fixed part of a DLGTEMPLATE is 18 bytes: style, extended style, item count, then x, y,
    // width and height. The menu, class, title and font fields follow with variable length, so
    // from there on the position has to be carried along.
    EXPECT_EQ(U32(d, 0), 0x80C800C0u);  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
    EXPECT_EQ(U32(d, 4), 0u);
    EXPECT_EQ(U16(d, 8), 4u);
    EXPECT_EQ(U16(d, 10), 34u);
    EXPECT_EQ(U16(d, 12), 22u);
    EXPECT_EQ(U16(d, 14), 260u);
    EXPECT_EQ(U16(d, 16), 55u);
    size_t at = 18;
    EXPECT_EQ(U16(d, at), 0u);      // no menu
    EXPECT_EQ(U16(d, at + 2), 0u);  // default class
    at += 4;
    EXPECT_EQ(Wide(d, at), "About Fixture");
    // The point size and face name are present because the style includes DS_SETFONT.
    EXPECT_EQ(U16(d, at), 8u);
    at += 2;
    EXPECT_EQ(Wide(d, at), "MS Sans Serif");

    struct Item {
        uint32_t style;
        int16_t x, y, cx, cy;
        uint16_t id, classAtom;
        const char* text;  // nullptr: an ordinal
        uint16_t ordinal;
    };
    const Item kItems[] = {
        {0x50000003, 10, 10, 20, 20, 0xFFFF, 0x82, nullptr, 1},  // WS_CHILD | WS_VISIBLE | SS_ICON
        {0x50020000, 40, 10, 170, 8, 0xFFFF, 0x82, "Fixture Control, Version 1.0", 0},
        {0x50020080, 40, 25, 170, 8, IDC_NOTICE, 0x82, "Notice", 0},
        {0x50030001, 221, 7, 32, 14, IDOK, 0x80, "OK", 0},  // BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP
    };
    for (const auto& item : kItems) {
        SCOPED_TRACE(item.text ? item.text : "icon");
        // Each item starts on a 4-byte boundary counted from the start of the template. The second
        // item ends at byte 190, so the third starts at 192.
        at = (at + 3) & ~size_t{3};
        EXPECT_EQ(U32(d, at), item.style);
        EXPECT_EQ(static_cast<int16_t>(U16(d, at + 8)), item.x);
        EXPECT_EQ(static_cast<int16_t>(U16(d, at + 10)), item.y);
        EXPECT_EQ(static_cast<int16_t>(U16(d, at + 12)), item.cx);
        EXPECT_EQ(static_cast<int16_t>(U16(d, at + 14)), item.cy);
        EXPECT_EQ(U16(d, at + 16), item.id);
        at += 18;
        // 0xFFFF says that a predefined class atom follows instead of a class name: 0x80 is a
        // button, 0x82 a static control.
        EXPECT_EQ(U16(d, at), 0xFFFFu);
        EXPECT_EQ(U16(d, at + 2), item.classAtom);
        at += 4;
        if (item.text) {
            EXPECT_EQ(Wide(d, at), item.text);
        } else {
            // The icon's title uses the same marker, followed by the id of the icon to show.
            EXPECT_EQ(U16(d, at), 0xFFFFu);
            EXPECT_EQ(U16(d, at + 2), item.ordinal);
            at += 4;
        }
        EXPECT_EQ(U16(d, at), 0u);  // no creation data
        at += 2;
    }
    // Ending exactly at the size proves that nothing follows the last item and that no field was
    // skipped.
    EXPECT_EQ(at, d.size());
}

TEST_F(ResourceModule, Icon_GroupNamesTwoSixteenColourImages) {
    auto group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(1));
    // The group is a 6-byte header followed by one 14-byte entry per image.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    EXPECT_EQ(U16(group, 2), 1u);
    ASSERT_EQ(U16(group, 4), 2u);
    const int kSides[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kSides[i]);
        size_t e = 6 + 14 * static_cast<size_t>(i);
        EXPECT_EQ(group[e], kSides[i]);
        EXPECT_EQ(group[e + 1], kSides[i]);
        EXPECT_EQ(group[e + 2], 16);       // colours
        EXPECT_EQ(U16(group, e + 6), 4u);  // bits per pixel
        // The last word of a group entry is the id of the RT_ICON resource holding the pixels, and
        // the entry also records that resource's size.
        auto image = Resource(RT_ICON, MAKEINTRESOURCEA(U16(group, e + 12)));
        ASSERT_EQ(image.size(), U32(group, e + 8));
        size_t side = static_cast<size_t>(kSides[i]);
        // Rows are padded to whole 32-bit units. For side 32 the colour rows take 16 bytes and the
        // mask rows 4, so the image is 40 + 64 + 512 + 128 = 744 bytes. For side 16 the 2 bytes of
        // mask per row still take 4, and the total is 296.
        size_t colourRow = ((side * 4 + 31) / 32) * 4, maskRow = ((side + 31) / 32) * 4;
        EXPECT_EQ(image.size(), 40 + 64 + side * colourRow + side * maskRow);
        EXPECT_EQ(U32(image, 0), 40u);
        EXPECT_EQ(U32(image, 4), side);
        EXPECT_EQ(U32(image, 8), 2 * side);  // colour and mask halves
        EXPECT_EQ(U16(image, 14), 4u);
        // The top-left corner is transparent: its mask bit is set (rows bottom-up).
        size_t maskTop = 40 + 64 + side * colourRow + (side - 1) * maskRow;
        EXPECT_EQ(image[maskTop] & 0x80, 0x80);
        // The centre lies on the white arrow: colour 15, mask clear.
        size_t centreRow = 40 + 64 + (side / 2) * colourRow;
        // Two pixels share a byte with the left one in the high half, so byte side / 4 holds pixel
        // side / 2 there.
        EXPECT_EQ(image[centreRow + side / 4] >> 4, 0xF);
        EXPECT_EQ(
            image[40 + 64 + side * colourRow + (side / 2) * maskRow + side / 16] & (0x80 >> ((side / 2) % 8)),
            0);
    }
}

TEST_F(ResourceModule, Bitmap_IsADibWithoutFileHeader) {
    auto bmp = Resource(RT_BITMAP, MAKEINTRESOURCEA(1));
    // A row of 16 pixels at 4 bits takes 8 bytes, after a 40-byte header and 16 palette entries of
    // 4 bytes. Rows are stored bottom-up, so the top one is row 14, at byte 216.
    ASSERT_EQ(bmp.size(), 40u + 64 + 15 * 8);
    EXPECT_EQ(U32(bmp, 0), 40u);
    EXPECT_EQ(U32(bmp, 4), 16u);
    EXPECT_EQ(U32(bmp, 8), 15u);
    EXPECT_EQ(U16(bmp, 14), 4u);
    // Palette entry 7 is silver; the top row (stored last) starts with it.
    EXPECT_EQ(U32(bmp, 40 + 4 * 7), 0x00C0C0C0u);
    EXPECT_EQ(bmp[40 + 64 + 14 * 8] >> 4, 7);
}

TEST_F(ResourceModule, CustomType_HoldsTheFileBytes) {
    std::ifstream in(VT_FIXTURE_TLB, std::ios::binary);
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty vector, which is also what Resource() returns for a
    // missing resource; the two would then compare equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Resource("TYPELIB", MAKEINTRESOURCEA(1)), expected);
    EXPECT_EQ(Resource("typelib", "#1"), expected);  // names compare without case; "#1" is id 1
}

TEST_F(ResourceModule, Find_ReportsWhatIsMissing) {
    struct Case {
        const char* what;
        HMODULE module;
        LPCSTR type;
        LPCSTR name;
        DWORD error;
    };
    // A null module handle stands for the running program itself.
    HMODULE program = nullptr;
    const Case kCases[] = {
        {"type", module_, RT_MENU, MAKEINTRESOURCEA(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"name", module_, RT_DIALOG, MAKEINTRESOURCEA(7), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"named name", module_, RT_DIALOG, "NOSUCH", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"program without resources", program, RT_DIALOG, MAKEINTRESOURCEA(1), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"no type", module_, nullptr, MAKEINTRESOURCEA(1), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        // FindResourceA takes the name before the type, while FindResourceExA takes the type
        // first.
        EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadResource(module_, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
}

TEST_F(ResourceModule, Handles_StayValidAfterTheModuleIsReleased) {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(IDD_ABOUT), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const void* data = LockResource(LoadResource(module_, found));
    // The same resource found again is the same handle: the module is parsed once.
    EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(IDD_ABOUT), RT_DIALOG), found);
    FreeLibrary(module_);
    // Keeps TearDown from releasing the module a second time.
    module_ = nullptr;
    // Reads the first four bytes through the pointer obtained before the release; they are the
    // dialog's style.
    EXPECT_EQ(
        U32(std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + 4),
            0),
        0x80C800C0u);
}

TEST(ResourceModuleFile, LoadedModule_KeepsItsResourcesWhenItsFileIsReplaced) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("vt-resource-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "RESCOPY.DLL";
    fs::copy_file(kFixture, copy, fs::copy_options::overwrite_existing);
    HMODULE module = LoadLibraryA(copy.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    char buffer[64];
    // The first lookup has to come before the file is replaced, so that the resources are read
    // from the original. 17 is the length of "Looking up server".
    ASSERT_EQ(LoadStringA(module, 214, buffer, sizeof buffer), 17);
    // Another file takes the name; the loaded image is still the old one.
    std::ofstream(dir / "other", std::ios::binary) << "not a module at all";
    // Renaming points the name at a new file and leaves the old file's contents alone. Writing
    // into the copy in place would change the file behind the loaded image.
    fs::rename(dir / "other", copy);
    EXPECT_EQ(LoadStringA(module, 214, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Looking up server");
    EXPECT_EQ(LoadStringA(module, 215, buffer, sizeof buffer),
              LoadStringA(module, 215, buffer, sizeof buffer));
    // Once unloaded, its handle finds nothing.
    ASSERT_TRUE(FreeLibrary(module));
    SetLastError(0);
    EXPECT_EQ(LoadStringA(module, 214, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // With an error code, a failed cleanup does not throw and so does not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(ResourceModule, ConcurrentLookupsShareOneParse) {
    // Threads start together on a module nobody has looked into yet, so the
    // first lookups race to parse and cache it.
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    // Sized before the threads start and never resized. Each thread writes its own slot, so no
    // lock is needed.
    std::vector<HRSRC> found(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                char buffer[64];
                if (LoadStringA(module_, 214, buffer, sizeof buffer) != 17 ||
                    std::strcmp(buffer, "Looking up server") != 0)
                    ++wrong;
            }
            found[t] = FindResourceA(module_, MAKEINTRESOURCEA(IDD_ABOUT), RT_DIALOG);
        });
    }
    // Releases all the waiting threads at once; without the gate, early threads could finish the
    // parse before later ones exist.
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The results are read after the joins. Equal handles show that the threads ended up with the
    // same parsed resources, even if several raced on the first lookup.
    for (HRSRC h : found)
        EXPECT_EQ(h, found[0]);
    EXPECT_NE(found[0], nullptr);
}

}  // namespace
