// Internal: the failure returns of the socket classes, which leave the
// Windows Sockets number as the thread's last error.
#pragma once

#include "base/LastError.h"
#include "sock/WinSockApi.h"

namespace vt::sock {

inline BOOL FailWith(int error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

inline int FailCount(int error) {
    SetLastError(static_cast<DWORD>(error));
    return SOCKET_ERROR;
}

}  // namespace vt::sock
