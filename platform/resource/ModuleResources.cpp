#include "resource/ModuleResources.h"

#include <sys/stat.h>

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
    return DirectoryOfFile(path, error);
}

HMODULE PlatformModule() {
    static HMODULE self = ModuleHandleFromAddress(reinterpret_cast<const void*>(&PlatformModule));
    return self;
}

}  // namespace vt::rsrc
