/*
 * Starts host programs detached from the caller and searches PATH for executables. SpawnDetached
 * has a SpawnSetup fill in the spawn file actions and attributes, passes them to posix_spawn, then
 * hands the child's pid to ReapLater. FindOnPath stands apart: it only returns a path, which a
 * caller can use as argv[0].
 */
#include "shell/ProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vt::shell {
namespace {

// RAII for the two posix_spawn attribute objects.
class SpawnSetup {
public:
    // Each init result is kept in its own flag, so the destructor destroys just the objects that
    // were initialised and Prepare can refuse to work with a half-built pair.
    SpawnSetup() {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsOk_)
            posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or an errno value.
    int Prepare(const std::string& workDir) {
        if (!actionsOk_ || !attrOk_)
            return ENOMEM;
        if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
            return e;
        if (!workDir.empty()) {
            if (int e = posix_spawn_file_actions_addchdir_np(&actions_, workDir.c_str()))
                return e;
        }
        // A blocked mask and ignored signals would otherwise survive exec into the child. The two
        // sets take effect only through the matching flags passed to setflags below.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        return posix_spawnattr_setflags(&attr_,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

void ReapLater(pid_t pid) {
    // The pid is captured by value because the detached thread outlives this call; it blocks in
    // waitpid, retrying when a signal interrupts it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv, const std::string& workDir) {
    if (argv.empty())
        return EINVAL;
    SpawnSetup setup;
    if (int e = setup.Prepare(workDir))
        return e;
    // The pointers borrow the strings in argv, which stay alive across posix_spawn. The extra slot
    // holds the terminating null pointer.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int e = posix_spawn(&pid, argv[0].c_str(), setup.actions(), setup.attr(), args.data(), environ);
    if (e != 0)
        return e;
    // The child is already running here, so a failure to create the thread doesn't change the
    // result of 0.
    try {
        ReapLater(pid);
    } catch (...) {
        // No thread for the reaper: wait here rather than leave a zombie.
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}

std::string FindOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty entries are skipped, not read as the current directory: "/a::/b" tries /a and then
        // /b.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + std::string(name);
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace vt::shell
