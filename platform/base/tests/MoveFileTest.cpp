/*
 * Tests moving files by Windows path and finding the module that holds an address. The move tests
 * build their files under a ScopedRoot, reach them on the host through VtHostPath, and check the
 * result, the last error and the file contents together. That way a call that reports failure but
 * still changes something is noticed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestRoot.h"
#include "vtplatform.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is written and closed when the statement ends and can be
// moved at once.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// catches a missing file.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveFileEx, ReplacesOnlyWhenAskedTo) {
    struct Case {
        const char* name;
        bool targetExists;
        DWORD flags;
        BOOL result;
        DWORD error;
        const char* targetAfter;
    };
    const Case kCases[] = {
        {"new target", false, 0, TRUE, 0, "new"},
        {"new target, replace allowed", false, MOVEFILE_REPLACE_EXISTING, TRUE, 0, "new"},
        {"existing target replaced", true, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, TRUE, 0,
         "new"},
        {"existing target kept", true, 0, FALSE, ERROR_ALREADY_EXISTS, "old"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps a target left by one case from being the existing target
        // of the next.
        vt::test::ScopedRoot root;
        fs::create_directories(VtHostPath("C:\\APP"));
        Write(VtHostPath("C:\\APP\\FILE.TMP"), "new");
        if (c.targetExists)
            Write(VtHostPath("C:\\APP\\FILE.DLL"), "old");
        // The successful rows expect error 0, so they also check that a successful move leaves the
        // last error as it was.
        SetLastError(0);
        // The target is spelled with a small drive letter, forward slashes and a detour. The "app"
        // part is cancelled by "..", which leaves C:\APP\FILE.DLL.
        EXPECT_EQ(MoveFileExA("C:\\APP\\FILE.TMP", "c:/app/../APP/FILE.DLL", c.flags), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Read(VtHostPath("C:\\APP\\FILE.DLL")), c.targetAfter);
        // A refused move leaves the source where it was.
        EXPECT_EQ(fs::exists(VtHostPath("C:\\APP\\FILE.TMP")), c.result == FALSE);
    }
}

TEST(MoveFileEx, RefusesBadArgumentsAndMissingFiles) {
    vt::test::ScopedRoot root;
    fs::create_directories(VtHostPath("C:\\APP"));
    // Shared by all rows: each of the calls must fail, so the file has to be intact after every
    // one.
    Write(VtHostPath("C:\\APP\\A.TXT"), "a");
    struct Case {
        const char* name;
        LPCSTR from;
        LPCSTR to;
        DWORD flags;
        DWORD error;
    };
    const Case kCases[] = {
        {"no source", nullptr, "C:\\APP\\B.TXT", 0, ERROR_INVALID_PARAMETER},
        {"no target", "C:\\APP\\A.TXT", nullptr, 0, ERROR_INVALID_PARAMETER},
        {"unknown flag", "C:\\APP\\A.TXT", "C:\\APP\\B.TXT", 0x100, ERROR_INVALID_PARAMETER},
        {"missing source", "C:\\APP\\NONE.TXT", "C:\\APP\\B.TXT", 0, ERROR_FILE_NOT_FOUND},
        {"missing source folder", "C:\\NONE\\A.TXT", "C:\\APP\\B.TXT", 0, ERROR_PATH_NOT_FOUND},
    };
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND, while a missing folder
    // gives ERROR_PATH_NOT_FOUND.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(MoveFileExA(c.from, c.to, c.flags));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Read(VtHostPath("C:\\APP\\A.TXT")), "a");
    }
}

TEST(GetModuleHandleEx, FindsTheModuleOfAnAddress) {
    HMODULE self = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // With the FROM_ADDRESS flag the name parameter carries an address and not a string, hence the
    // cast.
    ASSERT_TRUE(GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&Read), &self));
    // This program's own code lies in the program, which NULL names.
    EXPECT_EQ(self, GetModuleHandleA(nullptr));

    // Starts as a non-null value, so the null seen afterwards proves that the failing call cleared
    // it.
    HMODULE none = reinterpret_cast<HMODULE>(1);
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExA(flags, nullptr, &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Counting a reference is not offered.
    EXPECT_FALSE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Read), &none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
