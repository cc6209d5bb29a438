/*
 * Checks the conversions between bytes and UTF-16 for code page 1252 (also reached as CP_ACP) and
 * UTF-8, with their sizing, default-character and error results. ToWide and ToBytes call the API
 * twice, once for the size and once to fill, and expect both counts to agree. The tests of long
 * runs take most of their expected text from conversions of one character at a time, and repeat
 * under ForEachVectorKind, which switches the vector code in use and restores the widest kind
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/CodePageVectors.h"
#include "base/LargeBlock.h"
#include "windows.h"

namespace {

// Runs body once for each kind of vector code this processor has, then
// goes back to the widest.
template <typename Fn>
void ForEachVectorKind(Fn&& body) {
    const struct {
        vt::CodePageVectors kind;
        const char* name;
    } kKinds[] = {{vt::CodePageVectors::Sse2, "SSE2"},
                  {vt::CodePageVectors::Avx2, "AVX2"},
                  {vt::CodePageVectors::Avx512, "AVX-512"}};
    for (const auto& k : kKinds) {
        // A false result means this kind cannot be used here, so the body is not run a second time
        // under the kind chosen before.
        if (!vt::UseCodePageVectors(k.kind)) {
            continue;
        }
        SCOPED_TRACE(k.name);
        // A failed ASSERT inside the body returns from the body alone, so the remaining kinds
        // still run and the restore below is still reached.
        body();
    }
    // The calls matter for their effect: the first that succeeds leaves its kind selected, and &&
    // stops there. With AVX2 but no AVX-512, the first call returns false, the second selects
    // AVX2, and the SSE2 line is skipped.
    if (!vt::UseCodePageVectors(vt::CodePageVectors::Avx512) &&
        !vt::UseCodePageVectors(vt::CodePageVectors::Avx2)) {
        vt::UseCodePageVectors(vt::CodePageVectors::Sse2);
    }
}

std::u16string ToWide(UINT codePage, const std::string& bytes) {
    // A null buffer of size 0 asks for the number of units. Empty input returns 0 here and again
    // below, so the result is an empty string.
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(n,
              MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n));
    return wide;
}

// Both calls receive usedDefault, so the caller sees what the second one left there. It must stay
// null for CP_UTF8, which refuses the flag (see BadArgumentsFail).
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
    // Starts as TRUE, so the check below passes only if the conversion itself clears the flag.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToBytes(CP_ACP, wide, &usedDefault), bytes);
    EXPECT_FALSE(usedDefault);
}

TEST(CodePage, HighBytesMapToTheirCharacters) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    // From 0x80 to 0x9F a byte may stand for a character far from its own value, such as 0x80 for
    // U+20AC, while 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their number as a control character. The
    // rows below 0x80 and from 0xA0 up keep their value.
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
        // Going back through 1252 by number, after CP_ACP on the way in, also shows that both name
        // the same table.
        EXPECT_EQ(ToBytes(1252, wide), std::string(1, static_cast<char>(c.byte)));
    }
}

TEST(CodePage, CharactersOutside1252BecomeTheDefaultChar) {
    // A, euro, a CJK character, a surrogate pair, U+0080 (a C1 control 1252
    // does not keep), B.
    const std::u16string wide = u"A\u20AC\u4E2D\U0001F600\u0080B";
    BOOL usedDefault = FALSE;
    // Seven units give six bytes: the CJK character, the surrogate pair and U+0080 become one
    // default character each, the pair not two.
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
    // The x at index 3 must be overwritten by the converted NUL. If the terminator were left out,
    // the text would read as "abcxx".
    char16_t wide[8] = {u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);

    // A short buffer fails and says so.
    SetLastError(0);
    // Six units do not fit in three, and the result is 0 rather than the count of those that would
    // fit.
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
    // The calls run while this table is built, and the loop only compares their results. A later
    // call can overwrite the last error of an earlier one, so the error code is checked separately
    // after the loop.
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
    // The four characters take 1, 2, 3 and 4 bytes, ten in all. The surrogate pair must be joined
    // into one four-byte sequence, not written as two halves.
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
    // With this flag the whole call returns 0, although the first byte is valid and there is room
    // for it.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // A lone surrogate is written as U+FFFD.
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace

// Long runs convert in blocks; each byte or unit alone goes through the
// table. Every alignment and length around the block size, with one byte or
// unit of each kind planted at every position, must give what the table
// gives one at a time.
TEST(CodePage, BlocksMatchOneAtATime) {
    ForEachVectorKind([&] {
        const unsigned char kBytes[] = {'A',  0x00, 0x7F, 0x80, 0x81, 0x8D,
                                        0x8F, 0x90, 0x9D, 0x9F, 0xA0, 0xFF};
        // Holds units that have a byte (0x0081, 0x20AC), units that have none (0x0080) and lone
        // surrogate halves, so both outcomes of the default flag occur.
        const char16_t kUnits[] = {u'A',   0x0000, 0x007F, 0x0080, 0x0081, 0x009D, 0x009F, 0x00A0,
                                   0x00FF, 0x0100, 0x20AC, 0x0178, 0x2122, 0xD800, 0xDC00, 0xFFFF};
        // Lengths up to 64 one by one, then a few with blocks of 64 and
        // tails of every kind.
        const int kLongest = 130;
        // Gives 1 to 64, then 75, 86, 97, 108, 119 and 130.
        auto nextLength = [](size_t len) { return len < 64 ? len + 1 : len + 11; };
        // ASCII mixed with 0xA0..0xFF, which take the block path as well.
        std::string filler;
        // 145 characters are enough for the largest offset, 15, plus the longest run, 130.
        for (int i = 0; i < kLongest + 15; ++i) {
            // The first part stays within 0x20..0x7F, and every third byte is raised by 0x80 into
            // 0xA0..0xFF. For i = 0 this gives 0xA0, for i = 1 it gives 0x27. Bytes 0x80..0x9F
            // therefore come only from the planted value.
            filler.push_back(static_cast<char>(0x20 + (i * 7) % 0x60 + (i % 3 == 0 ? 0x80 : 0)));
        }
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t len = 1; len <= kLongest; len = nextLength(len)) {
                // Runs longer than 40 plant at every fifth position, shorter ones at each
                // position.
                for (size_t pos = 0; pos < len; pos += (len > 40 ? 5 : 1)) {
                    for (unsigned char planted : kBytes) {
                        std::string bytes = filler.substr(0, offset + len);
                        bytes[offset + pos] = static_cast<char>(planted);
                        const std::string text = bytes.substr(offset);
                        std::u16string expected;
                        for (char c : text) {
                            // One byte per call never fills a block, so this builds the reference
                            // the long run is compared with.
                            expected += ToWide(1252, std::string(1, c));
                        }
                        // The output starts at the same offset as the input, so the alignment of
                        // source and destination changes together.
                        std::u16string buffer(offset + len, u'\0');
                        const int n =
                            MultiByteToWideChar(1252, 0, bytes.data() + offset, static_cast<int>(len),
                                                buffer.data() + offset, static_cast<int>(len));
                        ASSERT_EQ(static_cast<int>(len), n) << offset << " " << len << " " << pos;
                        ASSERT_EQ(expected, buffer.substr(offset))
                            << "offset " << offset << " length " << len << " byte " << int{planted} << " at "
                            << pos;
                    }
                }
            }
        }
        // The filler has no byte in 0x80..0x9F, so each unit here equals its byte and has a byte
        // to go back to. Only the planted unit can need the default character.
        std::u16string wideFiller = ToWide(1252, filler);
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t len = 1; len <= kLongest; len = nextLength(len)) {
                for (size_t pos = 0; pos < len; pos += (len > 40 ? 5 : 1)) {
                    for (char16_t planted : kUnits) {
                        std::u16string wide = wideFiller.substr(0, offset + len);
                        wide[offset + pos] = planted;
                        const std::u16string text = wide.substr(offset);
                        std::string expected;
                        BOOL expectedDefault = FALSE;
                        for (char16_t u : text) {
                            BOOL one = FALSE;
                            // Each unit gets its own flag, and the run's expected flag is set as
                            // soon as one of them needed the default character.
                            expected += ToBytes(1252, std::u16string(1, u), &one);
                            expectedDefault = expectedDefault || one;
                        }
                        SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << len
                                                        << " unit " << int{planted} << " at " << pos);
                        // Starts as TRUE, so the sizing call has to clear it when every unit has a
                        // byte. The flag must be right even though no bytes are written.
                        BOOL usedDefault = TRUE;
                        // The count equals the number of units because a planted surrogate half
                        // finds no partner in the filler and takes one byte by itself.
                        ASSERT_EQ(static_cast<int>(len),
                                  WideCharToMultiByte(1252, 0, wide.data() + offset, static_cast<int>(len),
                                                      nullptr, 0, nullptr, &usedDefault));
                        ASSERT_EQ(expectedDefault, usedDefault);
                        std::string bytes(len, '\0');
                        ASSERT_EQ(static_cast<int>(len),
                                  WideCharToMultiByte(1252, 0, wide.data() + offset, static_cast<int>(len),
                                                      bytes.data(), static_cast<int>(len), nullptr, nullptr));
                        ASSERT_EQ(expected, bytes);
                        // One byte short fails, whatever the block size (a size
                        // of 0 would ask for the size instead).
                        if (len > 1) {
                            SetLastError(0);
                            ASSERT_EQ(0, WideCharToMultiByte(1252, 0, wide.data() + offset,
                                                             static_cast<int>(len), bytes.data(),
                                                             static_cast<int>(len) - 1, nullptr, nullptr));
                            ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
                        }
                    }
                }
            }
        }
    });
}

// Bytes widened into a large block being written from its start (where the
// stores go around the cache) give the same characters as anywhere else,
// at every alignment of the destination, and touch nothing beside the run.
TEST(CodePage, WideningIntoALargeBlockBeingWritten) {
    std::string bytes;
    // 131 is odd, so each 256 bytes in a row from a multiple of 256 hold every value once. Adding
    // i / 256 shifts each such group by one: byte 0 is 0 and byte 256 is 1, so text taken from a
    // wrong group does not match.
    for (int i = 0; i < 70000; ++i)
        bytes.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
    const std::u16string expected = ToWide(1252, bytes);
    std::vector<char16_t> block(vt::kLargeBlockBytes);
    // Declared after the block, so it is destroyed first, while the memory it was told about still
    // exists.
    vt::WriteAhead ahead;
    // Reports the block with nothing written yet, which is what makes the check on
    // IsLargeBlockBeingWritten below hold.
    ahead.Wrote(block.data(), block.size() * sizeof(char16_t), 0);
    ForEachVectorKind([&] {
        const size_t kLengths[] = {2047, 2048, 2049, 2048 + 31, 20480, 65536 + 13};
        // Units are two bytes wide, so the 17 offsets move the start of the output over 0 to 32
        // bytes.
        for (size_t offset = 0; offset < 17; ++offset) {
            for (size_t len : kLengths) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << len);
                char16_t* out = block.data() + 1000 + offset;
                ASSERT_TRUE(vt::WriteAhead::IsLargeBlockBeingWritten(out, len * sizeof(char16_t)));
                // Marks the run and one unit on each side. The two outer marks must survive, which
                // catches a store that reaches past either end.
                std::fill(out - 1, out + len + 1, u'#');
                // The remainder keeps from + len inside the source. For offset 5 and length 65549
                // it is 4885 % 4451 = 434, and the run ends at 65983 of 70000.
                const size_t from = (offset * 977) % (bytes.size() - len);
                ASSERT_EQ(static_cast<int>(len),
                          MultiByteToWideChar(1252, 0, bytes.data() + from, static_cast<int>(len), out,
                                              static_cast<int>(len)));
                ASSERT_TRUE(std::equal(out, out + len, expected.begin() + static_cast<ptrdiff_t>(from)));
                ASSERT_EQ(out[-1], u'#');
                ASSERT_EQ(out[len], u'#');
            }
        }
    });
}

// A surrogate pair is one character without a 1252 byte, also where it
// straddles two blocks, so the text needs one byte less than its units.
TEST(CodePage, SurrogatePairAcrossBlocks) {
    ForEachVectorKind([] {
        for (size_t at = 0; at + 1 < 80; ++at) {
            SCOPED_TRACE(at);
            std::u16string wide(80, u'x');
            wide[at] = 0xD83D;
            wide[at + 1] = 0xDE00;
            // 80 units become 79 bytes. With the pair at 31 and 32, on both sides of a 32-unit
            // boundary, byte 31 is the question mark and what follows moves down by one.
            std::string expected(79, 'x');
            expected[at] = '?';
            BOOL usedDefault = FALSE;
            EXPECT_EQ(expected, ToBytes(1252, wide, &usedDefault));
            EXPECT_TRUE(usedDefault);
        }
    });
}

// Every UTF-16 unit, planted at every position of 32-unit blocks among
// characters that do have a byte (those of 0x80..0x9F among them), narrows
// to the byte it gets alone, and only a unit without one sets the flag.
TEST(CodePage, EveryUnitInABlockNarrowsAsAlone) {
    std::u16string filler;
    for (int i = 0; i < 96; ++i) {
        // 37 is odd, so the 96 bytes are all different. Each has a character that converts back,
        // so the filler never sets the default flag by itself.
        filler += ToWide(1252, std::string(1, static_cast<char>((i * 37 + 11) & 0xFF)));
    }
    ForEachVectorKind([&] {
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                continue;  // pairs and lone halves: SurrogatePairAcrossBlocks
            }
            BOOL aloneDefault = FALSE;
            const std::string alone =
                ToBytes(1252, std::u16string(1, static_cast<char16_t>(unit)), &aloneDefault);
            ASSERT_EQ(alone.size(), 1u);
            std::u16string wide = filler;
            // Each unit is tried at one place, and the next unit at the next place. U+20AC is
            // 8364, which lands at 12, where the expected byte is 0x80.
            const size_t at = unit % 96;
            wide[at] = static_cast<char16_t>(unit);
            std::string expected = ToBytes(1252, filler);
            expected[at] = alone[0];
            // Starts as the opposite of the expected flag, so a call that leaves it alone fails in
            // either direction.
            BOOL usedDefault = !aloneDefault;
            std::string bytes(wide.size(), '\0');
            ASSERT_EQ(static_cast<int>(wide.size()),
                      WideCharToMultiByte(1252, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, &usedDefault));
            ASSERT_EQ(expected, bytes) << "unit " << unit;
            ASSERT_EQ(aloneDefault, usedDefault) << "unit " << unit;
        }
    });
}
