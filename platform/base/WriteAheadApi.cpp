/*
 * C entry points over vt::WriteAhead and vt::DiscardPages. The handle returned by create carries
 * one WriteAhead through the later calls until close deletes it.
 */
#include "base/WriteAheadApi.h"

#include <new>

#include "base/LargeBlock.h"

// Breaks the build if the public limit and the internal one drift apart.
static_assert(VT_WRITE_AHEAD_MAX_BYTES == vt::WriteAhead::kMaxAhead);

// The handle is the platform's WriteAhead itself.
struct VtWriteAheadObject {
    vt::WriteAhead ahead;
};

extern "C" HVTWRITEAHEAD WINAPI VtWriteAheadCreate(void) {
    // Running out of memory gives NULL instead of throwing through the C interface.
    return new (std::nothrow) VtWriteAheadObject;
}

extern "C" void WINAPI VtWriteAheadWrote(HVTWRITEAHEAD hAhead, void* pBlock, SIZE_T nRoom, SIZE_T nWritten,
                                         SIZE_T nArrived) {
    if (hAhead != nullptr && pBlock != nullptr)
        hAhead->ahead.Wrote(pBlock, nRoom, nWritten, nArrived);
}

extern "C" void WINAPI VtWriteAheadStop(HVTWRITEAHEAD hAhead) {
    if (hAhead != nullptr)
        hAhead->ahead.Stop();
}

extern "C" void WINAPI VtWriteAheadClose(HVTWRITEAHEAD hAhead) {
    // No check needed: delete accepts NULL.
    delete hAhead;
}

extern "C" void WINAPI VtDiscardPages(void* pMemory, SIZE_T nBytes) {
    vt::DiscardPages(pMemory, nBytes);
}
