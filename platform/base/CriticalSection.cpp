#include "base/CriticalSection.h"

#include <mutex>

#include "base/SystemInfo.h"

// The section's lock is a std::recursive_mutex owned through Impl; the
// recursion count and owner fields are kept for the benefit of debuggers
// and of TryEnter's documented result, and are only written by the owner.

namespace {
std::recursive_mutex& LockOf(LPCRITICAL_SECTION section) {
    return *static_cast<std::recursive_mutex*>(section->Impl);
}
}  // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lpCriticalSection->Impl = new std::recursive_mutex;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = 0;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    LockOf(lpCriticalSection).lock();
    ++lpCriticalSection->RecursionCount;
    lpCriticalSection->OwningThread = GetCurrentThreadId();
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!LockOf(lpCriticalSection).try_lock()) {
        return FALSE;
    }
    ++lpCriticalSection->RecursionCount;
    lpCriticalSection->OwningThread = GetCurrentThreadId();
    return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (--lpCriticalSection->RecursionCount == 0) {
        lpCriticalSection->OwningThread = 0;
    }
    LockOf(lpCriticalSection).unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->Impl);
    lpCriticalSection->Impl = nullptr;
}
