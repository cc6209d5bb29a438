#include "wininet/ByteQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/LargeBlock.h"

namespace vt::wininet {

namespace {

// Blocks come from a pool. Freed blocks stay in the pool (up to kKeep) so that the next
// transfer writes into memory that is already mapped; the worker trims the
// pool to kKeepIdle once it has been idle for a while. Any thread.
class BlockPool {
public:
    static BlockPool& Instance() {
        static BlockPool pool;
        return pool;
    }
    void Trim() {
        std::vector<char*> drop;
        {
            std::lock_guard lock(mutex_);
            while (free_.size() > kKeepIdle) {
                drop.push_back(free_.back());
                free_.pop_back();
            }
        }
        for (char* b : drop)
            std::free(b);
    }
    // A block for a queue that has already filled `filled` blocks.
    char* Get(size_t filled) {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                char* b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        if (filled == 0) {
            // Most bodies are small: the first block of a body gets its
            // pages only as they are written.
            void* p = std::malloc(ByteQueue::kBlockSize);
            if (!p)
                throw std::bad_alloc();
            return static_cast<char*>(p);
        }
        // A body that fills blocks is large and its next block is filled
        // right away: aligned to 2 MiB so that all of it can be huge
        // pages, and mapped at once, since one fault per 4 KiB page would
        // cost more than the copy into it.
        void* p = std::aligned_alloc(vt::kHugePageBytes, ByteQueue::kBlockSize);
        if (!p)
            throw std::bad_alloc();
        vt::AdviseHugePages(p, ByteQueue::kBlockSize);
        vt::PopulateForWrite(p, ByteQueue::kBlockSize);
        return static_cast<char*>(p);
    }
    void Put(char* block) {
        {
            std::lock_guard lock(mutex_);
            if (free_.size() < kKeep) {
                free_.push_back(block);
                return;
            }
        }
        std::free(block);
    }
    ~BlockPool() {
        std::lock_guard lock(mutex_);
        for (char* b : free_)
            std::free(b);
    }

private:
    static constexpr size_t kKeep = 80;     // 320 MiB right after a transfer
    static constexpr size_t kKeepIdle = 4;  // 16 MiB when idle
    std::mutex mutex_;
    std::vector<char*> free_;
};

}  // namespace

ByteQueue::~ByteQueue() {
    for (auto& b : blocks_)
        BlockPool::Instance().Put(b.data);
}

size_t ByteQueue::Append(std::string_view bytes) {
    size_t total = Size();
    while (!bytes.empty()) {
        char* data = nullptr;
        size_t end = 0;
        {
            std::lock_guard lock(mutex_);
            if (!blocks_.empty() && blocks_.back().end < kBlockSize) {
                data = blocks_.back().data;
                end = blocks_.back().end;
            }
        }
        if (!data) {
            data = BlockPool::Instance().Get(filled_);
            std::lock_guard lock(mutex_);
            blocks_.push_back({data, 0, 0});
            ++filled_;
        }
        // Only this thread adds blocks and only full blocks are taken away,
        // so the last block stays put while it is filled without the lock.
        const size_t n = std::min(bytes.size(), kBlockSize - end);
        std::memcpy(data + end, bytes.data(), n);
        bytes.remove_prefix(n);
        std::lock_guard lock(mutex_);
        blocks_.back().end += n;
        size_ += n;
        total = size_;
    }
    return total;
}

size_t ByteQueue::Read(std::span<char> dest) {
    std::lock_guard reader(readMutex_);
    struct Segment {
        const char* data;
        size_t size;
    };
    std::vector<Segment> segments;
    {
        std::lock_guard lock(mutex_);
        size_t want = dest.size();
        for (const auto& b : blocks_) {
            if (want == 0)
                break;
            const size_t n = std::min(want, b.end - b.begin);
            if (n > 0)
                segments.push_back({b.data + b.begin, n});
            want -= n;
        }
    }
    size_t copied = 0;
    for (const auto& seg : segments) {
        std::memcpy(dest.data() + copied, seg.data, seg.size);
        copied += seg.size;
    }
    std::vector<char*> done;
    {
        std::lock_guard lock(mutex_);
        size_t left = copied;
        size_ -= copied;
        while (!blocks_.empty()) {
            Block& b = blocks_.front();
            const size_t n = std::min(left, b.end - b.begin);
            b.begin += n;
            left -= n;
            if (b.begin < b.end || b.end < kBlockSize)
                break;  // unread bytes, or still being filled
            done.push_back(b.data);
            blocks_.pop_front();
        }
    }
    for (char* block : done)
        BlockPool::Instance().Put(block);
    return copied;
}

void ByteQueue::TrimPool() {
    BlockPool::Instance().Trim();
}

size_t ByteQueue::Size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

}  // namespace vt::wininet
