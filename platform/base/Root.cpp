/*
 * Works out the platform root from the environment and sets it up when its marker file is missing.
 * Dir does both on every call, and the Windows, system and temporary directory functions go
 * through it, so each of them may create directories and copy files. Once the marker exists, the
 * check costs a single stat; until then each call repeats the whole setup.
 */
#include "base/Root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "base/HostObject.h"
#include "base/UniqueFd.h"

namespace vt::root {

namespace {

constexpr std::string_view kMarker = "/.vtroot";
constexpr std::string_view kWindows = "/drive_c/WINDOWS";
constexpr std::string_view kSystem = "/drive_c/WINDOWS/SYSTEM32";
constexpr std::string_view kTemp = "/drive_c/WINDOWS/TEMP";

std::string TrimSlashes(std::string path) {
    // The length test keeps a lone "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ConfiguredRoot() {
    // An empty VT_ROOT counts as unset. XDG_DATA_HOME is taken only when it is an absolute path,
    // and /tmp stands in for a missing HOME.
    if (const char* env = std::getenv("VT_ROOT"); env != nullptr && *env != 0) {
        return TrimSlashes(env);
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return TrimSlashes(std::string(data) + "/vantorel/root");
    }
    const char* home = std::getenv("HOME");
    return TrimSlashes(std::string(home != nullptr && *home != 0 ? home : "/tmp") +
                       "/.local/share/vantorel/root");
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Tells a failure to set up a root once per root and message, not on every
// path translation that retries it.
void ReportOnce(const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    // insert reports true only for a message not yet in the set; the lock lets threads share the
    // set.
    if (told.insert(message).second) {
        std::fputs(message.c_str(), stderr);
    }
}

bool MakeDirs(const std::string& path) {
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the empty
    // prefix before a leading slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
                ReportOnce("vtplatform: cannot create " + prefix + ": " + std::strerror(errno) + "\n");
                return false;
            }
        }
    }
    return true;
}

// A name no other writer uses, for files that are renamed into place.
std::string TempSibling(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter keeps calls within one process apart.
    // Staying in the target's directory lets the later rename work within one file system.
    return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// Copies one file, keeping its permission bits; the copy appears whole or
// not at all.
bool CopyFile(const std::string& from, const std::string& to) {
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only regular files are copied; a subdirectory yields false, which SeedSystemDir reports
    // before going on to the next entry.
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const std::string temp = TempSibling(to);
    UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    if (!out) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            unlink(temp.c_str());
            return false;
        }
        if (n == 0) {
            break;
        }
        // write may take fewer bytes than it was given, so the rest is offered again until the
        // buffer is used up.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                unlink(temp.c_str());
                return false;
            }
            done += w;
        }
    }
    // The umask may have removed bits from the mode passed to open, so they are set again on the
    // open file.
    fchmod(out.get(), st.st_mode & 07777);
    out.reset();
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // complete new one.
    if (rename(temp.c_str(), to.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void SeedSystemDir(const std::string& target) {
    const std::string source = SystemSourceDir();
    DIR* dir = opendir(source.c_str());
    // Without a readable source folder nothing is copied, and the setup carries on.
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (!CopyFile(source + "/" + name, target + "/" + name)) {
            ReportOnce("vtplatform: cannot copy " + source + "/" + name + " into " + target + "\n");
        }
    }
    closedir(dir);
}

// Sets up a root that lacks its marker. Several processes may do this at
// once: directories tolerate existing, files are renamed into place, and the
// marker comes last.
void EnsureInitialised(const std::string& root) {
    const std::string marker = root + std::string(kMarker);
    if (Exists(marker)) {
        return;
    }
    // Making the system directory also makes the root, drive_c and WINDOWS above it, so those need
    // no calls of their own.
    if (!MakeDirs(root + std::string(kSystem)) || !MakeDirs(root + std::string(kTemp))) {
        return;  // no marker: the next call tries again
    }
    SeedSystemDir(root + std::string(kSystem));
    const std::string temp = TempSibling(marker);
    UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd) {
        // Only the marker's existence is tested above, not its text, so the result of the write is
        // ignored.
        static constexpr char kText[] = "vantorel platform root\n";
        (void)!write(fd.get(), kText, sizeof kText - 1);
        fd.reset();
        if (rename(temp.c_str(), marker.c_str()) != 0) {
            unlink(temp.c_str());
        }
    }
}

}  // namespace

std::string Dir() {
    std::string root = ConfiguredRoot();
    EnsureInitialised(root);
    return root;
}

std::string WindowsDir() {
    return Dir() + std::string(kWindows);
}

std::string SystemDir() {
    return Dir() + std::string(kSystem);
}

std::string TempDir() {
    return Dir() + std::string(kTemp);
}

std::string SystemSourceDir() {
    const void* base = nullptr;
    std::string library;
    // The function passes its own address to find the library that holds this code. A library at
    // /opt/x/lib.so gives /opt/x/system; a name without a slash gives ./system.
    if (!host::Locate(reinterpret_cast<const void*>(&SystemSourceDir), base, library)) {
        return {};
    }
    const size_t slash = library.rfind('/');
    return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/system";
}

}  // namespace vt::root
