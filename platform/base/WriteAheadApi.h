// Preparing a large block's fresh memory ahead of the code that fills it, as
// the platform's documented extension (vtplatform.h). Helper threads of the
// platform map the pages just past what has been written (or what the caller
// says is about to arrive), so the writer seldom waits for the kernel to
// clear a page. The helpers only map memory: they never call back into the
// caller. A process with no spare processors gets no helpers, and then every
// call here is cheap and does nothing.
//
// Threads: one handle is used by one thread at a time.
#pragma once

#include "base/WinTypes.h"

typedef struct VtWriteAheadObject* HVTWRITEAHEAD;

// The farthest the helpers map past the written part on their own.
#define VT_WRITE_AHEAD_MAX_BYTES (SIZE_T{32} << 20)

extern "C" {
// A new handle; NULL when memory runs out (the other calls accept NULL and
// then do nothing).
HVTWRITEAHEAD WINAPI VtWriteAheadCreate(void);

// The block [pBlock, pBlock + nRoom) holds nWritten bytes from its start and
// nArrived more are about to be written after them: pages up to a bounded
// distance past the written part, never past nRoom, go to the helpers. A
// block other than the last one given starts again from its beginning. Call
// it after every write.
void WINAPI VtWriteAheadWrote(HVTWRITEAHEAD hAhead, void* pBlock, SIZE_T nRoom, SIZE_T nWritten,
                              SIZE_T nArrived);

// Returns once no helper touches the block any more. Call it before the
// block is resized, moved or freed.
void WINAPI VtWriteAheadStop(HVTWRITEAHEAD hAhead);

// Stops, then frees the handle.
void WINAPI VtWriteAheadClose(HVTWRITEAHEAD hAhead);

// The caller has read the memory [pMemory, pMemory + nBytes) for the last
// time: its whole pages go back to the system at once and read as zero
// afterwards; the memory stays the caller's and is freed as usual. For the
// part of a large block (a body's string) already written out, so that
// what the process needs next (a file's cache) gets those pages instead
// of fresh ones.
void WINAPI VtDiscardPages(void* pMemory, SIZE_T nBytes);
}
