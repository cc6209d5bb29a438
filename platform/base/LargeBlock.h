// Platform-internal: advice for blocks of memory large enough (a whole
// response body, a buffer of one) that mapping their pages costs more than
// filling them. Both calls are advice only: a kernel that refuses it leaves
// the memory as it was. Both do nothing for fewer than kLargeBlockBytes.
// Any thread.
#pragma once

#include <cstddef>

namespace vt {

inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;
// The size (and alignment) of one huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Asks for 2 MiB pages for the heap block [block, block + bytes). Call it
// again with the new extent after the block grows: the advice covers the
// block's pages whole, so the block stays one mapping that the allocator
// can resize in place.
void AdviseHugePages(void* block, size_t bytes);

// Maps the pages of [begin, begin + bytes), which the caller is about to
// write, in one call instead of one fault per page.
void PopulateForWrite(void* begin, size_t bytes);

}  // namespace vt
