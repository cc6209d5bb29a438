/*
 * Runs GetModuleVersionString against real modules, files without a version block and ELF files
 * built on the spot. The expected result of every failed lookup is an empty string, so the tables
 * hold "" for a missing value, block or file alike. The null path is tried both from a loaded
 * module and from the test program, since the answer depends on which of them the function is
 * linked into.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ImageBuilder.h"
#include "VersionString.h"

namespace {

const std::string kSelf = std::string(VT_TEST_BIN_DIR) + "/VERSIONSELF.DLL";

TEST(GetModuleVersionString, FilesWithAndWithoutVersionBlocks) {
    struct Case {
        std::string path;
        const char* name;
        const char* value;
    };
    const Case kCases[] = {
        // Two translations: only the first (German, 1252) is read.
        {kSelf, "ProductVersion", "2, 0, 0, 7"},
        {kSelf, "CompanyName", "Vantorel Corporation"},
        {kSelf, "OnlyInSecond", ""},
        {kSelf, "NoSuchValue", ""},
        {std::string(VT_BIN_DIR) + "/tv09inet.dll", "ProductVersion", "0, 0, 0, 0"},
        {std::string(VT_BIN_DIR) + "/tv09inet.dll", "FileDescription", "Inertmod"},
        // The platform library has resources but no version block.
        {std::string(VT_BIN_DIR) + "/libvtplatform.so", "ProductVersion", ""},
        {std::string(VT_BIN_DIR) + "/no-such-file.dll", "ProductVersion", ""},
        {std::string(VT_SOURCE_DIR) + "/README.md", "ProductVersion", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path + " " + c.name);
        EXPECT_STREQ(GetModuleVersionString(c.name, c.path.c_str()), c.value);
    }
}

TEST(GetModuleVersionString, NullPathReadsTheCallingModule) {
    // The module must stay loaded while readOwn is in use, because the pointer leads into its
    // code.
    HMODULE module = LoadLibraryA(kSelf.c_str());
    ASSERT_NE(module, nullptr);
    using ReadOwn = int (*)(LPCSTR, LPSTR, int);
    auto readOwn = reinterpret_cast<ReadOwn>(GetProcAddress(module, "ReadOwnVersion"));
    ASSERT_NE(readOwn, nullptr);
    char buffer[64];
    // The result is the length of the whole value, not of the copy: "2, 0, 0, 7" has 10
    // characters, which fit into the 64-byte buffer with their NUL.
    EXPECT_EQ(readOwn("ProductVersion", buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "2, 0, 0, 7");
    FreeLibrary(module);
    // Called from the test program itself, NULL means the program, which
    // carries no version block.
    EXPECT_STREQ(GetModuleVersionString("ProductVersion", NULL), "");
}

TEST(GetModuleVersionString, ReportedLengthWithOrWithoutTerminator) {
    char dir[] = "/tmp/vt-common-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The reader takes the shorter of the text's own length, 4 for "1, 0", and the reported one,
    // so a reported 4 or 5 gives the same text.
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted);
        // The table's name must match the translation pair: 0x409 in the upper word and 0x4b0 in
        // the lower print as 040904b0 through %08lx.
        auto version = vt::test::VersionBlockBytes(
            0x10000, 0, {{u"040904b0", {{u"ProductVersion", u"1, 0"}}}}, {0x409, 0x4b0}, counted);
        std::string path = std::string(dir) + "/v.dll";
        vt::test::WriteFile(
            path, vt::test::ElfWithRsrc(vt::test::ResourceDirectoryBytes({{16, 1, 0x409, version}})));
        EXPECT_STREQ(GetModuleVersionString("ProductVersion", path.c_str()), "1, 0");
    }
    // A value name at the documented limit of 230 characters, and one far
    // past it, which once overran the sub-block path's buffer: no such
    // value.
    for (size_t nName : {size_t{230}, size_t{1000}}) {
        // These lookups read the v.dll left by the last pass of the loop above, so the folder may
        // only be removed after them.
        SCOPED_TRACE(nName);
        EXPECT_STREQ(
            GetModuleVersionString(std::string(nName, 'A').c_str(), (std::string(dir) + "/v.dll").c_str()),
            "");
    }
    std::filesystem::remove_all(dir);
}

TEST(GetModuleVersionString, WindowsBuildOfThePlacebo) {
    const std::string pe = VT_PLACEBO_PE;
    if (pe.empty())
        GTEST_SKIP() << "the i686-w64-mingw32 cross compiler is not installed; no PE file was built";
    EXPECT_STREQ(GetModuleVersionString("ProductVersion", pe.c_str()), "0, 0, 0, 0");
    EXPECT_STREQ(GetModuleVersionString("CompanyName", pe.c_str()), "Vantorel Corporation");
}

}  // namespace
