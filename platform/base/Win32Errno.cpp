/*
 * Translates errno values by searching one table, and refines a missing path by looking at the
 * file system. The functions take errno as an argument, so a caller must save it before another
 * call can change it.
 */
#include "base/Win32Errno.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/LastError.h"
#include "base/WinError.h"

namespace vt {

namespace {

struct ErrnoMapping {
    int err;
    DWORD win32;
};

// The one table from errno to Windows error numbers. Anything not listed is
// reported as ERROR_GEN_FAILURE.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EIO, ERROR_GEN_FAILURE},
    {EXDEV, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EFAULT, ERROR_NOACCESS},
};

}  // namespace

DWORD Win32ErrorFromErrno(int err) {
    for (const ErrnoMapping& m : kErrnoTable) {
        if (m.err == err) {
            return m.win32;
        }
    }
    return ERROR_GEN_FAILURE;
}

DWORD Win32ErrorForPath(int err, std::string_view hostPath) {
    if (err != ENOENT) {
        return Win32ErrorFromErrno(err);
    }
    std::string parent(hostPath);
    // Trailing slashes go first, so that the parent of "/a/b/" is "/a" and not "/a/b".
    while (!parent.empty() && parent.back() == '/') {
        parent.pop_back();
    }
    const size_t slash = parent.rfind('/');
    // A bare name lies in the current directory, so only the file itself can be missing.
    if (slash == std::string::npos) {
        return ERROR_FILE_NOT_FOUND;
    }
    // For "/x" the slash itself is kept, as the parent is the root directory and not an empty
    // path.
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    // For "/a/b/c", an existing directory /a/b means the file is missing. If /a/b is absent, is no
    // directory or cannot be examined, the path is reported instead.
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

DWORD SetLastErrorFromErrno(int err) {
    const DWORD code = Win32ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

}  // namespace vt
