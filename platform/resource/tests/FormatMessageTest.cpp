// FormatMessageA over message tables: a module's own, then the system's
// (the platform library's), with inserts, escapes and buffer handling.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

const std::string kFixture = std::string(VT_TEST_BIN_DIR) + "/RESFIXTURE.DLL";

// Each test loads the fixture module in SetUp and releases it in TearDown. The handle is the
// message source for lookups in the module's own table, so it has to stay loaded until the test's
// last FormatMessageA call.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(kFixture.c_str());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }
    HMODULE module_ = nullptr;
};

TEST_F(Messages, TablesAreSearchedModuleFirstThenSystem) {
    struct Case {
        DWORD flags;
        bool fromModule;
        DWORD id;
        const char* text;  // nullptr: no message
        DWORD error;
    };
    const DWORD kBoth =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD kModule = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Rows are paired to show which table answered. Id 2 fails with kModule but succeeds with
    // kBoth, so that text came from the system; 12002 fails with kSystem but succeeds with kBoth,
    // so it came from the module. The last row names no source at all, which is a bad parameter
    // and not a missing message.
    const Case kCases[] = {
        {kBoth, true, 12002, "The operation timed out\r\n", 0},
        {kBoth, true, 2, "The system cannot find the file specified.\r\n", 0},
        {kBoth, true, 0x20000001, "High id\r\n", 0},
        {kSystem, false, 10061,
         "No connection could be made because the target machine actively refused it.\r\n", 0},
        {kSystem, false, 11001, "No such host is known.\r\n", 0},
        {kSystem, false, 193, "%1 is not a valid Win32 application.\r\n", 0},  // inserts kept as written
        {kSystem, false, 12002, nullptr, ERROR_MR_MID_NOT_FOUND},
        {kModule, true, 2, nullptr, ERROR_MR_MID_NOT_FOUND},
        {kBoth, true, 4242, nullptr, ERROR_MR_MID_NOT_FOUND},
        {FORMAT_MESSAGE_IGNORE_INSERTS, true, 2, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        // The marker makes a call that writes nothing fail the text comparison.
        char buffer[1024] = "untouched";
        // Cleared for each row, so an error left by the previous one cannot satisfy the check
        // below.
        SetLastError(0);
        DWORD n = FormatMessageA(c.flags, c.fromModule ? module_ : nullptr, c.id, 0, buffer, sizeof buffer,
                                 nullptr);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
            EXPECT_EQ(n, std::string(c.text).size());
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST_F(Messages, InsertsAndEscapes) {
    struct Case {
        const char* format;
        DWORD flags;
        const char* text;
    };
    const DWORD kArray = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // The low byte of the flags is the line width. With a width set, line breaks in the source
    // count as spaces and only %n forces one: at width 9 "one two" fits, "three four" needs 10 and
    // is split, and a word longer than the width stays whole. %0 ends the message, so " never" is
    // dropped.
    const Case kCases[] = {
        {"%1 and %2!d! (%3!04x!)", kArray, "alpha and -7 (00ff)"},
        {"%2!d! before %1", kArray, "-7 before alpha"},
        {"100%% sure%.%!%0 never", kArray, "100% sure.!"},
        {"one%ntwo", kArray, "one\r\ntwo"},
        {"keep %1 and %2!d!", kArray | FORMAT_MESSAGE_IGNORE_INSERTS, "keep %1 and %2!d!"},
        {"100%% %1%n", kArray | FORMAT_MESSAGE_IGNORE_INSERTS, "100% %1\r\n"},  // escapes still apply
        {"wrapped\r\nline", kArray | FORMAT_MESSAGE_MAX_WIDTH_MASK, "wrapped line"},
        {"one two\r\nthree four%nfive", kArray | 9, "one two\r\nthree\r\nfour\r\nfive"},
        {"unbreakable-word here", kArray | 4, "unbreakable-word\r\nhere"},
    };
    // Inserts pick array slots by number, not by order of appearance: %2 is -7 even when it comes
    // first. Each slot is pointer-sized, and !d! and !04x! decide how it is printed, so 255
    // becomes 00ff.
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("alpha"), static_cast<DWORD_PTR>(-7), 255};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        char buffer[256];
        DWORD n = FormatMessageA(c.flags, c.format, 0, 0, buffer, sizeof buffer,
                                 reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(n, std::string(c.text).size());
    }
}

// A va_list consumer, as the modules' own wrappers would call it.
DWORD FormatWithList(DWORD flags, LPCVOID source, DWORD id, char* buffer, DWORD size, ...) {
    va_list list;
    va_start(list, size);
    // Without FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is a pointer to a va_list, hence
    // the address. The list must stay open until the call returns.
    DWORD n = FormatMessageA(flags, source, id, 0, buffer, size, &list);
    va_end(list);
    return n;
}

TEST_F(Messages, ModuleMessageWithVaListInserts) {
    char buffer[256];
    DWORD n = FormatWithList(FORMAT_MESSAGE_FROM_HMODULE, module_, 12003, buffer, sizeof buffer, "bind", 12);
    EXPECT_STREQ(buffer, "Extended error bind from 12\r\n");
    EXPECT_EQ(n, 29u);
    // Inserts without arguments are refused rather than read from nowhere.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module_, 12003, 0, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Messages, BufferHandling) {
    const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const std::string expected = "Access is denied.\r\n";
    // The message has 19 characters and needs 20 bytes with its terminator. Too small a buffer
    // gives 0 and an error, unlike LoadStringA, which truncates.
    char small[8] = "";
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, 5, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    LPSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer parameter is really the address of a pointer that receives
    // the new block, so it is cast. The size of 0 is then a minimum allocation, not a limit.
    DWORD n = FormatMessageA(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                             reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(std::string(allocated), expected);
    // The caller owns the allocated text and must release it with LocalFree, which returns null on
    // success.
    EXPECT_EQ(LocalFree(allocated), nullptr);

    // A language the table does not hold is told apart from a missing message.
    char buffer[256];
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, 5, 0x407, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // Naming the held language, 0x409, finds the same text that language 0 found above.
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, 5, 0x409, buffer, sizeof buffer, nullptr), expected.size());
}

}  // namespace
