// Platform-internal: the blocks of freed strings of medium size (a body of a
// few dozen KiB up to 1 MiB), kept for the next string of about that size.
// The C allocator gives a block of that size fresh pages of its own (or
// returns the top of its heap to the system as soon as the block is freed),
// so a program that makes, fills and frees one such string after another
// would otherwise pay for mapping and clearing every page again each time.
// A few blocks, at most kMaxBytes in all, are kept; every block is one of
// the C allocator's, so it may be resized or freed like any other.
// Any thread.
#pragma once

#include <cstddef>

namespace vt {

class SpareBlocks {
public:
    // Blocks outside [kMinBlock, kMaxBlock] bytes are never kept.
    static constexpr std::size_t kMinBlock = std::size_t{64} << 10;
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxBlocks = 16;

    // A kept block of at least `bytes` (and not more than twice that), taken
    // out of the set; nullptr when there is none.
    static void* Take(std::size_t bytes);

    // Keeps `block` (from malloc, may be nullptr) when it fits, else frees
    // it.
    static void Give(void* block);
};

}  // namespace vt
