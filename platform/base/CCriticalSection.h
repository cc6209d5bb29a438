// The class library's critical-section object: a recursive lock over a
// Win32 CRITICAL_SECTION, safe to use from any thread.
#pragma once

#include "base/CriticalSection.h"
#include "base/WinTypes.h"

class CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Both forms wait without a bound, as the class library's do: the
    // time-out of the second form is ignored. They return TRUE.
    BOOL Lock();
    BOOL Lock(DWORD dwTimeout);
    BOOL Unlock();

    operator CRITICAL_SECTION*() { return &m_sect; }

    CRITICAL_SECTION m_sect;
};
