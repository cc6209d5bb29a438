#include "resource/ModuleResources.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "base/LastError.h"
#include "base/Loader.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

namespace vt::rsrc {

namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t mtimeNs;
    auto key() const { return std::tie(device, inode, size, mtimeNs); }
    bool operator<(const FileIdentity& o) const { return key() < o.key(); }
};

class DirectoryCache {
public:
    const ResourceDirectory* get(const std::string& path, DWORD& error) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = Win32ErrorForPath(errno, path);
            return nullptr;
        }
        FileIdentity id{st.st_dev, st.st_ino, st.st_size,
                        int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
        std::lock_guard lock(mutex_);
        auto& slot = entries_[{path, id}];
        if (!slot) {
            // A failed parse is not cached: the file may be fixed later.
            ResourceSection section;
            error = ReadResourceSection(path, section);
            if (error != 0) {
                entries_.erase({path, id});
                return nullptr;
            }
            auto directory = std::make_unique<ResourceDirectory>();
            error = ResourceDirectory::Parse(std::move(section), *directory);
            if (error != 0) {
                entries_.erase({path, id});
                return nullptr;
            }
            slot = std::move(directory);
        }
        return slot.get();
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, FileIdentity>, std::unique_ptr<ResourceDirectory>> entries_;
};

DirectoryCache& cache() {
    static auto* instance =
        new DirectoryCache;  // outlives every static destructor that might look up a resource
    return *instance;
}

// The directory each loaded module's resources were first found in. A
// module's resources are those of the file it was loaded from for as long
// as it stays loaded, so its file is not looked at again (string texts are
// loaded over and over). Module handles are never reused for another
// module, so an entry can only go stale by its module being unloaded; such
// entries are dropped whenever the map has doubled since the last sweep.
class LoadedDirectories {
public:
    const ResourceDirectory* find(HMODULE module) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(module);
        return it != entries_.end() ? it->second : nullptr;
    }

    void add(HMODULE module, const ResourceDirectory* directory) {
        std::lock_guard lock(mutex_);
        entries_[module] = directory;
        if (entries_.size() < sweepAt_)
            return;
        for (auto it = entries_.begin(); it != entries_.end();) {
            char path[8];
            const DWORD lastError = GetLastError();
            const bool loaded = it->first == nullptr || GetModuleFileNameA(it->first, path, sizeof path) != 0;
            SetLastError(lastError);
            it = loaded ? std::next(it) : entries_.erase(it);
        }
        sweepAt_ = std::max<size_t>(kFirstSweep, 2 * entries_.size());
    }

private:
    static constexpr size_t kFirstSweep = 64;
    std::mutex mutex_;
    std::map<HMODULE, const ResourceDirectory*> entries_;
    size_t sweepAt_ = kFirstSweep;
};

LoadedDirectories& loadedDirectories() {
    static auto* instance = new LoadedDirectories;
    return *instance;
}

}  // namespace

const ResourceDirectory* DirectoryOfFile(const std::string& hostPath, DWORD& error) {
    return cache().get(hostPath, error);
}

const ResourceDirectory* DirectoryOfModule(HMODULE module, DWORD& error) {
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        error = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    LoadedDirectories& loaded = loadedDirectories();
    if (const ResourceDirectory* directory = loaded.find(module))
        return directory;
    const ResourceDirectory* directory = DirectoryOfFile(path, error);
    if (directory != nullptr)
        loaded.add(module, directory);
    return directory;
}

HMODULE PlatformModule() {
    static HMODULE self = ModuleHandleFromAddress(reinterpret_cast<const void*>(&PlatformModule));
    return self;
}

}  // namespace vt::rsrc
