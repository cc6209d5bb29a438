// The calling thread's last error number, as the Win32 functions of the
// platform leave it. Each thread has its own value; it starts at 0.
#pragma once

#include "base/WinTypes.h"

extern "C" {
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
}
