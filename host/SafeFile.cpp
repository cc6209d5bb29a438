#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vthost {

namespace {

std::string SystemText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int CreateTemporaryBeside(const std::string& path, std::string* temp, std::string* why) {
    const std::string dir = FolderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    // mkostemp creates the file exclusively under a name no other writer
    // has, with O_EXCL: a link planted at a guessed name is never opened.
    *temp = dir + "/." + name + ".vthost-XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0)
        *why = SystemText("cannot create a file in " + dir, errno);
    return fd;
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* why, mode_t* mode) {
    // Not through a link, and without waiting for a writer of a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? path + " is a symbolic link; name the file itself"
                              : SystemText("cannot open " + path, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        close(fd);
        *why = S_ISDIR(st.st_mode) ? path + " is a directory, not a file"
               : st.st_mode != 0   ? path + " is not a regular file"
                                   : SystemText("cannot read " + path, error);
        return false;
    }
    if (mode != nullptr)
        *mode = st.st_mode & 07777;
    bytes->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = SystemText("cannot read " + path, errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* why) {
    const std::string dir = FolderOf(path);
    std::string temp;
    const int fd = CreateTemporaryBeside(path, &temp, why);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok)
        ok = false, error = errno;
    // Durable before the rename: a crash leaves the old file or the whole
    // new one under the name.
    if (ok && rename(temp.c_str(), path.c_str()) != 0)
        ok = false, error = errno;
    if (!ok) {
        unlink(temp.c_str());
        *why = SystemText("cannot write " + path, error);
        return false;
    }
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

}  // namespace vthost
