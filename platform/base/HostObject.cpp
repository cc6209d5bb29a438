/*
 * Examines shared-object files, loads them through the dynamic loader, and traces addresses and
 * handles back to the object they belong to. Inspect and CheckImage only read the file, so they
 * run none of its code, whereas Open maps it and runs its initialisers. Locate and BaseOf both
 * take an object's base from dladdr, so their results can be compared; Locate relies on this to
 * recognise the main program.
 */
#include "base/HostObject.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/ElfImage.h"
#include "base/UniqueFd.h"

namespace vt::host {

FileKind Inspect(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // EACCES from stat means that a directory on the path may not be searched, not that the
        // file itself is unreadable.
        return errno == EACCES ? FileKind::Unsearchable : FileKind::Missing;
    }
    // Opened without waiting, so a FIFO put in the module's place cannot
    // block; what the name means is then told by the open file itself.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // The open failed, so there is no descriptor to ask and the type from the earlier stat
        // decides: a regular file is unreadable, while a socket, which cannot be opened this way,
        // is not regular.
        return S_ISREG(st.st_mode) ? FileKind::Unreadable : FileKind::NotRegular;
    }
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FileKind::NotRegular;
    }
    unsigned char ident[EI_NIDENT] = {};
    const ssize_t n = pread(fd.get(), ident, sizeof ident, 0);
    // A file shorter than the 16 identification bytes, an empty one included, gives a short read
    // and counts as not ELF.
    if (n != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return FileKind::NotElf;
    }
    // The class byte is checked before the full header is read, because 32-bit and 64-bit headers
    // have different layouts.
    if (ident[EI_CLASS] != ELFCLASS64) {
        return FileKind::ForeignElf;
    }
    Elf64_Ehdr header{};
    if (pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return FileKind::NotElf;
    }
#if defined(__x86_64__)
    constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
    constexpr Elf64_Half kMachine = EM_AARCH64;
#else
    // On other processors the machine is compared with itself, so only the object type decides.
    const Elf64_Half kMachine = header.e_machine;
#endif
    if (header.e_machine != kMachine || header.e_type != ET_DYN) {
        return FileKind::ForeignElf;
    }
    return FileKind::Elf;
}

std::string CheckImage(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "not a readable file";
    }
    return CheckElfImage(fd.get(), static_cast<uint64_t>(st.st_size));
}

void* Open(const std::string& path, OpenFailure& failure, std::string& message) {
    // RTLD_NOW resolves every function reference during loading, so a missing symbol fails here
    // instead of at its first call. RTLD_LOCAL keeps the module's symbols from serving objects
    // loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        failure = OpenFailure::None;
        return handle;
    }
    // dlerror clears the message as it returns it, so it is called once and the text kept. The
    // kind of failure is then told from the loader's wording.
    const char* error = dlerror();
    message = error != nullptr ? error : "";
    failure = message.find("undefined symbol") != std::string::npos ? OpenFailure::MissingSymbol
                                                                    : OpenFailure::Other;
    return nullptr;
}

void* OpenLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only for an object already in the process, null otherwise.
    // Success still adds a reference, to be released with Close; an empty path means the main
    // program.
    return dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void Close(void* handle) {
    dlclose(handle);
}

void* Symbol(void* handle, const char* name) {
    // Discards an older error, so that dlerror after a null result speaks of this lookup alone.
    dlerror();
    return dlsym(handle, name);
}

bool Locate(const void* addr, const void*& base, std::string& path) {
    Dl_info info{};
    if (dladdr(addr, &info) == 0 || info.dli_fbase == nullptr) {
        return false;
    }
    base = info.dli_fbase;
    // The program's entry has no useful name; find it by its base, which
    // never changes.
    static const void* const programBase = [] {
        const void* found = nullptr;
        if (void* self = dlopen(nullptr, RTLD_NOW); self != nullptr) {
            found = BaseOf(self);
            // Gives back the reference taken just above; the program itself stays loaded.
            dlclose(self);
        }
        return found;
    }();
    if (base == programBase || info.dli_fname == nullptr || *info.dli_fname == 0) {
        path = ProgramPath();
    } else {
        path = Canonical(info.dli_fname);
        // The path may no longer resolve, for instance after the file was deleted; the loader's
        // own name is used then.
        if (path.empty()) {
            path = info.dli_fname;
        }
    }
    return true;
}

const void* BaseOf(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return nullptr;
    }
    // The dynamic section lies inside the object, so dladdr on it names the
    // object's start address the same way as for any other address in it.
    Dl_info info{};
    if (map->l_ld == nullptr || dladdr(map->l_ld, &info) == 0) {
        return reinterpret_cast<const void*>(map->l_addr);
    }
    return info.dli_fbase;
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Canonical(const std::string& path) {
    // With a null buffer realpath allocates the result, which must be freed. It fails, giving an
    // empty string, when a part of the path does not exist.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

}  // namespace vt::host
