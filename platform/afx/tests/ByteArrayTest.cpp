/*
 * Drives CByteArray through growing, shrinking, copying and removal, and compares the bytes with
 * vectors holding the expected result. Contents takes the snapshot, so a test can check size and
 * values in one comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "afx/ByteArray.h"
#include "afx/MemoryException.h"

namespace {

std::vector<BYTE> Contents(const CByteArray& a) {
    // An empty array gives null plus 0, which is a valid empty range.
    return std::vector<BYTE>(a.GetData(), a.GetData() + a.GetSize());
}

TEST(CByteArray, SetSize_ZeroFillsGrowthAndKeepsPrefix) {
    CByteArray a;
    EXPECT_EQ(a.GetData(), nullptr);
    a.SetSize(3);
    std::memcpy(a.GetData(), "abc", 3);
    a.SetSize(1);
    a.SetSize(5);  // the bytes beyond the old size are zero again
    EXPECT_EQ(Contents(a), (std::vector<BYTE>{'a', 0, 0, 0, 0}));
    a.SetSize(-4);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetData(), nullptr);  // size 0 releases the memory
}

TEST(CByteArray, ChunkedAppend_KeepsEveryByte) {
    // The receive pattern: grow by a chunk, copy the chunk in.
    CByteArray a;
    std::vector<BYTE> model;
    for (int chunk = 0; chunk < 300; ++chunk) {
        // Sizes run from 0 for the first chunk to 11063 for the last, so one step does not grow
        // the array at all.
        const INT_PTR size = (chunk * 37) % 20481;
        const INT_PTR old = a.GetSize();
        a.SetSize(old + size);
        for (INT_PTR i = 0; i < size; ++i) {
            a[old + i] = static_cast<BYTE>(chunk + i);
            model.push_back(static_cast<BYTE>(chunk + i));
        }
    }
    EXPECT_EQ(Contents(a), model);
    EXPECT_EQ(a.GetUpperBound(), a.GetSize() - 1);
}

TEST(CByteArray, AppendCopyAndRemoveAt) {
    CByteArray a;
    for (BYTE b : {1, 2, 3}) {
        a.Add(b);
    }
    // The result 3 is the index of the first appended byte, which is the old size.
    EXPECT_EQ(a.Append(a), 3);  // appending to itself doubles it
    EXPECT_EQ(Contents(a), (std::vector<BYTE>{1, 2, 3, 1, 2, 3}));
    CByteArray b;
    b.Copy(a);
    b.RemoveAt(1, 2);
    EXPECT_EQ(Contents(b), (std::vector<BYTE>{1, 1, 2, 3}));
    // Only one byte follows index 3, so the count of 99 is cut to the end.
    b.RemoveAt(3, 99);
    EXPECT_EQ(Contents(b), (std::vector<BYTE>{1, 1, 2}));
    // From size 3, indexes 3 and 4 are filled with zero.
    b.SetAtGrow(5, 9);
    EXPECT_EQ(Contents(b), (std::vector<BYTE>{1, 1, 2, 0, 0, 9}));
    b.FreeExtra();
    EXPECT_EQ(b.GetAt(5), 9);
    b.RemoveAll();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(Contents(a).size(), 6u);  // the copy is independent
}

TEST(CByteArray, SizeBeyond32Bits_ThrowsMemoryExceptionAndKeepsContents) {
    CByteArray a;
    a.Add(7);
    bool thrown = false;
    try {
        // One more than the largest signed 32-bit value; the refusal must leave the old byte in
        // place.
        a.SetSize(INT_PTR{0x80000000});
    } catch (CMemoryException* e) {
        thrown = true;
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    ASSERT_EQ(a.GetSize(), 1);
    EXPECT_EQ(a[0], 7);
}

}  // namespace
