/*
 * Checks the conversions between bytes, ANSI text and BSTRs in both directions. The byte
 * conversions must keep every value and embedded NULs, while the text conversion stops at the
 * first NUL. Each BSTR made here belongs to the test, which frees it with SysFreeString.
 */
#include <gtest/gtest.h>

#include <string>

#include "BstrText.h"

namespace {

std::string Bytes(const CByteArray& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.GetSize()));
}

TEST(BstrText, BytesSurviveTheRoundTrip) {
    std::string all;
    // The counter is an int because a byte-sized one would wrap before reaching 256.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    struct Case {
        const char* name;
        std::string bytes;
        UINT chars;
    };
    const Case kCases[] = {
        {"every byte value", all, 256},
        {"embedded NULs", std::string("a\0b\0\0c", 6), 6},
        {"bytes without a 1252 character", "\x81\x8d\x8f\x90\x9d", 5},
        {"one byte", "x", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BSTR bstr =
            BytesToBstr(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<INT_PTR>(c.bytes.size()));
        ASSERT_NE(bstr, nullptr);
        EXPECT_EQ(SysStringLen(bstr), c.chars);
        CByteArray back;
        BstrToBytes(bstr, back);
        EXPECT_EQ(Bytes(back), c.bytes);
        SysFreeString(bstr);
    }
}

TEST(BstrText, EmptyAndNull) {
    BSTR empty = BytesToBstr(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    CByteArray bytes;
    // The array starts with one byte, so a size of 0 afterwards shows that BstrToBytes clears old
    // contents and doesn't merely append nothing.
    bytes.Add(1);
    BstrToBytes(empty, bytes);
    EXPECT_EQ(bytes.GetSize(), 0);
    SysFreeString(empty);

    bytes.Add(1);
    BstrToBytes(nullptr, bytes);
    EXPECT_EQ(bytes.GetSize(), 0);
    EXPECT_EQ(BstrToString(nullptr), "");

    BSTR fromNull = StringToBstr(nullptr);
    ASSERT_NE(fromNull, nullptr);
    EXPECT_EQ(SysStringLen(fromNull), 0u);
    SysFreeString(fromNull);
}

TEST(BstrText, TextEndsAtTheFirstNul) {
    // Six bytes go in, but the NUL at index 4 ends the text, so the 'x' behind it is dropped.
    const BYTE data[] = {'C', ':', '\\', 0xC4, 0, 'x'};
    BSTR bstr = BytesToBstr(data, sizeof data);
    EXPECT_EQ(BstrToString(bstr), "C:\\\xC4");
    SysFreeString(bstr);

    BSTR text = StringToBstr("Caf\xE9");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[3], u'\u00E9');
    EXPECT_EQ(BstrToString(text), "Caf\xE9");
    SysFreeString(text);
}

}  // namespace
