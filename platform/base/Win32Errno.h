// Platform-internal: the one mapping of POSIX errno values to Windows error
// numbers, used wherever a host call fails on behalf of a Win32 function.
#pragma once

#include "base/WinTypes.h"

namespace vt {

DWORD Win32ErrorFromErrno(int err);

// Sets the last error from errno and returns it.
DWORD SetLastErrorFromErrno(int err);

}  // namespace vt
