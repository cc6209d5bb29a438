// Platform-internal: advice for blocks of memory large enough (a whole
// response body, a buffer of one) that mapping their pages costs more than
// filling them. The calls are advice only: a kernel that refuses it leaves
// the memory as it was. They do nothing for fewer than kLargeBlockBytes.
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

// Whether a large block that fills as a body arrives (a body's string)
// should get 2 MiB pages: only where VT_HUGE_PAGES=1 asks for them.
// Measured for 256 MiB and 1 GiB GETs on a virtual machine that hands
// freed memory back to its host, with the write-ahead helpers: 4 KiB pages
// took 1.06-1.28 x a floor program's time on 2 and on 13 processors, back
// to back and after 5 s idle; huge pages were faster only now and then
// back to back (0.72-2.11 x, the same settings from run to run) and 2-3.6 x
// after an idle spell, when each fresh huge page costs its host 512
// faults on one thread. VT_HUGE_PAGES=0 or 1 in the environment decides.
bool HugePagesForFilledBlocks();

// Maps the pages of [begin, begin + bytes), which the caller is about to
// write, in one call instead of one fault per page.
void PopulateForWrite(void* begin, size_t bytes);

// Maps the pages of a block that one thread writes from its start in
// order, ahead of that writer, on a few helper threads of the platform, so
// that the kernel clears fresh pages in parallel with the writer instead
// of in its way. Only pages the writer will soon reach are mapped: as far
// ahead as it has written already (at least kFirstAhead, at most
// kMaxAhead), or as far as the caller says bytes have arrived for it; room
// reserved for a length that only a peer announced costs no more than
// kFirstAhead. Where the process has one processor to run on, there are
// no helpers and nothing happens; else there are three, or one for each
// processor beyond two where that is more (at most four). VT_WRITE_AHEAD_HELPERS in
// the environment sets their number instead (at most four, 0 for none).
// The helpers only map pages; they run no code of the caller.
//
// Threads: one object belongs to the writer's thread; any number of
// objects may be in use on different threads at once.
// The whole pages inside [begin, begin + bytes) go back to the kernel at
// once and read as zero afterwards: for the part of a large block that
// has been read for the last time, so that memory the process needs next
// (a file's pages in the kernel's cache, say) comes from pages that were
// just in use instead of fresh ones. The block itself stays mapped and is
// freed as usual.
void DiscardPages(void* begin, size_t bytes);

// The number of helpers for a process that may run on `processors`
// processors (when the environment does not set it).
unsigned WriteAheadHelpersFor(int processors);

class WriteAhead {
public:
    // How far the helpers map beyond the written part on their own: from
    // the first write on at least kFirstAhead (two huge pages, so they
    // start while the writer does), at most kMaxAhead.
    static constexpr size_t kFirstAhead = size_t{4} << 20;
    static constexpr size_t kMaxAhead = size_t{32} << 20;

    WriteAhead() = default;
    // Stops first.
    ~WriteAhead();
    WriteAhead(const WriteAhead&) = delete;
    WriteAhead& operator=(const WriteAhead&) = delete;

    // The block [block, block + room) holds `written` bytes from its start
    // and `arrived` more bytes are about to be written after them. Hands
    // the pages up to written + max(arrived, written clamped to
    // [kFirstAhead, kMaxAhead]), but not past room, to the helpers. A
    // block other than the last one given starts again from its beginning.
    // Cheap when there is nothing to hand out: call it after every write.
    void Wrote(void* block, size_t room, size_t written, size_t arrived = 0);

    // Returns once no helper touches the block any more; pages not yet
    // handed to a helper are dropped. Call it before the block is resized,
    // moved or freed.
    void Stop();

    // How many helper threads map pages in this process (0: none).
    static unsigned Helpers();

    // True when [begin, begin + bytes) lies inside the large block that a
    // WriteAhead of the calling thread was last told about and not stopped
    // since. Such a block is written once from its start and read again
    // only much later, so writes into it are better made with streaming
    // stores, which skip reading each line into the cache first. A hint
    // only: with or without it the same bytes land in memory.
    static bool IsLargeBlockBeingWritten(const void* begin, size_t bytes);

private:
    friend class WriteAheadPool;
    char* block_ = nullptr;
    // Offset from block_ up to which pages have been handed out.
    size_t handed_ = 0;
    // Jobs of this object queued or running; guarded by the pool's lock.
    size_t pending_ = 0;
};

}  // namespace vt
