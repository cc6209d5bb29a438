#include <gtest/gtest.h>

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
// announced at the most that is reserved (512 MiB of text) that brings five
// bytes holds memory for five bytes, not for the announcement.
TEST(ResponseText, ReservedRoomCostsNothingUntilWritten) {
    const long baseKiB = vt::test::RestartPeakKiB();
    ASSERT_GE(baseKiB, 0) << "the peak resident memory cannot be reset";
    CResponseText text;
    text.Reserve(CResponseText::nMaxReserve);
    text.Append(reinterpret_cast<const BYTE*>("hello"), 5);
    BSTR bstr = text.Detach();
    ASSERT_NE(bstr, nullptr);
    EXPECT_TRUE(std::u16string(bstr, SysStringLen(bstr)) == u"hello");
    SysFreeString(bstr);
    const long boundKiB =
        16L * 1024 + vt::test::SanitizerShadowKiB(size_t{CResponseText::nMaxReserve} * sizeof(OLECHAR));
    EXPECT_LE(vt::test::PeakKiB() - baseKiB, boundKiB) << "peak resident memory, KiB";
}

}  // namespace
