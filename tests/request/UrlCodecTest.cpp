// Form encoding and decoding of bytes: the tables of encoded and decoded
// forms, the buffer rules of UrlDecode, and a round trip over random bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "UrlCodec.h"

namespace {

// Both directions carry an explicit length: the input's from bytes.size(), the result's from
// GetLength(). A zero byte therefore reaches UrlEncode, and one in the result would not cut the
// comparison short.
std::string Encode(const std::string& bytes) {
    CString s = UrlEncode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    return std::string(static_cast<LPCSTR>(s), s.GetLength());
}

// Decodes with the two calls FnUrlDecode makes: count first, then fill.
std::string Decode(const char* text) {
    DWORD dwCount = 0;
    EXPECT_TRUE(UrlDecode(text, NULL, &dwCount));
    std::string out(dwCount, '\0');
    // The count goes in as the capacity and comes back as the bytes written, so a copy keeps the
    // first call's answer for the comparison below.
    DWORD dwFilled = dwCount;
    EXPECT_TRUE(UrlDecode(text, reinterpret_cast<BYTE*>(out.data()), &dwFilled));
    EXPECT_EQ(dwFilled, dwCount);
    return out;
}

TEST(UrlCodec, Encode_Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case kCases[] = {
        {"a b&c=d/e", "a+b%26c%3dd%2fe"},
        {"\xE9", "%e9"},
        {std::string(1, '\0'), "%00"},
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"-_.*~:+%", "%2d%5f%2e%2a%7e%3a%2b%25"},
        {"\xff\x80\x7f", "%ff%80%7f"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Encode(c.in), c.out);
    }
}

TEST(UrlCodec, Decode_Table) {
    struct Case {
        const char* in;
        std::string out;
    };
    // A percent sign with no hex digit after it stays as text, so "%%41" keeps the first and
    // decodes the second to "%A". With one hex digit, that digit is the value and the character
    // after it is swallowed: "%4zb" gives 0x04 and then b.
    const Case kCases[] = {
        {"a+b%20c", "a b c"},
        {"%4a", "\x4a"},
        {"%4A", "\x4a"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4", "\x04"},
        {"%4z", "\x04"},
        {"%4zb",
         "\x04"
         "b"},
        {"", ""},
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Decode(c.in), c.out);
    }
}

TEST(UrlCodec, Decode_NullInputCountsAsEmpty) {
    // Starts at 7 so that the 0 below can only have been written by the call.
    DWORD dwCount = 7;
    EXPECT_TRUE(UrlDecode(NULL, NULL, &dwCount));
    EXPECT_EQ(dwCount, 0u);
}

TEST(UrlCodec, Decode_BufferOneByteShortFails) {
    // Seven characters that decode to five bytes: a, b, A from %41, a space from the plus, and c.
    const char* text = "ab%41+c";
    DWORD dwCount = 0;
    ASSERT_TRUE(UrlDecode(text, NULL, &dwCount));
    ASSERT_EQ(dwCount, 5u);
    BYTE buffer[8] = {};
    // With room for 4 of the 5 bytes the call fails, yet the first four are in the buffer and the
    // capacity is left at 4.
    DWORD dwCapacity = dwCount - 1;
    EXPECT_FALSE(UrlDecode(text, buffer, &dwCapacity));
    EXPECT_EQ(dwCapacity, dwCount - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abA ");
    EXPECT_EQ(buffer[4], 0) << "nothing written beyond the capacity";
}

TEST(UrlCodec, RoundTrip_RandomBytes) {
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 300);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(static_cast<size_t>(length(rng)), '\0');
        for (char& ch : bytes)
            ch = static_cast<char>(byte(rng));
        SCOPED_TRACE(round);
        std::string encoded = Encode(bytes);
        // Decode takes a zero-terminated string, so a zero byte in the encoded form would cut it
        // short.
        ASSERT_EQ(encoded.find('\0'), std::string::npos);
        ASSERT_EQ(Decode(encoded.c_str()), bytes);
    }
}

}  // namespace
