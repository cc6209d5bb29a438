// Sums of byte counts near the longest text: the sum, or -1 once it passes
// what a text or byte array holds, without wrapping.
#include <gtest/gtest.h>

#include "ByteCount.h"

namespace {

TEST(ByteCount, AddsUpToTheLongestTextAndRefusesPastIt) {
    struct Case {
        INT_PTR nA;
        INT_PTR nB;
        INT_PTR nSum;
    };
    const Case kCases[] = {
        {0, 0, 0},
        {17, 4, 21},
        {nMaxByteCount, 0, nMaxByteCount},
        {nMaxByteCount - 5, 5, nMaxByteCount},
        {nMaxByteCount - 5, 6, -1},
        {0x40000000, 0x40000000, -1},  // 2 GiB: one past
        {nMaxByteCount, nMaxByteCount, -1},
        {nMaxByteCount + 1, 0, -1},
        {INT_PTR{1} << 40, 1, -1},
        {-1, 5, -1},
        {5, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.nA << " + " << c.nB);
        EXPECT_EQ(AddByteCounts(c.nA, c.nB), c.nSum);
        EXPECT_EQ(AddByteCounts(c.nB, c.nA), c.nSum);
    }
}

}  // namespace
