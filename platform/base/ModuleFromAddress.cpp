#include "base/LastError.h"
#include "base/Loader.h"
#include "base/WinError.h"

extern "C" BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (phModule != nullptr)
        *phModule = nullptr;
    // Only the look-up by address without a new reference is offered: the
    // modules ask which module a function of theirs lies in.
    const DWORD wanted =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (phModule == nullptr || lpModuleName == nullptr || dwFlags != wanted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = vt::ModuleHandleFromAddress(lpModuleName);
    if (*phModule == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
