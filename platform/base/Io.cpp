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

// Translates a path and reads its status (lstat when links are not to be
// followed); false with errno set when either fails.
enum class Links { Follow, Keep };

bool Inspect(const char* path, Links links, std::string& host, struct stat& st) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    host = vt::path::ToHost(path);
    return (links == Links::Follow ? stat(host.c_str(), &st) : lstat(host.c_str(), &st)) == 0;
}

int Refuse(int err) {
    errno = err;
    return -1;
}

}  // namespace

extern "C" int _access(const char* path, int mode) {
    if ((mode & ~6) != 0) {
        return Refuse(EINVAL);
    }
    std::string host;
    struct stat st {};
    if (!Inspect(path, Links::Follow, host, st)) {
        return -1;
    }
    if ((mode & 2) != 0 && IsReadOnlyFile(st)) {
        return Refuse(EACCES);
    }
    const int want = ((mode & 2) != 0 ? W_OK : 0) | ((mode & 4) != 0 ? R_OK : 0);
    return want == 0 ? 0 : access(host.c_str(), want);
}

extern "C" int _chmod(const char* path, int pmode) {
    std::string host;
    struct stat st {};
    if (!Inspect(path, Links::Follow, host, st)) {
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
    std::string host;
    struct stat st {};
    if (!Inspect(path, Links::Keep, host, st)) {
        return -1;
    }
    if (S_ISDIR(st.st_mode) || (IsReadOnlyFile(st) && !S_ISLNK(st.st_mode))) {
        return Refuse(EACCES);
    }
    return unlink(host.c_str());
}
