/*
 * Tests the module loader by loading a real test module, whose path is compiled in as
 * VT_LOADME_PATH, and checking handles, reference counts, file names, exports and error codes. The
 * module counts its own loads and unloads in environment variables of this process, and the tests
 * read them back. Loader state and PATH belong to the whole process, so a test that loads a module
 * here also frees it, and a test that changes PATH either restores it or does so in a forked
 * child. Where an error code is checked, the last error is usually set to 0 first, so that a stale
 * value cannot pass.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/TestRoot.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

// Used as a host path. DefaultExtension also relies on it ending in a four-character extension.
const std::string kModule = VT_LOADME_PATH;

// An unset variable counts as 0, so the first load in a process shows as a step from 0 to 1. Other
// tests may have raised the counters already, so callers compare with a value read beforehand
// rather than with a fixed number.
int EnvCount(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : 0;
}

// The string is built from the returned length, so a call that returns 0 gives an empty name. A
// null module names the running program.
std::string FileNameOf(HMODULE module) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
    return std::string(buf, n);
}

// Resolves links and dot parts so that two spellings of one file compare equal. The file must
// exist, since fs::canonical throws otherwise; expected names therefore have to be computed before
// a copy is removed.
std::string Canonical(const std::string& path) {
    return fs::canonical(path).string();
}

// Copies the test module to dir/name and removes it again.
class ModuleCopy {
public:
    ModuleCopy(const std::string& dir, const std::string& name) : path_(dir + "/" + name) {
        fs::create_directories(dir);
        // Overwriting lets a copy left behind by an interrupted run be replaced instead of failing
        // the test.
        fs::copy_file(kModule, path_, fs::copy_options::overwrite_existing);
    }
    ~ModuleCopy() {
        // The error_code form keeps a failed removal from throwing out of the destructor. A file
        // the test has already removed is no error here.
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(Loader, LoadRunsInitialisersAndFreeRunsDestructors) {
    vt::test::ScopedRoot root;
    const int initBefore = EnvCount("VT_LOADME_INIT");
    const int finiBefore = EnvCount("VT_LOADME_FINI");
    HMODULE module = LoadLibraryA(kModule.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // One step exactly: the initialiser ran once, and before LoadLibraryA returned.
    EXPECT_EQ(EnvCount("VT_LOADME_INIT"), initBefore + 1);

    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "LoadMeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(FileNameOf(module), Canonical(kModule));

    // The module learns the same handle from inside.
    auto ownHandle = reinterpret_cast<HMODULE (*)()>(GetProcAddress(module, "LoadMeOwnHandle"));
    ASSERT_NE(ownHandle, nullptr);
    EXPECT_EQ(ownHandle(), module);
    // Any address inside the module's code must lead back to the handle that LoadLibraryA gave
    // out.
    EXPECT_EQ(vt::ModuleHandleFromAddress(reinterpret_cast<const void*>(answer)), module);

    EXPECT_TRUE(FreeLibrary(module));
    // This was the only reference, so the destructor must have run by the time FreeLibrary
    // returned.
    EXPECT_EQ(EnvCount("VT_LOADME_FINI"), finiBefore + 1);
}

// Two loads bring the count to 2. The first free leaves 1 and the module can still be found; the
// second leaves 0 and unloads it; the third has nothing to release and must report
// ERROR_INVALID_HANDLE.
TEST(Loader, FreeMoreOftenThanLoadFailsCleanly) {
    vt::test::ScopedRoot root;
    HMODULE first = LoadLibraryA(kModule.c_str());
    ASSERT_NE(first, nullptr);
    // The same file under another spelling is the same module.
    const std::string other =
        fs::path(kModule).parent_path().string() + "/./" + fs::path(kModule).filename().string();
    HMODULE second = LoadLibraryA(other.c_str());
    EXPECT_EQ(second, first);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetModuleHandleA(kModule.c_str()), nullptr) << "one reference is left";
    EXPECT_TRUE(FreeLibrary(first));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleHandleA(kModule.c_str()), nullptr);

    // A stale handle stays refused after the slot is used again.
    HMODULE again = LoadLibraryA(kModule.c_str());
    ASSERT_NE(again, nullptr);
    // The file is the same, but the handle must be new. If the old value came back, a holder of
    // the stale handle could release a reference that belongs to someone else.
    EXPECT_NE(again, first);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetProcAddress(first, "LoadMeAnswer"), nullptr);
    EXPECT_EQ(GetModuleFileNameA(first, nullptr, 0), 0u);

    // The release loop of an update: free until the first failure.
    int freed = 0;
    // The limit of 100 ends the loop even if FreeLibrary were never to fail. With a single load
    // outstanding, exactly one call may succeed.
    while (freed < 100 && FreeLibrary(again)) {
        ++freed;
    }
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Loader, Errors) {
    vt::test::ScopedRoot root;
    const std::string text = root.Path() + "/drive_c/NOTELF.DLL";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the loader opens the file.
    std::ofstream(text) << "this is not a module";
    const std::string dir = root.Path() + "/drive_c/ADIR.DLL";
    // A directory carrying a module's name exists but cannot be loaded, which must be told apart
    // from a missing file.
    fs::create_directory(dir);
    struct Case {
        const char* name;
        DWORD error;
    };
    const Case kCases[] = {
        {"C:\\NOTELF.DLL", ERROR_BAD_EXE_FORMAT},    {"C:\\MISSING.DLL", ERROR_MOD_NOT_FOUND},
        {"C:\\NO\\DIR\\X.DLL", ERROR_MOD_NOT_FOUND}, {"nosuchmodule-anywhere.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\ADIR.DLL", ERROR_ACCESS_DENIED},       {"", ERROR_MOD_NOT_FOUND},
    };
    // A missing file, a missing folder and an empty name all give ERROR_MOD_NOT_FOUND. Only
    // something that was found but cannot be loaded gives a different code.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// A folder of PATH that this user may not search hides nothing: the search
// goes on past it, and a name found nowhere is still "not found" (126), not
// "access denied".
TEST(Loader, UnsearchablePathFolderIsPassedOver) {
    vt::test::ScopedRoot root;
    const std::string closed = root.Path() + "/closed";
    const std::string open = root.Path() + "/open";
    fs::create_directories(closed);
    ModuleCopy copy(open, "copied.dll");
    // Done before the fork, so that the child meets the folder already closed.
    fs::permissions(closed, fs::perms::none);
    // The child takes the changed PATH and the new user namespace with it when it ends, so later
    // tests see neither. It reports by exit status: 0 for success, 1 for a wrong result on the
    // missing name, 2 for a module not found, and 10 if the setup is impossible here. It leaves
    // through _exit so that exit handlers inherited from the test program do not run twice.
    const pid_t pid = fork();
    if (pid == 0) {
        // Root may search any folder; in a user namespace of its own, with
        // no user mapped, it may not.
        if (geteuid() == 0 && unshare(CLONE_NEWUSER) != 0)
            _exit(10);
        struct stat st {};
        // Confirms that the folder really refuses the search. Without EACCES here the loader
        // checks below would prove nothing.
        if (stat((closed + "/x.dll").c_str(), &st) == 0 || errno != EACCES)
            _exit(10);
        // The closed folder comes first, so the search has to pass it to reach copied.dll.
        setenv("PATH", (closed + ":" + open).c_str(), 1);
        SetLastError(0);
        if (LoadLibraryA("nosuchmodule-anywhere.dll") != nullptr || GetLastError() != ERROR_MOD_NOT_FOUND)
            _exit(1);
        if (LoadLibraryA("copied.dll") == nullptr)
            _exit(2);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // Restored before any check that can leave the test, so that the folder can be searched and
    // deleted again on every path.
    fs::permissions(closed, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "no folder can be made unsearchable for this process";
    EXPECT_NE(WEXITSTATUS(status), 1) << "a missing name was reported as access denied";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the module behind the closed folder was not found";
}

// A plain dlsym on a handle also searches the libraries that the module depends on. Win32 callers
// expect only the module's own exports, so a name found in a dependency must count as missing.
TEST(Loader, GetProcAddressFindsOnlyTheModulesOwnExports) {
    vt::test::ScopedRoot root;
    HMODULE module = LoadLibraryA(kModule.c_str());
    ASSERT_NE(module, nullptr);
    struct Case {
        LPCSTR name;
        bool found;
    };
    const Case kCases[] = {
        {"LoadMeAnswer", true},
        {"NoSuchExport", false},
        {"SysAllocString", false},  // a function of a dependency, not of the module
        {MAKEINTRESOURCEA(1), false},
    };
    for (const Case& c : kCases) {
        // An ordinal is a small integer held in a pointer. Printing it as a string would read from
        // address 1, so the trace uses a fixed word instead.
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? "ordinal" : c.name);
        SetLastError(0);
        const FARPROC proc = GetProcAddress(module, c.name);
        EXPECT_EQ(proc != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        }
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, DefaultExtension) {
    vt::test::ScopedRoot root;
    // For example, "/m/X.dll" becomes "/m/X", and the loader has to add the extension again to
    // find the file.
    const std::string stem = kModule.substr(0, kModule.size() - 4);  // without ".dll"
    HMODULE module = LoadLibraryA(stem.c_str());
    ASSERT_NE(module, nullptr) << "a name without extension gets .dll";
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA((stem + ".").c_str()), nullptr) << "a trailing dot means no extension";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Puts one file name in four places and removes the winner after each load, so that every round
// shows which place is searched next.
TEST(Loader, SearchOrder) {
    vt::test::ScopedRoot root;
    const std::string pathDir = root.Path() + "/onpath";
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", ("/nonexistent-dir:" + pathDir + ":" + savedPath).c_str(), 1);

    // The process id keeps test programs running side by side from sharing a copy in the program's
    // directory.
    const std::string name = "vtorder" + std::to_string(getpid()) + ".dll";
    ModuleCopy inPath(pathDir, name);
    ModuleCopy inWindows(root.WindowsDir(), name);
    ModuleCopy inSystem(root.SystemDir(), name);
    const std::string programDir = fs::canonical("/proc/self/exe").parent_path().string();

    struct Step {
        const char* where;
        std::string expected;
    };
    // The expected names are resolved now, while all three copies still exist.
    std::vector<Step> steps = {
        {"system directory before Windows directory and PATH", Canonical(inSystem.Path())},
        {"Windows directory before PATH", Canonical(inWindows.Path())},
        {"PATH last", Canonical(inPath.Path())},
    };
    {
        // The program's directory comes first of all.
        ModuleCopy inProgram(programDir, name);
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(FileNameOf(module), Canonical(inProgram.Path()));
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Same order as steps: round 0 must load the system copy and then deletes it, round 1 the
    // Windows copy, round 2 the PATH copy. After that no copy is left and the load below must
    // fail.
    const std::string* copies[] = {&inSystem.Path(), &inWindows.Path(), &inPath.Path()};
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].where);
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(FileNameOf(module), steps[i].expected);
        // While loaded, the bare name finds it without searching again.
        EXPECT_EQ(GetModuleHandleA(name.c_str()), module);
        // Must come before the next round: a module still loaded would be found by its bare name,
        // and no search would take place.
        EXPECT_TRUE(FreeLibrary(module));
        fs::remove(*copies[i]);
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(Loader, ProgramAndPinnedObjects) {
    // A library the program links is found by name before anything else
    // asked about it.
    const HMODULE byName = GetModuleHandleA("libvtplatform.so");
    ASSERT_NE(byName, nullptr);
    // The program's file has no extension: a trailing dot says so.
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(GetModuleHandleA((self + ".").c_str()), GetModuleHandleA(nullptr));
    EXPECT_EQ(GetModuleHandleA(self.c_str()), nullptr) << "without the dot, .dll is appended";

    const HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    // EnvCount is compiled into this program, so its address must belong to the program's own
    // handle.
    EXPECT_EQ(vt::ModuleHandleFromAddress(reinterpret_cast<const void*>(&EnvCount)), program);
    EXPECT_EQ(FileNameOf(nullptr), fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(FileNameOf(program), FileNameOf(nullptr));
    EXPECT_NE(vt::ModuleBase(program), nullptr);

    // libvtplatform.so, mapped by the ELF loader, gets a pinned record that
    // no FreeLibrary unloads.
    const HMODULE platform = vt::ModuleHandleFromAddress(reinterpret_cast<const void*>(&SysAllocString));
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(platform, program);
    EXPECT_EQ(fs::path(FileNameOf(platform)).filename(), "libvtplatform.so");
    EXPECT_EQ(byName, platform);
    EXPECT_FALSE(FreeLibrary(platform));
    // The address looked up by name must be the very function this program is linked to, not a
    // second copy of it.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "SysAllocString")),
              reinterpret_cast<void*>(&SysAllocString));
    EXPECT_EQ(vt::ModuleHandleFromAddress(reinterpret_cast<const void*>(&SysFreeString)), platform);

    // A truncated file name is terminated and reported.
    char small[5];
    SetLastError(0);
    // Five bytes hold four characters and the terminator. On truncation the result is the buffer
    // size, 5, and not the number of characters written.
    EXPECT_EQ(GetModuleFileNameA(platform, small, sizeof small), 5u);
    EXPECT_EQ(small[4], '\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The anchor reference keeps the count at 1 or more, so no free in a thread unloads the module and
// each load must return the anchor's handle. The threads make 8 x 200 = 1600 load and free pairs.
TEST(Loader, ConcurrentLoadsAndFreesKeepTheCount) {
    vt::test::ScopedRoot root;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    HMODULE anchor = LoadLibraryA(kModule.c_str());
    ASSERT_NE(anchor, nullptr);
    std::vector<std::thread> threads;
    // The threads only count failures; the check is made once, after they have been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                HMODULE m = LoadLibraryA(kModule.c_str());
                if (m != anchor || !FreeLibrary(m)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // If the pairs balanced, one reference is left: this call releases it and the next one must
    // fail. A lost release would let the second call succeed, and an extra one would fail the
    // first.
    EXPECT_TRUE(FreeLibrary(anchor));
    EXPECT_FALSE(FreeLibrary(anchor));
}

}  // namespace
