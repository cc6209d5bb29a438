/*
 * Checks the built module from outside. One test loads it and tries its exports and resources,
 * another searches its raw bytes for a dependency, and two more pass a path to
 * ExpectPlaceboVersion, which reads the version block from the file and compares it field by
 * field. Paths come from the build through VT_BIN_DIR and VT_PLACEBO_PE, so the module must be
 * built before the tests run.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kElf = std::string(VT_BIN_DIR) + "/tv09inet.dll";

TEST(Placebo, BothExportsAreOneRoutineReturningSOk) {
    HMODULE module = LoadLibraryA(kElf.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    using Entry = HRESULT (*)();
    auto reg = reinterpret_cast<Entry>(GetProcAddress(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<Entry>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    // Equal addresses prove that both names lead to the same code, not merely to two routines with
    // the same result.
    EXPECT_EQ(reinterpret_cast<void*>(reg), reinterpret_cast<void*>(unreg));
    // Registered or not before, both always succeed.
    for (Entry e : {unreg, reg, reg, unreg})
        EXPECT_EQ(e(), S_OK);
    // Nothing else leaves the module.
    EXPECT_EQ(GetProcAddress(module, "PlaceboRegistration"), nullptr);
    // The version block is its only resource.
    for (LPCSTR type : {RT_STRING, RT_DIALOG, RT_GROUP_ICON, RT_BITMAP, RT_MESSAGETABLE}) {
        EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), type), nullptr);
        // This error says the module has no resources of the type at all; a type that exists
        // without the name 1 would give a different error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    }
    EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Placebo, LinksNoPlatform) {
    // It touches no registry because it cannot: the module names no library
    // of ours.
    std::ifstream in(kElf, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty string, in which the search below finds nothing and
    // passes.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("libvtplatform.so"), std::string::npos);
}

// Returns void because the ASSERT macros leave the function with a plain return.
void ExpectPlaceboVersion(const std::string& path) {
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "error " << GetLastError();
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.get()));

    // fixed, and later translation and text, point into block, so block must outlive them.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block.get(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    // A version check against "0,0,0,0" compares these four words.
    EXPECT_EQ(fixed->dwFileVersionMS, 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, VOS_NT_WINDOWS32);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.get(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translation), &len));
    // Four bytes are one pair of WORDs, language then code page; 0x0409 and 0x04b0 written as hex
    // digits give the 040904b0 in the string paths below.
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04b0);

    struct Case {
        const char* name;
        const char* value;
    };
    const Case kCases[] = {
        {"CompanyName", "Vantorel Corporation"}, {"FileDescription", "Inertmod"},
        {"FileVersion", "0, 0, 0, 0"},           {"InternalName", "Inertmod"},
        {"OriginalFilename", "Inertmod.dll"},    {"ProductName", "Vantorel Corporation Inertmod"},
        {"ProductVersion", "0, 0, 0, 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LPSTR text = nullptr;
        std::string sub = std::string("\\StringFileInfo\\040904b0\\") + c.name;
        ASSERT_TRUE(VerQueryValueA(block.get(), sub.c_str(), reinterpret_cast<LPVOID*>(&text), &len));
        EXPECT_STREQ(text, c.value);
    }
}

TEST(Placebo, VersionBlockOfTheElfBuild) {
    ExpectPlaceboVersion(kElf);
}

TEST(Placebo, VersionBlockOfTheWindowsBuild) {
    const std::string pe = VT_PLACEBO_PE;
    if (pe.empty())
        GTEST_SKIP() << "the i686-w64-mingw32 cross compiler is not installed; no PE file was built";
    ExpectPlaceboVersion(pe);
}

}  // namespace
