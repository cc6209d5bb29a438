#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/LargeBlock.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Two helpers unless the environment says otherwise; must run before the
// first use of the helpers in this process.
unsigned HelpersForTest() {
    setenv("VT_WRITE_AHEAD_HELPERS", "2", 0);
    return vt::WriteAhead::Helpers();
}

// Fresh anonymous memory, aligned to a huge page so that the ranges the
// helpers take are the same on every run; 4 KiB pages (no huge page advice).
class FreshBlock {
public:
    explicit FreshBlock(size_t bytes) : bytes_(bytes + vt::kHugePageBytes) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        map_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        const uintptr_t at = reinterpret_cast<uintptr_t>(map_);
        block_ = map_ + ((vt::kHugePageBytes - at % vt::kHugePageBytes) % vt::kHugePageBytes);
    }
    ~FreshBlock() {
        if (map_ != nullptr)
            munmap(map_, bytes_);
    }
    char* get() const { return map_ != nullptr ? block_ : nullptr; }

    // Resident pages of [from, to), in bytes.
    size_t Resident(size_t from, size_t to) const {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> flags((to - from) / page);
        if (mincore(block_ + from, to - from, flags.data()) != 0)
            return SIZE_MAX;
        size_t n = 0;
        for (unsigned char f : flags)
            n += (f & 1) != 0 ? page : 0;
        return n;
    }

private:
    size_t bytes_;
    char* map_;
    char* block_;
};

// What the helpers map for one report of the writer: the pages up to as far
// ahead as it has written (at least kFirstAhead, at most kMaxAhead), or as
// far as bytes have arrived, never past the room, and nothing for a small
// block.
TEST(WriteAhead, MapsAheadOnlyAsFarAsWrittenOrArrived) {
    const unsigned helpers = HelpersForTest();
    struct Case {
        const char* what;
        size_t room, written, arrived;
        // Expected resident part beyond the written bytes (with helpers).
        size_t residentTo;
    };
    const Case kCases[] = {
        {"as far again as written", 64 * kMiB, 8 * kMiB, 0, 16 * kMiB},
        {"stops at the room", 64 * kMiB, 40 * kMiB, 0, 64 * kMiB},
        {"never more than the most ahead", 128 * kMiB, 64 * kMiB, 0, 64 * kMiB + vt::WriteAhead::kMaxAhead},
        {"what has arrived", 64 * kMiB, 4 * kMiB, 30 * kMiB, 34 * kMiB},
        {"at least the first step", 64 * kMiB, 1 * kMiB, 0, 1 * kMiB + vt::WriteAhead::kFirstAhead},
        {"a block below the large size", 3 * kMiB, 1 * kMiB, 2 * kMiB, 1 * kMiB},
        {"an announced room alone: the first step only", 512 * kMiB, 0, 0, vt::WriteAhead::kFirstAhead},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        FreshBlock block(c.room);
        ASSERT_NE(block.get(), nullptr);
        vt::WriteAhead ahead;
        ahead.Wrote(block.get(), c.room, c.written, c.arrived);
        const size_t want = helpers > 0 ? c.residentTo - c.written : 0;
        // The helpers work on their own time: wait, bounded, for what they
        // must map, then stop them and look at what they did not.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (block.Resident(c.written, c.residentTo) < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ahead.Stop();
        EXPECT_EQ(block.Resident(c.written, c.residentTo), want);
        EXPECT_EQ(block.Resident(c.residentTo, c.room), 0u);
        // The written part belongs to the writer: the helpers never map it.
        EXPECT_EQ(block.Resident(0, c.written), 0u);
    }
}

// The block a writer last reported counts as being written until it is
// stopped, only on the writer's thread, and only for a large block.
TEST(WriteAhead, KnowsTheLargeBlockItsThreadIsWriting) {
    std::vector<char> large(8 * kMiB);
    std::vector<char> small(vt::kLargeBlockBytes - 4096);
    char* const b = large.data();
    vt::WriteAhead ahead;
    ahead.Wrote(b, large.size(), 0);
    const struct {
        const char* what;
        const char* begin;
        size_t bytes;
        bool inside;
    } kCases[] = {
        {"the whole block", b, large.size(), true},
        {"a run in the middle", b + 12345, 40960, true},
        {"a run up to the end", b + large.size() - 100, 100, true},
        {"a run past the end", b + large.size() - 100, 101, false},
        {"after the block", b + large.size() + 10, 10, false},
        {"before the block", b - 10, 5, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(vt::WriteAhead::IsLargeBlockBeingWritten(c.begin, c.bytes), c.inside) << c.what;
    bool elsewhere = true;
    std::thread([&] { elsewhere = vt::WriteAhead::IsLargeBlockBeingWritten(b, 100); }).join();
    EXPECT_FALSE(elsewhere) << "another thread";
    // A small block reported after it leaves the large one the last large.
    vt::WriteAhead other;
    other.Wrote(small.data(), small.size(), 0);
    EXPECT_FALSE(vt::WriteAhead::IsLargeBlockBeingWritten(small.data(), 100));
    EXPECT_TRUE(vt::WriteAhead::IsLargeBlockBeingWritten(b, 100));
    other.Stop();
    EXPECT_TRUE(vt::WriteAhead::IsLargeBlockBeingWritten(b, 100)) << "another object's stop";
    ahead.Stop();
    EXPECT_FALSE(vt::WriteAhead::IsLargeBlockBeingWritten(b, 100)) << "after stop";
}

// Several writers at once, each filling blocks in small pieces and freeing
// them: the helpers must be done with a block when Stop returns, and never
// change a byte of it.
TEST(WriteAhead, WritersOnManyThreadsFreeTheirBlocksAfterStop) {
    HelpersForTest();
    const size_t kBlock = 24 * kMiB;
    const size_t kPiece = 256 << 10;
    std::vector<std::thread> writers;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            vt::WriteAhead ahead;
            for (int round = 0; round < 6; ++round) {
                char* block = static_cast<char*>(std::malloc(kBlock));
                if (block == nullptr) {
                    ++bad[t];
                    return;
                }
                // Stop some rounds half-way, as a text that moves or is
                // dropped does.
                const size_t end = round % 2 == 0 ? kBlock : kBlock / 2;
                for (size_t at = 0; at < end; at += kPiece) {
                    std::memset(block + at, static_cast<char>(t * 16 + round), kPiece);
                    ahead.Wrote(block, kBlock, at + kPiece);
                }
                for (size_t at = 0; at < end; at += 4096)
                    bad[t] += block[at] != static_cast<char>(t * 16 + round) ? 1 : 0;
                ahead.Stop();
                std::free(block);
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(bad[t], 0) << "writer " << t;
}

}  // namespace

TEST(WriteAhead, HelpersStartFromTwoProcessors) {
    const struct {
        int processors;
        unsigned helpers;
    } kCases[] = {{0, 0}, {1, 0}, {2, 3}, {3, 3}, {5, 3}, {6, 4}, {15, 4}, {64, 4}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(vt::WriteAheadHelpersFor(c.processors), c.helpers);
    }
}

// Only the whole pages inside the range are given back: they read as zero
// and can be written again; the bytes of the pages at its edges stay.
TEST(DiscardPages, ZeroesTheWholePagesInsideTheRangeOnly) {
    const size_t kPage = 4096;
    FreshBlock block(8 * kPage);
    char* base = block.get();
    ASSERT_NE(base, nullptr);
    std::memset(base, 'x', 8 * kPage);
    vt::DiscardPages(base + kPage + 100, 5 * kPage);
    EXPECT_EQ(base[kPage + 99], 'x');
    EXPECT_EQ(base[kPage + 100], 'x') << "a page at the start of the range was only partly inside it";
    EXPECT_EQ(base[2 * kPage - 1], 'x');
    for (size_t page = 2; page < 6; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(base[page * kPage], 0);
        EXPECT_EQ(base[page * kPage + kPage - 1], 0);
    }
    EXPECT_EQ(base[6 * kPage], 'x') << "a page at the end of the range was only partly inside it";
    base[3 * kPage] = 'y';
    EXPECT_EQ(base[3 * kPage], 'y');
    vt::DiscardPages(nullptr, kPage);
    vt::DiscardPages(base, 10);
    EXPECT_EQ(base[0], 'x');
}
