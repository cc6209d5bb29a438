// The directory locks of DirectoryLockApi.h: one descriptor per distinct
// directory, each opened for reading with O_DIRECTORY | O_CLOEXEC and locked
// with flock(LOCK_EX | LOCK_NB). flock belongs to the open file description,
// so two handles of one process exclude each other, and the system drops it
// with the last descriptor, at the latest when the process ends.
#include "base/DirectoryLockApi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/UniqueFd.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

namespace {

struct LockedDirectory {
    dev_t device;
    ino_t inode;
    int index;  // in the caller's list
    vt::UniqueFd fd;
};

struct DirectoryLockSet {
    std::vector<LockedDirectory> dirs;
};

BOOL Refuse(DWORD error, int index, int* pnBusy) {
    if (pnBusy != nullptr)
        *pnBusy = index;
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI VtTryLockDirectories(const LPCSTR* ppszDirs, int nDirs, HANDLE* phLock, int* pnBusy) {
    if (phLock != nullptr)
        *phLock = nullptr;
    if (pnBusy != nullptr)
        *pnBusy = -1;
    if (ppszDirs == nullptr || nDirs <= 0 || phLock == nullptr)
        return Refuse(ERROR_INVALID_PARAMETER, -1, pnBusy);
    auto set = std::make_unique<DirectoryLockSet>();
    for (int i = 0; i < nDirs; ++i) {
        if (ppszDirs[i] == nullptr)
            return Refuse(ERROR_INVALID_PARAMETER, i, pnBusy);
        const std::string host = vt::path::ToHost(ppszDirs[i]);
        vt::UniqueFd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0)
            return Refuse(vt::Win32ErrorForPath(errno, host), i, pnBusy);
        const bool seen = std::any_of(set->dirs.begin(), set->dirs.end(), [&](const LockedDirectory& d) {
            return d.device == st.st_dev && d.inode == st.st_ino;
        });
        if (!seen)
            set->dirs.push_back({st.st_dev, st.st_ino, i, std::move(fd)});
    }
    // One order for every caller; with LOCK_NB the order only decides which
    // busy directory is named, but it keeps the attempts of overlapping sets
    // from refusing each other by turns.
    std::sort(set->dirs.begin(), set->dirs.end(), [](const LockedDirectory& a, const LockedDirectory& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    for (LockedDirectory& dir : set->dirs) {
        int rc;
        do {
            rc = flock(dir.fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            // The ones taken so far are released with their descriptors.
            const DWORD error = errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : vt::Win32ErrorFromErrno(errno);
            return Refuse(error, dir.index, pnBusy);
        }
    }
    *phLock = static_cast<HANDLE>(set.release());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL WINAPI VtUnlockDirectories(HANDLE hLock) {
    if (hLock == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Closing each descriptor drops its lock.
    delete static_cast<DirectoryLockSet*>(hLock);
    return TRUE;
}
