// Platform-internal: the one mapping of POSIX errno values to Windows error
// numbers, used wherever a host call fails on behalf of a Win32 function.
#pragma once

#include <string_view>

#include "base/WinTypes.h"

namespace vt {

DWORD Win32ErrorFromErrno(int err);

// As Win32ErrorFromErrno, but an ENOENT whose parent directory is missing
// too becomes ERROR_PATH_NOT_FOUND (3), as Windows tells the two apart.
DWORD Win32ErrorForPath(int err, std::string_view hostPath);

// Sets the last error from errno and returns it.
DWORD SetLastErrorFromErrno(int err);

}  // namespace vt
