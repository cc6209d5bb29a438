// Directory locks: one lock per directory however it is named, all of a set
// or none, refused to a second handle in the same process and in another
// one, gone with the process that held it, and never passed to a program it
// starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestRoot.h"
#include "vtplatform.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

class DirectoryLock : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = root_.Path() + "/drive_c/APP";
        b_ = root_.Path() + "/other";
        fs::create_directories(a_);
        fs::create_directories(b_);
        std::ofstream(b_ + "/file.txt") << "a file";
        fs::create_symlink(a_, root_.Path() + "/link-to-app");
    }
    // TRUE/FALSE of one attempt; the handle stays in *held when it is given.
    static BOOL Try(const std::vector<std::string>& dirs, HANDLE* held = nullptr, DWORD* error = nullptr,
                    int* busy = nullptr) {
        std::vector<LPCSTR> names;
        for (const std::string& d : dirs)
            names.push_back(d.c_str());
        HANDLE lock = nullptr;
        int index = -2;
        const BOOL ok = VtTryLockDirectories(names.data(), static_cast<int>(names.size()), &lock, &index);
        if (error != nullptr)
            *error = ok ? 0 : GetLastError();
        if (busy != nullptr)
            *busy = index;
        EXPECT_EQ(ok, lock != nullptr);
        if (held != nullptr) {
            *held = lock;
        } else if (lock != nullptr) {
            EXPECT_TRUE(VtUnlockDirectories(lock));
        }
        return ok;
    }

    vt::test::ScopedRoot root_;
    std::string a_;
    std::string b_;
};

TEST_F(DirectoryLock, EveryNameOfADirectoryIsOneLock) {
    const std::string link = root_.Path() + "/link-to-app";
    struct Case {
        const char* what;
        std::vector<std::string> held;
        std::vector<std::string> then;
        int busy;  // index in `then` refused; -1: granted
    };
    const Case kCases[] = {
        {"the same path", {a_}, {a_}, 0},
        {"the drive's spelling", {a_}, {"C:\\APP\\"}, 0},
        {"through a link", {"C:\\APP"}, {link}, 0},
        {"with . and ..", {a_}, {b_, a_ + "/../APP/."}, 1},
        {"another directory", {a_}, {b_}, -1},
        {"a set naming one directory three ways", {a_, "C:/APP", link}, {b_}, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        HANDLE held = nullptr;
        ASSERT_TRUE(Try(c.held, &held));
        DWORD error = 0;
        int busy = -2;
        const BOOL ok = Try(c.then, nullptr, &error, &busy);
        EXPECT_EQ(ok, c.busy < 0);
        if (c.busy >= 0) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOCK_VIOLATION));
            EXPECT_EQ(busy, c.busy);
        }
        EXPECT_TRUE(VtUnlockDirectories(held));
        // Released: the refused set is free now.
        EXPECT_TRUE(Try(c.then));
    }
}

TEST_F(DirectoryLock, ARefusedSetHoldsNothing) {
    HANDLE held = nullptr;
    ASSERT_TRUE(Try({a_}, &held));
    int busy = -2;
    EXPECT_FALSE(Try({b_, a_}, nullptr, nullptr, &busy));
    EXPECT_EQ(busy, 1);
    // b_ was given back when a_ was found busy.
    EXPECT_TRUE(Try({b_}));
    EXPECT_TRUE(VtUnlockDirectories(held));
}

TEST_F(DirectoryLock, Errors) {
    struct Case {
        const char* what;
        std::vector<std::string> dirs;
        DWORD error;
        int busy;
    };
    const Case kCases[] = {
        {"a directory that does not exist", {a_, root_.Path() + "/missing"}, ERROR_FILE_NOT_FOUND, 1},
        {"in a folder that does not exist", {root_.Path() + "/missing/dir"}, ERROR_PATH_NOT_FOUND, 0},
        {"a file", {b_ + "/file.txt"}, ERROR_PATH_NOT_FOUND, 0},
        {"no directories", {}, ERROR_INVALID_PARAMETER, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        int busy = -2;
        EXPECT_FALSE(Try(c.dirs, nullptr, &error, &busy));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(busy, c.busy);
    }
    HANDLE lock = reinterpret_cast<HANDLE>(1);
    LPCSTR none[] = {nullptr};
    EXPECT_FALSE(VtTryLockDirectories(none, 1, &lock, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(VtUnlockDirectories(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A directory that came to be since is locked as any other.
    EXPECT_TRUE(Try({a_}));
}

TEST_F(DirectoryLock, HeldByAnotherProcessUntilItIsKilled) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LPCSTR dirs[] = {a_.c_str()};
        HANDLE lock = nullptr;
        const char ok = VtTryLockDirectories(dirs, 1, &lock, nullptr) ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, '1');
    DWORD error = 0;
    EXPECT_FALSE(Try({a_}, nullptr, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(Try({a_})) << "the lock outlived its process";
}

TEST_F(DirectoryLock, AProgramStartedByTheHolderDoesNotKeepIt) {
    HANDLE held = nullptr;
    ASSERT_TRUE(Try({a_}, &held));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until the child has become the program it shares the descriptor.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink(exe, ec).filename() == "sleep")
            break;
        usleep(10000);
    }
    EXPECT_TRUE(VtUnlockDirectories(held));
    // The program still runs; had it kept the descriptor, the lock would
    // still be held.
    EXPECT_TRUE(Try({a_}));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the program ended before the check";
}

}  // namespace
