/*
 * Keeps the error number in thread-local storage, without locks; reading never clears it.
 */
#include "base/LastError.h"

namespace {
thread_local DWORD t_lastError = 0;
}  // namespace

extern "C" DWORD GetLastError(void) {
    return t_lastError;
}

extern "C" void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}
