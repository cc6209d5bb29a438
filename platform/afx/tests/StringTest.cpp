/*
 * Tests CString construction, searching, trimming, case mapping, formatting, BSTR conversion,
 * direct buffer access and operators. Text is treated as bytes in code page 1252, and several
 * tests run through the byte values to pin down the mapping. A CString carries its own length and
 * may contain NUL bytes, so contents with embedded NULs are compared through Bytes, while
 * EXPECT_STREQ is used for ordinary text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "afx/String.h"
#include "base/Bstr.h"

namespace {

// Builds the result from pointer and length, so bytes after an embedded NUL are kept. A comparison
// as a C string would see "ab" and "ab\0cd" as equal.
std::string Bytes(const CString& s) {
    return std::string(static_cast<LPCSTR>(s), s.GetLength());
}

TEST(CString, Construction_NullEmptyAndWide) {
    EXPECT_TRUE(CString(static_cast<LPCSTR>(nullptr)).IsEmpty());
    EXPECT_TRUE(CString(static_cast<LPCWSTR>(nullptr)).IsEmpty());
    EXPECT_EQ(Bytes(CString("ab\0cd", 5)), std::string("ab\0cd", 5));
    EXPECT_EQ(Bytes(CString('x', 3)), "xxx");
    // UTF-16 converts up to the first NUL; U+20AC is 0x80 in code page 1252.
    const char16_t wide[] = {u'A', 0x20AC, u'\xE9', 0, u'B', 0};
    // The B after the zero unit is dropped, leaving three bytes.
    EXPECT_EQ(Bytes(CString(wide)), "A\x80\xE9");
}

TEST(CString, Substrings_ClampOutOfRange) {
    const CString s("HELLO");
    struct Case {
        CString got;
        const char* expected;
    };
    // Bad arguments are clamped instead of failing. Mid(-3, 2) starts at 0 and still takes two
    // characters, giving "HE"; Mid(3, 99) is cut to the two that remain; a start past the end
    // gives an empty string.
    const Case kCases[] = {
        {s.Mid(1), "ELLO"},   {s.Mid(1, 2), "EL"}, {s.Mid(-3, 2), "HE"},   {s.Mid(9), ""},
        {s.Mid(3, 99), "LO"}, {s.Left(2), "HE"},   {s.Left(-1), ""},       {s.Left(99), "HELLO"},
        {s.Right(3), "LLO"},  {s.Right(0), ""},    {s.Right(99), "HELLO"},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(kCases[i].got, kCases[i].expected);
    }
}

TEST(CString, Find_FromStartIndex) {
    // The equals signs are at indexes 1 and 3. The start index is inclusive and results count from
    // the beginning of the string, so a search from 2 returns 3, while "B=", which begins at 2, is
    // not found from 3.
    const CString s("A=B=C");
    struct Case {
        int got;
        int expected;
    };
    const Case kCases[] = {
        {s.Find('='), 1},        {s.Find('=', 2), 3},      {s.Find('=', 4), -1}, {s.Find('Z'), -1},
        {s.Find("=C"), 3},       {s.Find("B=", 3), -1},    {s.Find(""), 0},      {s.Find('=', 99), -1},
        {s.ReverseFind('='), 3}, {s.ReverseFind('Q'), -1},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kCases[i].got, kCases[i].expected);
    }
}

TEST(CString, Trim_RemovesRuntimeWhiteSpace) {
    CString s(" \t\r\n\v\fKEY = VALUE \t\r\n");
    s.TrimRight();
    EXPECT_STREQ(s, " \t\r\n\v\fKEY = VALUE");
    s.TrimLeft();
    EXPECT_STREQ(s, "KEY = VALUE");
    CString blank("   ");
    blank.TrimLeft();
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(CString, MakeUpper_CodePage1252Letters) {
    std::string all;
    // Starts at 1 because the string is built from a NUL-terminated pointer, and a zero byte would
    // end it at once. Byte b therefore sits at index b - 1.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    CString s(all.c_str());
    s.MakeUpper();
    const std::string up = Bytes(s);
    ASSERT_EQ(up.size(), 255u);
    for (int b = 1; b < 256; ++b) {
        int expected = b;
        // Most accented letters lie 0x20 above their capitals, as with 0xE9 and 0xC9; 0xF7 is the
        // division sign and has no case. The letters at 0x9A, 0x9C and 0x9E are only 0x10 above
        // theirs, and 0xFF has its capital at 0x9F.
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
            expected = b - 0x20;
        } else if (b == 0x9A || b == 0x9C || b == 0x9E) {
            expected = b - 0x10;
        } else if (b == 0xFF) {
            expected = 0x9F;
        }
        EXPECT_EQ(static_cast<unsigned char>(up[b - 1]), expected) << "byte " << b;
    }
}

TEST(CString, Format_UsesWindowsWidths) {
    CString s;
    // LONG and DWORD are 32 bits wide, so %ld and %lx must read 32 bits even where the platform's
    // long has 64. The DWORD then prints as eight f digits.
    s.Format("%s %ld %lx %d%%", "n", static_cast<LONG>(-5), static_cast<DWORD>(0xFFFFFFFFu), 42);
    EXPECT_STREQ(s, "n -5 ffffffff 42%");
    s.Format("%s", static_cast<LPCSTR>(CString("self")));
    EXPECT_STREQ(s, "self");
}

TEST(CString, SysString_KeepsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // The explicit length is needed because the first byte is NUL.
    const CString s(all.data(), static_cast<int>(all.size()));
    BSTR bstr = s.AllocSysString();
    ASSERT_NE(bstr, nullptr);
    ASSERT_EQ(SysStringLen(bstr), 256u);
    EXPECT_EQ(bstr[0], 0);
    // Byte 0x80 is the euro sign in code page 1252 and becomes U+20AC. Byte 0x81 has no character
    // there and keeps its value, which lets it survive the conversion.
    EXPECT_EQ(bstr[0x80], 0x20AC);
    EXPECT_EQ(bstr[0x81], 0x81);
    // Back through the BSTR replacement: the same bytes.
    BSTR replaced = SysAllocString(u"old");
    // The BSTR is passed by address because replacing its text may give it a new pointer.
    CString("ab").SetSysString(&replaced);
    EXPECT_EQ(SysStringLen(replaced), 2u);
    EXPECT_EQ(replaced[1], u'b');
    SysFreeString(replaced);
    SysFreeString(bstr);

    BSTR empty = CString().AllocSysString();
    // An empty string still yields an allocated BSTR of length zero, not a null pointer, and it
    // has to be freed like any other.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(CString, Buffer_WriteThenRelease) {
    CString s("abc");
    char* buffer = s.GetBuffer(10);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, "0123456789", 10);
    // The ten bytes copied above include no NUL, so the length has to be given. It cuts the text
    // to the first four characters.
    s.ReleaseBuffer(4);
    EXPECT_STREQ(s, "0123");
    buffer = s.GetBuffer(8);
    std::memcpy(buffer, "xy", 3);  // with its NUL
    // Without an argument the length is found by searching for the NUL, which is why three bytes
    // were copied for "xy".
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "xy");
    EXPECT_EQ(s.GetLength(), 2);
    // GetBufferSetLength fixes the length at 3 straight away, so no ReleaseBuffer follows. Calling
    // it without a length would stop at the embedded NUL and leave only "q".
    std::memcpy(s.GetBufferSetLength(3), "q\0r", 3);
    EXPECT_EQ(Bytes(s), std::string("q\0r", 3));
}

TEST(CString, Operators_ConcatenateAndCompare) {
    CString s = "A";
    s += CString("B");
    s += "C";
    s += 'D';
    EXPECT_STREQ(s, "ABCD");
    EXPECT_STREQ("x" + s + 'y', "xABCDy");
    EXPECT_TRUE(s == "ABCD");
    EXPECT_TRUE("ABCD" == s);
    EXPECT_TRUE(s != CString("abcd"));
    EXPECT_EQ(s.CompareNoCase("abcd"), 0);
    EXPECT_LT(s.Compare("ABCE"), 0);
    EXPECT_EQ(s.GetAt(2), 'C');
    s.SetAt(0, 'Z');
    EXPECT_EQ(s[0], 'Z');
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(static_cast<LPCSTR>(s), "");
}

TEST(CString, LoadString_MissingIdGivesEmpty) {
    CString s("previous");
    // A failed load also clears the earlier text, so callers cannot mistake old contents for the
    // loaded string.
    EXPECT_FALSE(s.LoadString(65000));
    EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
