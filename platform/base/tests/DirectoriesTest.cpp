/*
 * Checks the Windows, system and temp directory names and the making of temporary file names. Each
 * test first sets up a ScopedRoot, then compares the Windows-style paths the API returns with what
 * vt::path::ToHost finds on the host's file system.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "base/Path.h"
#include "support/TestRoot.h"
#include "windows.h"

namespace {

TEST(Directories, NamesAndSizing) {
    vt::test::ScopedRoot root;
    struct Case {
        const char* what;
        UINT (*fn)(LPSTR, UINT);
        const char* want;
        std::string host;
    };
    const Case kCases[] = {
        {"windows", GetWindowsDirectoryA, "C:\\WINDOWS", root.WindowsDir()},
        {"system", GetSystemDirectoryA, "C:\\WINDOWS\\SYSTEM32", root.SystemDir()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char buf[MAX_PATH];
        const UINT len = static_cast<UINT>(std::strlen(c.want));
        EXPECT_EQ(c.fn(buf, MAX_PATH), len);
        EXPECT_STREQ(buf, c.want);
        // A buffer of len has no room for the NUL. "C:\WINDOWS" has 10 characters, so a size of 10
        // returns 11, while success returns 10.
        EXPECT_EQ(c.fn(buf, len), len + 1) << "a short buffer asks for the size with the NUL";
        EXPECT_EQ(c.fn(nullptr, 0), len + 1);
        EXPECT_EQ(vt::path::ToHost(c.want), c.host);
        EXPECT_TRUE(std::filesystem::is_directory(c.host));
    }
    char temp[MAX_PATH];
    // The count includes the closing backslash but not the NUL. This function takes the size
    // first, so it does not fit the table above.
    EXPECT_EQ(GetTempPathA(MAX_PATH, temp), 16u);
    EXPECT_STREQ(temp, "C:\\WINDOWS\\TEMP\\");
    EXPECT_TRUE(std::filesystem::is_directory(vt::path::ToHost(temp)));
}

TEST(TempFileName, UniqueZeroCreatesDistinctFiles) {
    vt::test::ScopedRoot root;
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    // "C:\WINDOWS\SYSTEM32\_ab" + 1 to 4 upper-case hex digits + ".TMP"
    auto wellFormed = [](const std::string& name) {
        const std::string head = "C:\\WINDOWS\\SYSTEM32\\_ab";
        if (!name.starts_with(head) || !name.ends_with(".TMP")) {
            return false;
        }
        // The 4 is the length of ".TMP". The head ends in "_ab" and cannot overlap that ending, so
        // the subtraction never goes below zero.
        const std::string digits = name.substr(head.size(), name.size() - head.size() - 4);
        return !digits.empty() && digits.size() <= 4 &&
               digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    };
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[MAX_PATH];
        // The number 0 asks for a free name and creates its file. Only the first three characters
        // of the prefix are used, and the files stay, so later calls must find other names.
        const UINT unique = GetTempFileNameA(sys, "_abcdef", 0, name);
        ASSERT_NE(unique, 0u) << GetLastError();
        EXPECT_LE(unique, 0xFFFFu);
        EXPECT_TRUE(wellFormed(name)) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(vt::path::ToHost(name))) << name;
        EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
    }
}

TEST(TempFileName, ConcurrentCallersNeverShareAName) {
    vt::test::ScopedRoot root;
    const std::string dir = root.Path() + "/shared";
    std::filesystem::create_directory(dir);
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char name[MAX_PATH];
                if (GetTempFileNameA(dir.c_str(), "t", 0, name) != 0) {
                    // Each thread adds only to its own list, and the outer vector is not resized,
                    // so no lock is needed. A failed call shows up as a short list after the join.
                    results[t].push_back(name);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<std::string> all;
    for (const auto& list : results) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
        all.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so it reaches 200 only if no two calls got the same name.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_TRUE(all.begin()->starts_with(dir + "/t")) << "a host directory gets a slash: " << *all.begin();
}

TEST(TempFileName, GivenNumberAndErrors) {
    vt::test::ScopedRoot root;
    char name[MAX_PATH];
    // The given number is returned whole, but the name holds only its low 16 bits: 0x1ABCD gives
    // ABCD.
    EXPECT_EQ(GetTempFileNameA("C:\\WINDOWS\\", "pre", 0x1ABCD, name), 0x1ABCDu);
    EXPECT_STREQ(name, "C:\\WINDOWS\\preABCD.TMP");
    EXPECT_FALSE(std::filesystem::exists(vt::path::ToHost(name))) << "a given number creates no file";

    struct Case {
        const char* dir;
        DWORD error;
    };
    // Kept in a named variable because the table below stores only a pointer to its characters.
    const std::string longDir = "C:\\" + std::string(MAX_PATH, 'd');
    const Case kCases[] = {
        {"C:\\NO\\SUCH\\DIR", ERROR_PATH_NOT_FOUND},
        {longDir.c_str(), ERROR_BUFFER_OVERFLOW},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dir);
        SetLastError(0);
        EXPECT_EQ(GetTempFileNameA(c.dir, "x", 0, name), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

}  // namespace
