#include "base/Loader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/HostObject.h"
#include "base/LastError.h"
#include "base/Path.h"
#include "base/Root.h"
#include "base/WinError.h"

namespace {

// One loaded (or pinned) module. A pinned record stands for an object the
// ELF loader mapped itself; it is never unloaded and its slot never reused.
struct Module {
    std::string path;  // canonical host path: the key
    std::string fileName;
    void* handle = nullptr;
    const void* base = nullptr;
    int refs = 0;
    bool pinned = false;
};

struct Slot {
    uint32_t generation = 1;
    std::optional<Module> module;
};

// The loader's table. Lookups are linear: a process holds a handful of
// modules. The mutex is never held across dlopen or dlclose, because a
// module's initialisers and destructors may call the loader again.
class ModuleTable {
public:
    static ModuleTable& Instance() {
        // Never destroyed: modules unloaded at exit may still call in.
        static ModuleTable* table = new ModuleTable;
        return *table;
    }

    std::mutex mutex;

    HMODULE HandleOf(size_t index) const {
        const uint64_t value = (static_cast<uint64_t>(slots_[index].generation) << 32) | (index + 1);
        return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(value));
    }

    // The record behind a handle, or nullptr when it is stale or unknown.
    Module* Find(HMODULE module, size_t* indexOut = nullptr) {
        const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(module));
        const uint64_t low = value & 0xFFFFFFFFu;
        if (low == 0 || low > slots_.size()) {
            return nullptr;
        }
        const size_t index = low - 1;
        Slot& slot = slots_[index];
        if (!slot.module || slot.generation != (value >> 32)) {
            return nullptr;
        }
        if (indexOut != nullptr) {
            *indexOut = index;
        }
        return &*slot.module;
    }

    std::optional<size_t> FindByPath(const std::string& path) const {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].module && slots_[i].module->path == path) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<size_t> FindByBase(const void* base) const {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].module && slots_[i].module->base == base) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<size_t> FindByFileName(const std::string& name) const {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].module && strcasecmp(slots_[i].module->fileName.c_str(), name.c_str()) == 0) {
                return i;
            }
        }
        return std::nullopt;
    }

    size_t Add(Module module) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].module) {
                slots_[i].module = std::move(module);
                return i;
            }
        }
        slots_.push_back(Slot{});
        slots_.back().module = std::move(module);
        return slots_.size() - 1;
    }

    // Empties a slot; its next occupant gets a new generation, so the old
    // handle stays refused.
    void Remove(size_t index) {
        slots_[index].module.reset();
        ++slots_[index].generation;
    }

private:
    std::vector<Slot> slots_;
};

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name without an extension gets ".dll"; a trailing '.' means the name
// has no extension and is dropped.
std::string WithDefaultExtension(std::string name) {
    const std::string file = FileNameOf(name);
    if (!file.empty() && file.back() == '.') {
        name.pop_back();
    } else if (file.find('.') == std::string::npos) {
        name += ".dll";
    }
    return name;
}

bool IsPathName(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

// A folder of the search path that this user may not search hides nothing:
// the search goes on past it rather than ending in "access denied".
bool IsFile(const std::string& path) {
    const vt::host::FileKind kind = vt::host::Inspect(path);
    return kind != vt::host::FileKind::Missing && kind != vt::host::FileKind::Unsearchable;
}

std::string ProgramDir() {
    const std::string program = vt::host::ProgramPath();
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

// The search order for a bare name: the program's directory, the system
// directory, the Windows directory, then each directory of PATH.
std::string Search(const std::string& name) {
    std::vector<std::string> dirs = {ProgramDir(), vt::root::SystemDir(), vt::root::WindowsDir()};
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) {
                dirs.emplace_back(dir);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const std::string& dir : dirs) {
        std::string candidate = dir + "/" + name;
        if (IsFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

DWORD ErrorForKind(vt::host::FileKind kind) {
    switch (kind) {
        case vt::host::FileKind::Missing:
            return ERROR_MOD_NOT_FOUND;
        case vt::host::FileKind::Unsearchable:
        case vt::host::FileKind::Unreadable:
        case vt::host::FileKind::NotRegular:
            return ERROR_ACCESS_DENIED;
        case vt::host::FileKind::NotElf:
        case vt::host::FileKind::ForeignElf:
            return ERROR_BAD_EXE_FORMAT;
        case vt::host::FileKind::Elf:
            return ERROR_SUCCESS;
    }
    return ERROR_MOD_NOT_FOUND;
}

// Adds a reference to a module that is already in the table.
HMODULE Reference(ModuleTable& table, size_t index) {
    auto& slotModule = *table.Find(table.HandleOf(index));
    ++slotModule.refs;
    return table.HandleOf(index);
}

// The record of the object that contains addr, created pinned on first use.
// The table's mutex must not be held.
HMODULE PinnedHandle(const void* base, const std::string& path, bool program) {
    ModuleTable& table = ModuleTable::Instance();
    {
        std::lock_guard lock(table.mutex);
        if (auto index = table.FindByBase(base)) {
            return table.HandleOf(*index);
        }
    }
    void* handle = vt::host::OpenLoaded(program ? std::string() : path);
    std::lock_guard lock(table.mutex);
    if (auto index = table.FindByBase(base)) {
        if (handle != nullptr) {
            vt::host::Close(handle);
        }
        return table.HandleOf(*index);
    }
    Module module;
    module.path = path;
    module.fileName = FileNameOf(path);
    module.handle = handle;
    module.base = base;
    module.pinned = true;
    return table.HandleOf(table.Add(std::move(module)));
}

HMODULE ProgramHandle() {
    void* self = vt::host::OpenLoaded(std::string());
    if (self == nullptr) {
        return nullptr;
    }
    const void* base = vt::host::BaseOf(self);
    vt::host::Close(self);
    return PinnedHandle(base, vt::host::ProgramPath(), true);
}

// The record for a handle argument where NULL means the program. Called
// with the mutex not held; returns a handle that Find accepts or NULL.
HMODULE Resolve(HMODULE module) {
    return module == nullptr ? ProgramHandle() : module;
}

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (*lpLibFileName == 0) {
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    ModuleTable& table = ModuleTable::Instance();
    const std::string name = WithDefaultExtension(lpLibFileName);
    std::string hostPath;
    if (IsPathName(name)) {
        hostPath = vt::path::ToHost(name);
    } else {
        {
            std::lock_guard lock(table.mutex);
            if (auto index = table.FindByFileName(name)) {
                return Reference(table, *index);
            }
        }
        hostPath = Search(name);
        if (hostPath.empty()) {
            return Fail(ERROR_MOD_NOT_FOUND);
        }
    }

    const vt::host::FileKind kind = vt::host::Inspect(hostPath);
    if (kind == vt::host::FileKind::Missing || kind == vt::host::FileKind::Unsearchable ||
        kind == vt::host::FileKind::Unreadable) {
        return Fail(ErrorForKind(kind));
    }
    const std::string canonical = vt::host::Canonical(hostPath);
    if (canonical.empty()) {
        return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND);
    }
    {
        std::lock_guard lock(table.mutex);
        if (auto index = table.FindByPath(canonical)) {
            return Reference(table, *index);
        }
    }
    if (kind != vt::host::FileKind::Elf) {
        return Fail(ErrorForKind(kind));
    }
    // The ELF loader trusts what it maps: a truncated or damaged file would
    // take the process down inside dlopen instead of failing to load.
    if (!vt::host::CheckImage(canonical).empty()) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }

    vt::host::OpenFailure failure = vt::host::OpenFailure::None;
    std::string message;
    void* handle = vt::host::Open(canonical, failure, message);
    if (handle == nullptr) {
        return Fail(failure == vt::host::OpenFailure::MissingSymbol ? ERROR_PROC_NOT_FOUND
                                                                    : ERROR_MOD_NOT_FOUND);
    }
    const void* base = vt::host::BaseOf(handle);

    std::unique_lock lock(table.mutex);
    // Another thread, or the module's own initialiser, may have loaded the
    // same file meanwhile; and an object the ELF loader mapped itself may
    // already have a pinned record. Either way one record counts for both.
    std::optional<size_t> existing = table.FindByPath(canonical);
    if (!existing) {
        existing = table.FindByBase(base);
    }
    if (existing) {
        HMODULE result = Reference(table, *existing);
        lock.unlock();
        vt::host::Close(handle);
        return result;
    }
    Module module;
    module.path = canonical;
    module.fileName = FileNameOf(canonical);
    module.handle = handle;
    module.base = base;
    module.refs = 1;
    return table.HandleOf(table.Add(std::move(module)));
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    ModuleTable& table = ModuleTable::Instance();
    void* unload = nullptr;
    {
        std::lock_guard lock(table.mutex);
        size_t index = 0;
        Module* module = table.Find(hLibModule, &index);
        if (module == nullptr || module->refs <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--module->refs == 0 && !module->pinned) {
            unload = module->handle;
            table.Remove(index);
        }
    }
    if (unload != nullptr) {
        vt::host::Close(unload);
    }
    return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (lpProcName == nullptr || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const HMODULE resolved = Resolve(hModule);
    ModuleTable& table = ModuleTable::Instance();
    void* handle = nullptr;
    const void* base = nullptr;
    {
        std::lock_guard lock(table.mutex);
        const Module* module = table.Find(resolved);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        handle = module->handle;
        base = module->base;
    }
    void* symbol = handle != nullptr ? vt::host::Symbol(handle, lpProcName) : nullptr;
    // dlsym also finds the exports of the module's dependencies; only the
    // module's own count.
    const void* symbolBase = nullptr;
    std::string symbolPath;
    if (symbol == nullptr || !vt::host::Locate(symbol, symbolBase, symbolPath) || symbolBase != base) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (hModule == nullptr) {
        path = vt::host::ProgramPath();
    } else {
        ModuleTable& table = ModuleTable::Instance();
        std::lock_guard lock(table.mutex);
        const Module* module = table.Find(hModule);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = module->path;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

extern "C" HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName == nullptr) {
        return ProgramHandle();
    }
    ModuleTable& table = ModuleTable::Instance();
    const std::string name = WithDefaultExtension(lpModuleName);
    const bool isPath = IsPathName(name);
    const std::string canonical = isPath ? vt::host::Canonical(vt::path::ToHost(name)) : std::string();
    {
        std::lock_guard lock(table.mutex);
        std::optional<size_t> index = isPath
                                          ? (canonical.empty() ? std::nullopt : table.FindByPath(canonical))
                                          : table.FindByFileName(name);
        if (index) {
            return table.HandleOf(*index);
        }
    }
    // An object the ELF loader mapped without this loader's knowledge (the
    // program, a library it links) is loaded too: it gets a pinned record.
    if (!isPath || !canonical.empty()) {
        if (isPath && canonical == vt::host::ProgramPath()) {
            return ProgramHandle();
        }
        if (void* handle = vt::host::OpenLoaded(isPath ? canonical : name); handle != nullptr) {
            const void* base = vt::host::BaseOf(handle);
            vt::host::Close(handle);
            const void* located = nullptr;
            std::string path;
            if (base != nullptr && vt::host::Locate(base, located, path)) {
                return PinnedHandle(located, path, false);
            }
        }
    }
    return Fail(ERROR_MOD_NOT_FOUND);
}

HINSTANCE AfxLoadLibrary(LPCSTR lpszModuleName) {
    return LoadLibraryA(lpszModuleName);
}

BOOL AfxFreeLibrary(HINSTANCE hInstLib) {
    return FreeLibrary(hInstLib);
}

namespace vt {

HMODULE ModuleHandleFromAddress(const void* addr) {
    const void* base = nullptr;
    std::string path;
    if (addr == nullptr || !host::Locate(addr, base, path)) {
        return nullptr;
    }
    return PinnedHandle(base, path, path == host::ProgramPath());
}

const void* ModuleBase(HMODULE module) {
    const HMODULE resolved = Resolve(module);
    ModuleTable& table = ModuleTable::Instance();
    std::lock_guard lock(table.mutex);
    const Module* record = table.Find(resolved);
    return record != nullptr ? record->base : nullptr;
}

}  // namespace vt
