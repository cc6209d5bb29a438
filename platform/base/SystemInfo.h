// Small kernel services: time, thread and process identity, sleeping.
#pragma once

#include "base/WinTypes.h"

extern "C" {
// Milliseconds since an arbitrary start (monotonic), wrapping at 2^32.
DWORD GetTickCount(void);
DWORD GetCurrentThreadId(void);
DWORD GetCurrentProcessId(void);
void Sleep(DWORD dwMilliseconds);
}
