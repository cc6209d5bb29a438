// Form encoding and decoding of bytes: the tables of encoded and decoded
// forms, the buffer rules of UrlDecode, a round trip over random bytes, and
// inputs whose encoding would pass the longest text.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>
#include <string>

#include "UrlCodec.h"

namespace {

std::string Encode(const std::string& bytes) {
    CString s = UrlEncode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    return std::string(static_cast<LPCSTR>(s), s.GetLength());
}

// Decodes with the two calls FnUrlDecode makes: count first, then fill.
std::string Decode(const char* text) {
    DWORD dwCount = 0;
    EXPECT_TRUE(UrlDecode(text, NULL, &dwCount));
    std::string out(dwCount, '\0');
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
    DWORD dwCount = 7;
    EXPECT_TRUE(UrlDecode(NULL, NULL, &dwCount));
    EXPECT_EQ(dwCount, 0u);
}

TEST(UrlCodec, Decode_BufferOneByteShortFails) {
    const char* text = "ab%41+c";
    DWORD dwCount = 0;
    ASSERT_TRUE(UrlDecode(text, NULL, &dwCount));
    ASSERT_EQ(dwCount, 5u);
    BYTE buffer[8] = {};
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
        ASSERT_EQ(encoded.find('\0'), std::string::npos);
        ASSERT_EQ(Decode(encoded.c_str()), bytes);
    }
}

// Bytes that read as zeros and cost no memory: untouched pages of a private
// mapping all read from the one zero page.
class ZeroBytes {
public:
    explicit ZeroBytes(size_t nBytes) : m_nBytes(nBytes) {
        void* p = mmap(nullptr, nBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_pData = p != MAP_FAILED ? static_cast<const BYTE*>(p) : nullptr;
        // Advice only: the whole range then reads from one huge zero page.
        if (m_pData != nullptr)
            madvise(const_cast<BYTE*>(m_pData), nBytes, MADV_HUGEPAGE);
    }
    ~ZeroBytes() {
        if (m_pData != nullptr)
            munmap(const_cast<BYTE*>(m_pData), m_nBytes);
    }
    const BYTE* data() const { return m_pData; }

private:
    const BYTE* m_pData;
    size_t m_nBytes;
};

// NUL bytes take three characters each: from 715 827 883 of them on, the
// encoding passes the 2 147 483 647 characters a text holds. The length is
// counted without wrapping, and UrlEncode fails with a memory exception
// before it allocates anything instead of writing past a short buffer.
TEST(UrlCodec, Encode_PastTheLongestTextFailsCleanly) {
    const int kFirstTooLong = 715827883;
    ZeroBytes zeros(kFirstTooLong);
    ASSERT_NE(zeros.data(), nullptr);
    EXPECT_EQ(UrlEncodedLength(zeros.data(), kFirstTooLong - 1), INT_PTR{2147483646});
    EXPECT_EQ(UrlEncodedLength(zeros.data(), kFirstTooLong), INT_PTR{2147483649});
    bool bThrown = false;
    try {
        UrlEncode(zeros.data(), kFirstTooLong);
    } catch (CMemoryException* e) {
        e->Delete();
        bThrown = true;
    }
    EXPECT_TRUE(bThrown);
    // Letters and spaces take one character each.
    const BYTE kMixed[] = {'a', ' ', 0, 'Z', '%'};
    EXPECT_EQ(UrlEncodedLength(kMixed, 5), 9);
    EXPECT_EQ(Encode(std::string(reinterpret_cast<const char*>(kMixed), 5)).size(), 9u);
}

}  // namespace
