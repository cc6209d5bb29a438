/*
 * Keeps a process-wide pool of freed heap blocks behind one mutex. Give puts a block into the pool
 * or frees it; Take removes the tightest fit, which then belongs to the caller.
 */
#include "base/SpareBlocks.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <mutex>

namespace vt {

namespace {

struct Spare {
    void* block = nullptr;
    std::size_t usable = 0;
};

class SpareSet {
public:
    void* Take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        // count_ is no valid index, so it stands for "none found".
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t usable = spares_[i].usable;
            // A request for 100 KiB may get a 150 KiB block but not a 300 KiB one, whose half is
            // above 100.
            if (usable >= bytes && usable / 2 <= bytes && (best == count_ || usable < spares_[best].usable))
                best = i;
        }
        if (best == count_)
            return nullptr;
        void* block = spares_[best].block;
        total_ -= spares_[best].usable;
        // The last entry fills the gap, keeping the used entries packed at the front.
        spares_[best] = spares_[--count_];
        return block;
    }

    bool Keep(void* block, std::size_t usable) {
        std::lock_guard lock(mutex_);
        if (count_ == spares_.size() || total_ + usable > SpareBlocks::kMaxBytes)
            return false;
        spares_[count_++] = Spare{block, usable};
        total_ += usable;
        return true;
    }

private:
    std::mutex mutex_;
    std::array<Spare, SpareBlocks::kMaxBlocks> spares_{};
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

SpareSet& Set() {
    // Never destroyed: strings may be freed by static destructors.
    static auto* set = new SpareSet;
    return *set;
}

}  // namespace

void* SpareBlocks::Take(std::size_t bytes) {
    if (bytes < kMinBlock || bytes > kMaxBlock)
        return nullptr;
    return Set().Take(bytes);
}

void SpareBlocks::Give(void* block) {
    if (block == nullptr)
        return;
    // The usable size may exceed what was asked of malloc.
    const std::size_t usable = malloc_usable_size(block);
    if (usable < kMinBlock || usable > kMaxBlock || !Set().Keep(block, usable))
        std::free(block);
}

}  // namespace vt
