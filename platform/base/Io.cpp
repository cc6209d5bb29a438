// The runtime library's file helpers of io.h, with the read-only attribute
// semantics of their originals: a file without write permission refuses to
// be written or removed even for a privileged user, until _chmod makes it
// writable again.
#include "io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/Path.h"

#undef remove

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

bool IsReadOnlyFile(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && (st.st_mode & kAnyWrite) == 0;
}

}  // namespace

extern "C" int _access(const char* path, int mode) {
    if (path == nullptr || (mode & ~6) != 0) {
        errno = EINVAL;
        return -1;
    }
    const std::string host = vt::path::ToHost(path);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        return -1;
    }
    if ((mode & 2) != 0 && IsReadOnlyFile(st)) {
        errno = EACCES;
        return -1;
    }
    const int want = ((mode & 2) != 0 ? W_OK : 0) | ((mode & 4) != 0 ? R_OK : 0);
    return want == 0 ? 0 : access(host.c_str(), want);
}

extern "C" int _chmod(const char* path, int pmode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string host = vt::path::ToHost(path);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        return -1;
    }
    mode_t mode = st.st_mode & 07777;
    if ((pmode & _S_IWRITE) != 0) {
        mode |= S_IWUSR;
    } else {
        mode &= ~kAnyWrite;
    }
    return chmod(host.c_str(), mode);
}

extern "C" int VtRemove(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string host = vt::path::ToHost(path);
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    if (IsReadOnlyFile(st) && !S_ISLNK(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    return unlink(host.c_str());
}
