/*
 * Serves reads and writes of a key tree kept in one text file that threads and processes share. An
 * access takes the process-wide mutex, then a flock on a separate lock file, and then has Load
 * bring the one cached tree up to date before the callback sees it. A read reuses the cached tree
 * while the file's identity is unchanged; a write parses again, lets the callback edit the cached
 * tree in place and hands it to Save. When that tree may differ from the disk it is marked
 * invalid, which makes the next Load parse again.
 */
#include "registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/Root.h"
#include "base/UniqueFd.h"
#include "registry/Registry.h"

namespace vt::registry {

namespace {

// What identifies one version of the store file: every write renames a new
// file into place.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    // The change time also catches a rewrite in place that keeps the size and puts the
    // modification time back.
    long long ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The parsed content of the file last read by this process, for readers.
struct Cache {
    std::string path;
    std::optional<FileIdentity> identity;  // nullopt: the file did not exist
    KeyTree tree;
    bool valid = false;
    // The file and identity last reported as corrupt, so it is told once.
    std::string reportedPath;
    std::optional<FileIdentity> reportedIdentity;
};

// Guards the cache and stays held while a callback runs, so a callback must not call Read or Write
// again: the mutex is not recursive.
std::mutex g_mutex;

Cache& TheCache() {
    static Cache* cache = new Cache;
    return *cache;
}

// The lock needs a file of its own because Save renames a new inode over the store. A flock on the
// store would stay with the replaced inode, and the next opener would lock a different one.
// "/r/registry.txt" gives "/r/registry.lock".
std::string LockFileName(const std::string& store) {
    return store.substr(0, store.rfind('/')) + "/registry.lock";
}

class FileLock {
public:
    FileLock(const std::string& path, int operation)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (!fd_) {
            return;
        }
        while (flock(fd_.get(), operation) != 0) {
            if (errno != EINTR) {
                fd_.reset();
                return;
            }
        }
    }
    bool Held() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;  // closing the descriptor releases the lock
};

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                        static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

bool ReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Brings the cache up to the file on disk. force re-reads even when the
// file looks unchanged (writers always do).
LONG Load(Cache& cache, const std::string& path, bool force) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        // A missing file counts as an empty store, not as an error. A set identity here means the
        // cached tree came from a file that is gone since.
        if (cache.path != path || cache.identity || !cache.valid || force) {
            cache.path = path;
            cache.identity.reset();
            cache.tree = KeyTree();
            cache.valid = true;
        }
        return ERROR_SUCCESS;
    }
    struct stat st {};
    // Taken from the open descriptor, so the identity belongs to the same inode as the text read
    // below, even if the path is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    const FileIdentity identity = IdentityOf(st);
    if (!force && cache.valid && cache.path == path && cache.identity == identity) {
        return ERROR_SUCCESS;
    }
    std::string text;
    if (!ReadAll(fd.get(), text)) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    cache.path = path;
    cache.identity = identity;
    if (auto error = cache.tree.Parse(text)) {
        cache.valid = false;
        if (cache.reportedPath != path || cache.reportedIdentity != identity) {
            std::fprintf(stderr,
                         "vtplatform: registry store %s is corrupt at line %d: %s; it is left untouched\n",
                         path.c_str(), error->line, error->message.c_str());
            cache.reportedPath = path;
            cache.reportedIdentity = identity;
        }
        return ERROR_REGISTRY_CORRUPT;
    }
    cache.valid = true;
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // A write may take only part of the text: if 4 of 10 bytes go out, the next round starts
        // at offset 4 with 6 left.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the store file with the tree's text: the file on disk is always
// either the old or the new content.
LONG Save(Cache& cache, const std::string& path) {
    const std::string temp = path + ".new." + std::to_string(getpid());
    UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an incomplete file.
    if (!WriteAll(fd.get(), cache.tree.Serialise()) || fsync(fd.get()) != 0) {
        unlink(temp.c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    fd.reset();
    if (rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_REGISTRY_IO_FAILED;
    }
    const std::string dir = path.substr(0, path.rfind('/'));
    // Makes the rename itself durable. A failure is not returned, since the new content is already
    // in place.
    if (UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd) {
        fsync(dirFd.get());
    }
    struct stat st {};
    // Remembering the new file's identity lets the next Read in this process use the tree without
    // parsing it.
    if (stat(path.c_str(), &st) == 0) {
        cache.identity = IdentityOf(st);
    } else {
        cache.valid = false;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string StoreFileName() {
    return vt::root::Dir() + "/registry.txt";
}

LONG RegistryStore::Read(const std::function<LONG(KeyTree&)>& fn) {
    const std::string path = StoreFileName();
    std::lock_guard guard(g_mutex);
    FileLock lock(LockFileName(path), LOCK_SH);
    if (!lock.Held()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    Cache& cache = TheCache();
    if (const LONG status = Load(cache, path, false); status != ERROR_SUCCESS) {
        return status;
    }
    return fn(cache.tree);
}

LONG RegistryStore::Write(const std::function<LONG(KeyTree&, bool&)>& fn) {
    const std::string path = StoreFileName();
    std::lock_guard guard(g_mutex);
    FileLock lock(LockFileName(path), LOCK_EX);
    if (!lock.Held()) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    Cache& cache = TheCache();
    if (const LONG status = Load(cache, path, true); status != ERROR_SUCCESS) {
        return status;
    }
    bool changed = false;
    const LONG status = fn(cache.tree, changed);
    if (status != ERROR_SUCCESS || !changed) {
        // The callback has to set changed before it returns an error if it has touched the tree;
        // otherwise the edited tree would stay cached as valid.
        if (changed) {
            cache.valid = false;  // a failed change may have left half of itself
        }
        return status;
    }
    if (const LONG saved = Save(cache, path); saved != ERROR_SUCCESS) {
        cache.valid = false;
        return saved;
    }
    return ERROR_SUCCESS;
}

}  // namespace vt::registry
