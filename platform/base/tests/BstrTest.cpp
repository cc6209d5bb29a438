#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/SpareBlocks.h"
#include "windows.h"

namespace {

uint32_t PrefixOf(BSTR b) {
    uint32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, LengthPrefixedWithEmbeddedNuls) {
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    BSTR b = SysAllocStringLen(text, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(PrefixOf(b), 8u);
    EXPECT_EQ(std::u16string(b, 4), std::u16string(text, 4));
    EXPECT_EQ(b[4], 0);
    SysFreeString(b);
}

TEST(Bstr, AllocationForms) {
    BSTR fromText = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(fromText), 5u);
    EXPECT_EQ(std::u16string(fromText), u"hello");

    // No source: the space is there and terminated.
    BSTR blank = SysAllocStringLen(nullptr, 6);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 6u);
    EXPECT_EQ(blank[6], 0);

    // An odd byte count keeps its bytes and is followed by a NUL character.
    BSTR bytes = SysAllocStringByteLen("xyz", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "xyz\0\0", 5), 0);

    BSTR empty = SysAllocStringLen(u"", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    for (BSTR b : {fromText, blank, bytes, empty}) {
        SysFreeString(b);
    }
}

TEST(Bstr, ReAllocFromInsideTheOldString) {
    BSTR b = SysAllocString(u"abcdef");
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 2, 3));
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(std::u16string(b), u"cde");

    // Without a source the old characters stay as far as they reach.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 2));
    EXPECT_EQ(std::u16string(b, 2), u"cd");
    EXPECT_EQ(b[2], 0);

    ASSERT_TRUE(SysReAllocString(&b, u"longer text"));
    EXPECT_EQ(std::u16string(b), u"longer text");
    SysFreeString(b);
}

// A string grown by steps without a source, the way a body is collected,
// keeps every character written so far, also across the sizes where large
// blocks get memory advice and the allocator moves to mappings of their own.
TEST(Bstr, GrowsByStepsKeepingItsCharacters) {
    BSTR b = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(b, nullptr);
    UINT written = 0;
    auto unitAt = [](UINT i) { return static_cast<OLECHAR>((i * 2654435761u) >> 16); };
    for (UINT room = 1000; room <= (40u << 20); room = room * 3 / 2) {
        ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, room));
        ASSERT_EQ(SysStringLen(b), room);
        ASSERT_EQ(b[room], 0);
        for (UINT i = 0; i < written; i += 4093) {
            ASSERT_EQ(b[i], unitAt(i)) << "at " << i << " of room " << room;
        }
        for (; written < room; ++written) {
            b[written] = unitAt(written);
        }
    }
    // Shrinking keeps the head and ends it with a terminator.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 12345));
    EXPECT_EQ(SysStringLen(b), 12345u);
    EXPECT_EQ(PrefixOf(b), 12345u * 2);
    EXPECT_EQ(b[12345], 0);
    EXPECT_EQ(b[12344], unitAt(12344));
    SysFreeString(b);
}

// Empties the process's set of kept blocks: every kept block fits one of
// these sizes.
void DrainSpareBlocks() {
    for (size_t size = vt::SpareBlocks::kMinBlock; size <= vt::SpareBlocks::kMaxBlock; size *= 2) {
        while (void* block = vt::SpareBlocks::Take(size))
            std::free(block);
    }
}

TEST(Bstr, FreedMediumString_ItsBlockServesTheNextOfAboutItsSize) {
    struct Case {
        const char* name;
        UINT first;
        UINT next;
        bool reused;
    };
    const Case kCases[] = {
        {"a 64 KiB body after another", 65536, 65536, true}, {"a smaller one", 65536, 40000, true},
        {"one far smaller", 400000, 40000, false},           {"a small string", 1000, 1000, false},
        {"a large body", 4u << 20, 4u << 20, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DrainSpareBlocks();
        BSTR first = nullptr;
        ASSERT_TRUE(SysReAllocStringLen(&first, nullptr, c.first));
        first[0] = u'x';
        SysFreeString(first);
        if (!c.reused) {
            EXPECT_EQ(vt::SpareBlocks::Take(sizeof(OLECHAR) * (c.next + 3)), nullptr);
            continue;
        }
        BSTR next = nullptr;
        ASSERT_TRUE(SysReAllocStringLen(&next, nullptr, c.next));
        EXPECT_EQ(next, first);
        EXPECT_EQ(SysStringLen(next), c.next);
        EXPECT_EQ(next[c.next], 0);
        // The block is the allocator's own: it grows like any other.
        next[c.next - 1] = u'y';
        ASSERT_TRUE(SysReAllocStringLen(&next, nullptr, 3 * c.next));
        EXPECT_EQ(next[c.next - 1], u'y');
        EXPECT_EQ(next[3 * c.next], 0);
        SysFreeString(next);
        // A copy takes a kept block as well.
        std::vector<OLECHAR> text(c.first, u'z');
        BSTR copy = SysAllocStringLen(text.data(), c.first);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::u16string(copy, c.first), std::u16string(text.begin(), text.end()));
        SysFreeString(copy);
    }
    DrainSpareBlocks();
}

TEST(Bstr, KeptBlocks_StayWithinTheirBound) {
    DrainSpareBlocks();
    const size_t kBlock = 200u << 10;
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(std::malloc(kBlock));
    for (void* block : blocks)
        vt::SpareBlocks::Give(block);
    size_t kept = 0;
    while (void* block = vt::SpareBlocks::Take(kBlock)) {
        std::free(block);
        ++kept;
    }
    EXPECT_EQ(kept, std::min(vt::SpareBlocks::kMaxBlocks, vt::SpareBlocks::kMaxBytes / (kBlock + 4096)));
}

}  // namespace
