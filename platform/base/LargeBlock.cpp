#include "base/LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace vt {

namespace {

constexpr uintptr_t kPage = 4096;

}  // namespace

void AdviseHugePages(void* block, size_t bytes) {
    if (block == nullptr || bytes < kLargeBlockBytes) {
        return;
    }
    // With 4 KiB pages, mapping and clearing fresh memory costs more than
    // copying a body into it; one fault per 2 MiB makes that small. The
    // kernel uses huge pages only for the aligned 2 MiB inside the range,
    // but the advice goes to every page the block touches: a mapping with
    // advice on part of it is split in two, and the allocator can then no
    // longer grow it in place.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes + kPage - 1) & ~(kPage - 1);
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PopulateForWrite(void* begin, size_t bytes) {
    if (begin == nullptr || bytes < kLargeBlockBytes) {
        return;
    }
    // Only whole pages inside the range: the pages at its edges may hold
    // other data, which faults in as usual.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kPage - 1);
    if (stop > start) {
        (void)madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
    }
}

}  // namespace vt
