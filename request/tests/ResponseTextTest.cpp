#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ResponseText.h"
#include "support/PeakMemory.h"

namespace {

std::u16string Widened(const std::string& bytes) {
    std::u16string text(bytes.size(), u'\0');
    if (!bytes.empty())
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            static_cast<int>(text.size()));
    return text;
}

// Pieces of many sizes, every byte value among them: the text is the
// conversion of all the bytes in order, of exactly their length.
TEST(ResponseText, PiecesAppendToTheConversionOfAllBytes) {
    const size_t kPieces[] = {1, 0, 3, 20480, 4095, 1, 65536, 7, 1 << 20, 333333};
    std::string all;
    CResponseText text;
    // Room announced for less than comes: the text grows on past it.
    text.Reserve(100000);
    // An announcement too large to trust is not taken up front.
    text.Reserve(INT_PTR{CResponseText::nMaxReserve} + 1);
    EXPECT_EQ(text.GetLength(), 0);
    unsigned seed = 7;
    for (size_t n : kPieces) {
        std::string piece(n, '\0');
        for (char& c : piece) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 24);
        }
        text.Append(reinterpret_cast<const BYTE*>(piece.data()), static_cast<INT_PTR>(piece.size()));
        all += piece;
        ASSERT_EQ(text.GetLength(), static_cast<INT_PTR>(all.size()));
    }
    BSTR bstr = text.Detach();
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), all.size());
    EXPECT_EQ(bstr[all.size()], 0);
    EXPECT_TRUE(std::u16string(bstr, SysStringLen(bstr)) == Widened(all));
    SysFreeString(bstr);
    // Detached, the object starts again from nothing.
    EXPECT_EQ(text.GetLength(), 0);
}

TEST(ResponseText, NothingAppendedDetachesAnEmptyString) {
    CResponseText text;
    text.Append(reinterpret_cast<const BYTE*>("x"), 0);
    BSTR bstr = text.Detach();
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 0u);
    SysFreeString(bstr);

    text.Append(reinterpret_cast<const BYTE*>("abc"), 3);
    text.Empty();
    EXPECT_EQ(text.GetLength(), 0);
    bstr = text.Detach();
    EXPECT_EQ(SysStringLen(bstr), 0u);
    SysFreeString(bstr);
}

// A piece that would take the text past the longest string there can be
// fails with a memory exception and leaves what came before untouched.
TEST(ResponseText, TooLongFailsAndKeepsTheText) {
    CResponseText text;
    text.Append(reinterpret_cast<const BYTE*>("head"), 4);
    bool thrown = false;
    try {
        text.Append(reinterpret_cast<const BYTE*>("x"), INT_PTR{0x7FFFFFFF});
    } catch (CMemoryException* e) {
        e->Delete();
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    ASSERT_EQ(text.GetLength(), 4);
    BSTR bstr = text.Detach();
    EXPECT_TRUE(std::u16string(bstr, SysStringLen(bstr)) == u"head");
    SysFreeString(bstr);
}

// Room reserved for an announced length is address space only: a body
// announced at the most that is reserved (512 MiB of text) that brings far
// less holds memory for what came, plus what the platform maps ahead of the
// writer (never more than VT_WRITE_AHEAD_MAX_BYTES), not for the
// announcement.
TEST(ResponseText, ReservedRoomCostsOnlyWhatArrives) {
    struct Case {
        const char* what;
        size_t bytes;
        long boundKiB;
    };
    const long kSlackKiB = 16L * 1024;
    const Case kCases[] = {
        {"five bytes", 5, kSlackKiB},
        {"8 MiB", size_t{8} << 20, 2 * 8 * 1024 + 2 * 8 * 1024 + kSlackKiB},
        {"64 MiB", size_t{64} << 20,
         2 * 64 * 1024 + static_cast<long>(VT_WRITE_AHEAD_MAX_BYTES >> 10) + kSlackKiB},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string piece(20480, 'x');
        const long baseKiB = vt::test::RestartPeakKiB();
        ASSERT_GE(baseKiB, 0) << "the peak resident memory cannot be reset";
        CResponseText text;
        text.Reserve(CResponseText::nMaxReserve);
        if (c.bytes < piece.size()) {
            text.Append(reinterpret_cast<const BYTE*>("hello"), static_cast<INT_PTR>(c.bytes));
        } else {
            for (size_t n = 0; n < c.bytes; n += piece.size())
                text.Append(reinterpret_cast<const BYTE*>(piece.data()),
                            static_cast<INT_PTR>(std::min(piece.size(), c.bytes - n)));
        }
        BSTR bstr = text.Detach();
        ASSERT_NE(bstr, nullptr);
        ASSERT_EQ(SysStringLen(bstr), c.bytes);
        if (c.bytes == 5)
            EXPECT_TRUE(std::u16string(bstr, SysStringLen(bstr)) == u"hello");
        else
            EXPECT_EQ(bstr[c.bytes - 1], u'x');
        SysFreeString(bstr);
        // The sanitizer's shadow of the room, and its copy of the text
        // that Detach shrinks to its length.
        const long sanitizerKiB =
            vt::test::UnderAddressSanitizer()
                ? static_cast<long>((size_t{CResponseText::nMaxReserve} * sizeof(OLECHAR) / 8 +
                                     2 * c.bytes * sizeof(OLECHAR)) >>
                                    10)
                : 0;
        EXPECT_LE(vt::test::PeakKiB() - baseKiB, c.boundKiB + sanitizerKiB) << "peak resident memory, KiB";
    }
}

// Bytes announced as arrived get their room at once, and the text that
// follows is the same as without the announcement.
TEST(ResponseText, ExpectedBytesFillTheRoomMadeForThem) {
    CResponseText text;
    text.Append(reinterpret_cast<const BYTE*>("ab"), 2);
    const std::string body(size_t{6} << 20, 'q');
    text.Expect(static_cast<INT_PTR>(body.size()));
    // Nothing is counted before it is appended.
    EXPECT_EQ(text.GetLength(), 2);
    text.Append(reinterpret_cast<const BYTE*>(body.data()), static_cast<INT_PTR>(body.size()));
    text.Expect(0);
    BSTR bstr = text.Detach();
    ASSERT_NE(bstr, nullptr);
    ASSERT_EQ(SysStringLen(bstr), body.size() + 2);
    EXPECT_TRUE(std::u16string(bstr, SysStringLen(bstr)) == u"ab" + Widened(body));
    SysFreeString(bstr);
}

}  // namespace
