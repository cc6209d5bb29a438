#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {

std::u16string ToWide(UINT codePage, const std::string& bytes) {
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(n,
              MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n));
    return wide;
}

std::string ToBytes(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr) {
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      defaultChar, usedDefault);
    std::string bytes(static_cast<size_t>(n), '\0');
    EXPECT_EQ(n, WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                                     defaultChar, usedDefault));
    return bytes;
}

TEST(CodePage, AllBytesRoundTrip) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    const std::u16string wide = ToWide(CP_ACP, bytes);
    ASSERT_EQ(wide.size(), 256u);
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToBytes(CP_ACP, wide, &usedDefault), bytes);
    EXPECT_FALSE(usedDefault);
}

TEST(CodePage, HighBytesMapToTheirCharacters) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    const Case kCases[] = {
        {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
        {0x9D, 0x009D}, {0x8A, 0x0160}, {0x92, 0x2019}, {0x99, 0x2122}, {0x9F, 0x0178},
        {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x00, 0x0000}, {0x41, 0x0041},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        const std::u16string wide = ToWide(CP_ACP, std::string(1, static_cast<char>(c.byte)));
        ASSERT_EQ(wide.size(), 1u);
        EXPECT_EQ(wide[0], c.unit);
        EXPECT_EQ(ToBytes(1252, wide), std::string(1, static_cast<char>(c.byte)));
    }
}

TEST(CodePage, CharactersOutside1252BecomeTheDefaultChar) {
    // A, euro, a CJK character, a surrogate pair, U+0080 (a C1 control 1252
    // does not keep), B.
    const std::u16string wide = u"A\u20AC\u4E2D\U0001F600\u0080B";
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToBytes(CP_ACP, wide, &usedDefault), "A\x80???B");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(ToBytes(CP_ACP, wide, nullptr, "#"), "A\x80###B");
    usedDefault = TRUE;
    EXPECT_EQ(ToBytes(CP_ACP, u"plain", &usedDefault), "plain");
    EXPECT_FALSE(usedDefault);
}

TEST(CodePage, SizingAndTerminator) {
    // -1 counts and converts the terminating NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    char16_t wide[8] = {u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);

    // A short buffer fails and says so.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char narrow[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Embedded NULs survive an explicit length.
    EXPECT_EQ(ToWide(CP_ACP, std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(CodePage, BadArgumentsFail) {
    struct Case {
        const char* what;
        int result;
    };
    char16_t wide[4];
    char narrow[4];
    BOOL used = FALSE;
    const Case kCases[] = {
        {"unknown code page", MultiByteToWideChar(437, 0, "a", 1, wide, 4)},
        {"zero length", MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4)},
        {"null source", MultiByteToWideChar(CP_ACP, 0, nullptr, 1, wide, 4)},
        {"utf-8 with used-default flag", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used)},
        {"negative size", WideCharToMultiByte(CP_ACP, 0, u"a", 1, narrow, -2, nullptr, nullptr)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, 0);
    }
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, Utf8RoundTripAndInvalidInput) {
    const std::u16string wide = u"A\u00E9\u20AC\U0001F600";
    const std::string utf8 = ToBytes(CP_UTF8, wide);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(ToWide(CP_UTF8, utf8), wide);

    // Ill-formed input becomes U+FFFD, or fails when asked to.
    EXPECT_EQ(ToWide(CP_UTF8,
                     "a\xFF"
                     "b\xC3"),
              u"a\uFFFDb\uFFFD");
    SetLastError(0);
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // A lone surrogate is written as U+FFFD.
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
