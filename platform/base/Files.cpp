/*
 * Serves Win32 file, search and process-time calls from Linux descriptors, stat data and /proc. A
 * caller's path goes through vt::path::ToHost, the system call works on the host path, and a
 * failing errno becomes a Win32 code in the last error. File and process handles are descriptors
 * cast to HANDLE, so CloseHandle ends both; a search handle is a pointer to a heap FindState that
 * FindFirstFileA makes, FindNextFileA advances and FindClose must end. The order for a durable
 * store is write, VtBeginFlush, VtFlushFiles or FlushFileBuffers, rename, then VtFlushFolderOf.
 */
#include "base/Files.h"

#include "base/FileFlushApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

namespace {

// The three write bits together, 0222; a regular file with none of them set counts as read-only
// here.
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

// The handle is the descriptor number itself, so descriptor 5 becomes handle value 5 and nothing
// is allocated. Going through intptr_t widens the int to pointer size before the cast.
HANDLE FromFd(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

// The descriptor of a handle, -1 for INVALID_HANDLE_VALUE and null.
int ToFd(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Returns FALSE so that a caller can set the last error and leave in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The descriptor of a read or write, with the byte count set to 0; -1 with
// ERROR_INVALID_HANDLE for a handle that is none.
int StartTransfer(HANDLE h, LPDWORD lpCount) {
    // The count is cleared before the handle is checked, so a caller that looks only at the count
    // sees 0 after a bad handle too.
    if (lpCount != nullptr) {
        *lpCount = 0;
    }
    const int fd = ToFd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return fd;
}

BOOL FailErrno(int err, const std::string& hostPath) {
    return Fail(vt::Win32ErrorForPath(err, hostPath));
}

// Judges by the mode bits and not by what this process may do: 0444 is read-only even for a
// privileged user, 0644 is not. Directories, links and devices do not count, whatever their bits.
bool IsReadOnlyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & kAnyWrite) == 0;
}

// Expects st from a call that does not follow links if links are to show up as reparse points;
// with a followed stat the target's kind is reported instead.
DWORD AttributesOf(const struct stat& st) {
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DEVICE;
    }
    if (IsReadOnlyFile(st)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is returned just when no other bit was set.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

FILETIME FileTimeOf(ULONGLONG ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Seconds count as 10,000,000 ticks each and nanoseconds are cut to whole 100 ns: 1 s and 250 ns
// after the Unix epoch adds 10,000,002 to the base.
FILETIME FileTimeOf(const struct timespec& ts) {
    return FileTimeOf(kUnixEpochAsFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
                      static_cast<ULONGLONG>(ts.tv_nsec) / 100);
}

// Case-insensitive wildcard match of '*' and '?'.
bool Matches(const char* pattern, const char* name) {
    // star remembers the last '*' seen and resume the place in the name where its run currently
    // ends. On a mismatch the star takes one more character and matching restarts behind it. For
    // "*.txt" against "a.b.txt", the first '.' matches but 'b' fails against 't', so the star
    // grows until it covers "a.b" and ".txt" fits the rest. Going back to the latest star is
    // enough, so no recursion is needed.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                            std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match nothing:
    // "a*" accepts "a", "a?" does not.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

// One running search. The object owns dir, which must be closed with closedir before the state is
// deleted; the position of the search is the stream's own.
struct FindState {
    DIR* dir = nullptr;
    std::string hostDir;
    std::string pattern;
};

// Fills *data with the next matching entry; false at the end.
bool NextMatch(FindState* state, LPWIN32_FIND_DATAA data) {
    while (struct dirent* entry = readdir(state->dir)) {
        const char* name = entry->d_name;
        // The length test leaves room for the NUL, which the strcpy below relies on. A name too
        // long for cFileName is passed over, not cut short.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            std::strlen(name) >= sizeof data->cFileName || !Matches(state->pattern.c_str(), name)) {
            continue;
        }
        struct stat st {};
        // The entry may have been removed since readdir returned it, so a failing stat skips it
        // instead of ending the search. Links are not followed and are reported as themselves.
        if (fstatat(dirfd(state->dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Clears the fields that are not filled below. This happens only once a match is certain,
        // so *data keeps its old contents when the search ends.
        std::memset(data, 0, sizeof *data);
        data->dwFileAttributes = AttributesOf(st);
        // The creation time is taken from st_ctim, the time of the inode's last change.
        data->ftCreationTime = FileTimeOf(st.st_ctim);
        data->ftLastAccessTime = FileTimeOf(st.st_atim);
        data->ftLastWriteTime = FileTimeOf(st.st_mtim);
        const auto size = static_cast<ULONGLONG>(st.st_size);
        // A size of 5 GiB (5368709120) is split into high 1 and low 1073741824.
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        std::strcpy(data->cFileName, name);
        return true;
    }
    return false;
}

// The start of a process as a FILETIME count: boot time plus the start in
// clock ticks that /proc/<pid>/stat gives (field 22, after the name in
// parentheses). 0 when it cannot be read.
ULONGLONG ProcessStart(int procFd) {
    // Opened relative to the process's own /proc directory, so a handle whose process is gone
    // fails here and cannot read another process that later gets the same number.
    int fd = openat(procFd, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    buffer[n] = '\0';
    // The name in parentheses may itself contain spaces and ')', so fields are counted from the
    // last ')' on.
    const char* rest = std::strrchr(buffer, ')');
    if (rest == nullptr) {
        return 0;
    }
    std::istringstream fields(rest + 1);
    std::string field;
    // State is field 3; starttime is field 22.
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            ticks = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    unsigned long long bootSeconds = 0;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        if (line.compare(0, 6, "btime ") == 0) {
            bootSeconds = std::strtoull(line.c_str() + 6, nullptr, 10);
            break;
        }
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (ticks == 0 || hz <= 0) {
        return 0;
    }
    // With 100 clock ticks a second each tick is 100,000 FILETIME units, so a start at tick 12345
    // lies 1,234,500,000 units, or 123.45 s, after boot.
    return kUnixEpochAsFileTime + bootSeconds * 10000000ULL +
           ticks * (10000000ULL / static_cast<ULONGLONG>(hz));
}

}  // namespace

// Opens or creates a regular file and refuses any other kind. The share mode, security attributes
// and template handle are ignored. Failure is INVALID_HANDLE_VALUE, not null.
extern "C" HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPVOID,
                              DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // Access with neither GENERIC_READ nor GENERIC_WRITE opens for reading, since a descriptor is
    // still needed for calls such as GetFileSize.
    int flags = (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS and TRUNCATE_EXISTING need GENERIC_WRITE, because POSIX leaves O_TRUNC on a
    // read-only open unspecified.
    if ((flags & O_TRUNC) != 0 && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool noFollow = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    if (noFollow) {
        flags |= O_NOFOLLOW;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; such a
    // file is refused right after.
    flags |= O_CLOEXEC | O_NONBLOCK;
    const std::string host = vt::path::ToHost(lpFileName);
    if ((flags & O_TRUNC) != 0) {
        // Truncation happens at open, before the kind of file is known.
        struct stat st {};
        // A link seen by lstat is let through on purpose: the open below then fails with ELOOP and
        // yields ERROR_CANT_ACCESS_FILE. When stat fails, the open reports the reason.
        if ((noFollow ? lstat(host.c_str(), &st) : stat(host.c_str(), &st)) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISLNK(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    // The mode takes effect only if the open creates the file. CreationMode is given the caller's
    // path, not the host path.
    const int fd = ::open(host.c_str(), flags, static_cast<mode_t>(vt::path::CreationMode(lpFileName)));
    if (fd < 0) {
        const int err = errno;
        SetLastError(noFollow && err == ELOOP ? static_cast<DWORD>(ERROR_CANT_ACCESS_FILE)
                                              : vt::Win32ErrorForPath(err, host));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A privileged process can open a file without write bits for writing, so the read-only rule
    // is applied here as well. A file made with O_EXCL is exempt: it is new, and its creator may
    // write to it whatever mode it got.
    if (write && IsReadOnlyFile(st) && (flags & O_EXCL) == 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The file is known to be regular now, so the flag that was only meant for the open is taken
    // off again and the other status flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SetLastError(ERROR_SUCCESS);
    return FromFd(fd);
}

// Makes one read at the descriptor's own position; the last argument is ignored. Fewer bytes than
// asked for is still success, and TRUE with a count of 0 means end of file.
extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                         LPDWORD lpNumberOfBytesRead, LPVOID) {
    const int fd = StartTransfer(hFile, lpNumberOfBytesRead);
    if (fd < 0) {
        return FALSE;
    }
    ssize_t n;
    do {
        n = ::read(fd, lpBuffer, nNumberOfBytesToRead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The handle passed the check above, so EBADF typically means the file was not opened for
        // reading, which Win32 callers expect as ERROR_ACCESS_DENIED.
        return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : vt::Win32ErrorFromErrno(errno));
    }
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = static_cast<DWORD>(n);
    }
    return TRUE;
}

// Unlike ReadFile this loops until the whole buffer is written, since write may take only part of
// it. On failure the count tells how many bytes went out before the error.
extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPVOID) {
    const int fd = StartTransfer(hFile, lpNumberOfBytesWritten);
    if (fd < 0) {
        return FALSE;
    }
    const auto* in = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(fd, in + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing sets no errno; it is treated as a full disk, which also
            // keeps the loop from running forever.
            const int err = n < 0 ? errno : ENOSPC;
            if (lpNumberOfBytesWritten != nullptr) {
                *lpNumberOfBytesWritten = done;
            }
            return Fail(err == EBADF ? ERROR_ACCESS_DENIED : vt::Win32ErrorFromErrno(err));
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = done;
    }
    return TRUE;
}

// Blocks until fsync is done. It covers the file's data and metadata but not its name in the
// folder, which VtFlushFolderOf handles.
extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    const int fd = ToFd(hFile);
    if (fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (fsync(fd) != 0) {
        return Fail(vt::Win32ErrorFromErrno(errno));
    }
    return TRUE;
}

extern "C" BOOL WINAPI VtBeginFlush(HANDLE hFile) {
    const int fd = ToFd(hFile);
    if (fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Only starts the write-out of the dirty pages; waits for nothing. What
    // is not a file on a disk (ESPIPE, EINVAL) has nothing to start.
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL && errno != ESPIPE &&
        errno != ENOSYS) {
        return Fail(errno == EBADF ? ERROR_INVALID_HANDLE : vt::Win32ErrorFromErrno(errno));
    }
    return TRUE;
}

extern "C" BOOL WINAPI VtFlushFiles(const HANDLE* phFiles, DWORD nFiles, DWORD* pdwErrors) {
    if (nFiles > 0 && (phFiles == nullptr || pdwErrors == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Each flush mostly waits for the disk and the file system's journal;
    // a flush that starts while another one's commit is open joins it. A
    // few threads are enough to keep one commit for many files.
    constexpr DWORD kMostThreads = 16;
    // The shared counter hands each index to exactly one thread, so every slot of pdwErrors has a
    // single writer and needs no lock. Workers store errors in the slots because the last error
    // belongs to the thread that sets it.
    std::atomic<DWORD> next{0};
    auto work = [&] {
        for (DWORD i = next.fetch_add(1); i < nFiles; i = next.fetch_add(1)) {
            const int fd = ToFd(phFiles[i]);
            if (fd < 0) {
                pdwErrors[i] = ERROR_INVALID_HANDLE;
            } else if (fsync(fd) != 0) {
                pdwErrors[i] = errno == EBADF ? ERROR_INVALID_HANDLE : vt::Win32ErrorFromErrno(errno);
            } else {
                pdwErrors[i] = 0;
            }
        }
    };
    std::vector<std::thread> others;
    // Starts at 1 because the calling thread works too: 3 files give two extra threads, 100 files
    // give 15, and one file or none gives no extra thread.
    for (DWORD t = 1; t < std::min(nFiles, kMostThreads); ++t) {
        try {
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads share the files
        }
    }
    // The caller takes indexes until none are left, so all files are handled even if no thread
    // could be started.
    work();
    // The joins must come before the results are read and before next, which the workers use by
    // reference, goes out of scope.
    for (std::thread& other : others) {
        other.join();
    }
    for (DWORD i = 0; i < nFiles; ++i) {
        if (pdwErrors[i] != 0) {
            return Fail(pdwErrors[i]);
        }
    }
    return TRUE;
}

namespace {

// The host folder that holds a host path.
std::string FolderOf(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can be opened as
    // a directory in each case.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// fsync of a folder: its names, renames into it included, become durable.
bool FlushFolder(const std::string& dir, int* err) {
    // Read access is enough to fsync a directory, and O_DIRECTORY refuses a path that is something
    // else.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // errno is saved before close, which could overwrite it.
    const bool ok = fsync(fd) == 0;
    *err = ok ? 0 : errno;
    ::close(fd);
    return ok;
}

}  // namespace

extern "C" BOOL WINAPI VtFlushFolderOf(LPCSTR pszPath) {
    if (pszPath == nullptr || *pszPath == '\0') {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    // Only the folder is opened; the last part of the path need not exist, so this also works
    // after a file was renamed away or deleted.
    const std::string dir = FolderOf(vt::path::ToHost(pszPath));
    int err = 0;
    if (!FlushFolder(dir, &err)) {
        return Fail(vt::Win32ErrorForPath(err, dir));
    }
    return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    const int fd = ToFd(hFile);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : vt::Win32ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<ULONGLONG>(st.st_size);
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    // A file of 4294967295 bytes has a low half equal to INVALID_FILE_SIZE, so success clears the
    // last error to let the caller tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

extern "C" BOOL CloseHandle(HANDLE hObject) {
    // Must come before ToFd, which maps this value to -1. The pseudo-handle owns nothing, so
    // closing it succeeds without doing anything.
    if (hObject == GetCurrentProcess()) {
        return TRUE;
    }
    const int fd = ToFd(hObject);
    if (fd < 0 || ::close(fd) != 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

extern "C" DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string host = vt::path::ToHost(lpFileName);
    struct stat st {};
    // lstat describes a link itself, so a link whose target is missing still has attributes.
    if (lstat(host.c_str(), &st) != 0) {
        SetLastError(vt::Win32ErrorForPath(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

extern "C" BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    // The documented flags run from MOVEFILE_REPLACE_EXISTING (0x1) to
    // MOVEFILE_FAIL_IF_NOT_TRACKABLE (0x20); anything else is a caller's
    // mistake, refused before anything moves.
    constexpr DWORD kKnownFlags = 0x3F;
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr || *lpNewFileName == '\0' ||
        (dwFlags & ~kKnownFlags) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string from = vt::path::ToHost(lpExistingFileName);
    const std::string to = vt::path::ToHost(lpNewFileName);
    struct stat target {};
    // lstat makes a dangling link at the new name count as existing. rename needs write permission
    // on the folder and not on the file it replaces, so a read-only target has to be refused here.
    if (lstat(to.c_str(), &target) == 0) {
        if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        if (S_ISDIR(target.st_mode) || IsReadOnlyFile(target)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    // Without the replace flag, RENAME_NOREPLACE closes the gap after the lstat: a file that
    // appears at the new name in between gives EEXIST and is not overwritten.
    const int rc = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0
                       ? ::rename(from.c_str(), to.c_str())
                       : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
        const int err = errno;
        return Fail(err == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS)
                                  : vt::Win32ErrorForPath(err, from));
    }
    // The rename has already happened, so the result of this flush does not change the return
    // value. A caller that must know whether the name is durable calls VtFlushFolderOf.
    if ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0) {
        int err = 0;
        FlushFolder(FolderOf(to), &err);
    }
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR lpFileName) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    const std::string host = vt::path::ToHost(lpFileName);
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        return FailErrno(errno, host);
    }
    // unlink depends on the folder's permissions, so the read-only rule must be checked
    // separately. A link is removed itself, even when its target is read-only.
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (::unlink(host.c_str()) != 0) {
        return FailErrno(errno, host);
    }
    return TRUE;
}

extern "C" HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (lpFileName == nullptr || *lpFileName == '\0' || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string host = vt::path::ToHost(lpFileName);
    const size_t slash = host.find_last_of('/');
    auto* state = new FindState;
    state->hostDir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    state->pattern = slash == std::string::npos ? host : host.substr(slash + 1);
    state->dir = opendir(state->hostDir.c_str());
    if (state->dir == nullptr) {
        SetLastError(vt::Win32ErrorForPath(errno, host));
        delete state;
        return INVALID_HANDLE_VALUE;
    }
    // The first match is fetched at once, so a search without one leaves no handle to close.
    if (!NextMatch(state, lpFindFileData)) {
        closedir(state->dir);
        delete state;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<HANDLE>(state);
}

extern "C" BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE || lpFindFileData == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!NextMatch(static_cast<FindState*>(hFindFile), lpFindFileData)) {
        // The end of the search does not release the state; the caller still has to call
        // FindClose.
        return Fail(ERROR_NO_MORE_FILES);
    }
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE hFindFile) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    auto* state = static_cast<FindState*>(hFindFile);
    closedir(state->dir);
    delete state;
    return TRUE;
}

// The handle is a descriptor of the process's /proc directory, to be closed with CloseHandle. The
// access mask and inherit flag are ignored, and failure is null, unlike CreateFileA.
extern "C" HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    const std::string path = "/proc/" + std::to_string(dwProcessId);
    const int fd = dwProcessId == 0 ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A process that has ended but is not yet reaped no longer runs.
    char state = '\0';
    {
        const int statFd = openat(fd, "stat", O_RDONLY | O_CLOEXEC);
        char buffer[1024];
        const ssize_t n = statFd >= 0 ? read(statFd, buffer, sizeof buffer - 1) : -1;
        if (statFd >= 0) {
            ::close(statFd);
        }
        if (n > 0) {
            buffer[n] = '\0';
            const char* rest = std::strrchr(buffer, ')');
            // In "1234 (cat) S 1 ..." rest points at ')', so rest[2] is the state letter 'S'. If
            // the file cannot be read, state stays '\0' and the process counts as gone.
            if (rest != nullptr && rest[1] == ' ') {
                state = rest[2];
            }
        }
    }
    if (state == '\0' || state == 'Z' || state == 'X') {
        ::close(fd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return FromFd(fd);
}

extern "C" HANDLE GetCurrentProcess(void) {
    return INVALID_HANDLE_VALUE;
}

extern "C" BOOL GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                                LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    int fd = -1;
    bool own = false;
    // The pseudo-handle has no descriptor, so one is opened for this call and closed again; a
    // handle passed in stays open and remains the caller's.
    if (hProcess == GetCurrentProcess()) {
        fd = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        own = true;
    } else {
        fd = ToFd(hProcess);
    }
    const ULONGLONG start = fd >= 0 ? ProcessStart(fd) : 0;
    if (own && fd >= 0) {
        ::close(fd);
    }
    // This also catches a handle that is a file rather than a process, since no "stat" can be
    // opened below it.
    if (start == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Only the creation time is looked up; the exit, kernel and user times are reported as 0. Null
    // output pointers are skipped.
    for (LPFILETIME p : {lpExitTime, lpKernelTime, lpUserTime}) {
        if (p != nullptr) {
            *p = FileTimeOf(0);
        }
    }
    if (lpCreationTime != nullptr) {
        *lpCreationTime = FileTimeOf(start);
    }
    return TRUE;
}
