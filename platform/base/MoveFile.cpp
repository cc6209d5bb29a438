/*
 * Renames by one renameat2 call on the translated host paths, so the kernel checks the target and
 * moves the file in a single step.
 */
#include "base/MoveFile.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

extern "C" BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr ||
        (dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string from = vt::path::ToHost(lpExistingFileName);
    const std::string to = vt::path::ToHost(lpNewFileName);
    // RENAME_NOREPLACE makes an existing target fail with EEXIST; testing for it beforehand would
    // leave a gap for another process.
    const unsigned how = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0)
        return TRUE;
    const int err = errno;
    // Both cases are taken before the shared table, which would give ERROR_FILE_EXISTS and
    // ERROR_NOT_SUPPORTED.
    if (err == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (err == EXDEV) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
    } else {
        SetLastError(vt::Win32ErrorForPath(err, from));
    }
    return FALSE;
}
