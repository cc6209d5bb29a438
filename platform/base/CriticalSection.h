// Win32 critical sections: recursive locks that the owning thread may enter
// again; every EnterCriticalSection needs a matching LeaveCriticalSection.
#pragma once

#include "base/WinTypes.h"

// The object the caller embeds. Its storage is owned by the platform between
// InitializeCriticalSection and DeleteCriticalSection; callers never read the
// fields. A critical section must not be copied or moved while initialised.
typedef struct _RTL_CRITICAL_SECTION {
    void* Impl;
    LONG RecursionCount;
    DWORD OwningThread;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

extern "C" {
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Returns TRUE when the section was entered (also recursively), FALSE when
// another thread owns it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
}
