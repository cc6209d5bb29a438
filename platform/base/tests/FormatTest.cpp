/*
 * Checks printf-style formatting by Windows rules, where long is 32 bits and I64, I32, ws and S
 * are valid in conversions. vt::FormatWin returns a string of whatever length is needed, while
 * wsprintfA and wvsprintfA fill the caller's buffer, know no floating point and stop at 1024
 * characters. The expected texts are exact, padding and code page bytes included.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

// Reaches wvsprintfA through a va_list. The buffer is larger than the 1024 limit, and each call
// also checks that the returned count leaves out the NUL.
std::string Wsprintf(const char* fmt, ...) {
    char buf[1100];
    va_list args;
    va_start(args, fmt);
    const int n = wvsprintfA(buf, fmt, args);
    va_end(args);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
    return buf;
}

TEST(Format, WindowsLengthModifiers) {
    struct Case {
        std::string got;
        const char* want;
    };
    const char16_t* wide = u"wide\u00E9\u4E2D";
    // The h modifier keeps the low 16 bits: 65537 is 0x10001 and prints as 1. Wide text becomes
    // single bytes, with U+00E9 as E9, the euro sign as 80 and a character without a counterpart
    // as a question mark.
    const Case kCases[] = {
        {vt::FormatWin("%d|%i|%u", -5, 7, 3000000000u), "-5|7|3000000000"},
        {vt::FormatWin("%ld", static_cast<LONG>(-2147483647 - 1)), "-2147483648"},
        {vt::FormatWin("%08lx", static_cast<DWORD>(0x040904b0)), "040904b0"},
        {vt::FormatWin("%lX", static_cast<DWORD>(0xDEADBEEF)), "DEADBEEF"},
        {vt::FormatWin("%hd|%hu", 65537, 65535 + 2), "1|1"},
        {vt::FormatWin("%I64d", static_cast<LONGLONG>(-9000000000LL)), "-9000000000"},
        {vt::FormatWin("%I64u", static_cast<ULONGLONG>(ULLONG_MAX)), "18446744073709551615"},
        {vt::FormatWin("%lld|%I32d", static_cast<LONGLONG>(1) << 40, 12), "1099511627776|12"},
        {vt::FormatWin("%Iu", static_cast<size_t>(77)), "77"},
        {vt::FormatWin("%o|%#x|%#o", 8u, 255u, 8u), "10|0xff|010"},
        {vt::FormatWin("[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42), "[   42][42   ][00042][+42][ 42]"},
        {vt::FormatWin("[%*d][%-*d][%.*s]", 4, 7, 3, 7, 2, "abcdef"), "[   7][7  ][ab]"},
        {vt::FormatWin("[%s][%6s][%-6s][%.2s]", "abc", "abc", "abc", "abc"), "[abc][   abc][abc   ][ab]"},
        {vt::FormatWin("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
        {vt::FormatWin("[%c][%3c][%-3c]", 'x', 'y', 'z'), "[x][  y][z  ]"},
        {vt::FormatWin("[%ls][%S][%ws]", wide, wide, wide), "[wide\xE9?][wide\xE9?][wide\xE9?]"},
        {vt::FormatWin("[%lc][%C]", static_cast<int>(u'\u20AC'), static_cast<int>(u'A')), "[\x80][A]"},
        {vt::FormatWin("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF"},
        {vt::FormatWin("%.2f|%e|%g", 3.14159, 1234.5, 0.5), "3.14|1.234500e+03|0.5"},
        {vt::FormatWin("100%%"), "100%"},
        {vt::FormatWin("tail %"), "tail %"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Format, WsprintfRules) {
    EXPECT_EQ(Wsprintf("\\StringFileInfo\\%08lx\\%s", static_cast<DWORD>(0x040904b0), "ProductVersion"),
              "\\StringFileInfo\\040904b0\\ProductVersion");
    // No floating point: the conversion is copied and consumes no argument.
    EXPECT_EQ(Wsprintf("%f|%d", 7), "f|7");

    // The output stops at 1024 characters including the NUL.
    const std::string big(2000, 'q');
    char buf[1100];
    // The filler shows where writing stops: 1023 characters and the NUL fill indexes 0 to 1023, so
    // index 1024 must still hold Z.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(wsprintfA(buf, "%s", big.c_str()), 1023);
    EXPECT_EQ(buf[1023], '\0');
    EXPECT_EQ(buf[1024], 'Z');
    EXPECT_EQ(std::string(buf), big.substr(0, 1023));
}

TEST(Format, LongOutputIsNotCut) {
    // Well past the 1024 limit of wsprintfA, which must not apply to vt::FormatWin.
    const std::string big(5000, 'r');
    EXPECT_EQ(vt::FormatWin("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(vt::FormatWin("%300d", 1).size(), 300u);
}

}  // namespace
