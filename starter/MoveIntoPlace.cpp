#include "MoveIntoPlace.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

BOOL MoveIntoPlace(LPCSTR pszFrom, LPCSTR pszTo) {
    if (pszFrom == NULL || pszTo == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = vt::path::ToHost(pszFrom);
    std::string to = vt::path::ToHost(pszTo);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        vt::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
