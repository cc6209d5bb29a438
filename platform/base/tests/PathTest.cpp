/*
 * Tests how Windows paths become host paths, how a root directory is chosen and filled, and how
 * file calls and errno values behave in Windows terms. The path and errno tests are tables of
 * inputs and results. The tests that need files work under a ScopedRoot or a temporary directory,
 * and the one that changes environment variables puts them back before it checks its results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Path.h"
#include "base/Root.h"
#include "base/Win32Errno.h"
#include "io.h"
#include "support/TestRoot.h"
#include "windows.h"

namespace {

// Drive letters select a drive_x folder under the root, and names keep their case. For
// "C:\A\..\..\..\B" the first ".." removes A, the other two have nothing left to remove, and B
// lands directly in drive_c. A path without a drive gets its slashes turned but is not placed
// under the root.
TEST(Path, Translation) {
    vt::test::ScopedRoot root;
    const std::string r = root.Path();
    struct Case {
        const char* win;
        std::string host;
    };
    const Case kCases[] = {
        {"C:\\APP", r + "/drive_c/APP"},
        {"c:/App/x.txt", r + "/drive_c/App/x.txt"},
        {"C:\\WINDOWS\\SYSTEM32\\wininet.dll", r + "/drive_c/WINDOWS/SYSTEM32/wininet.dll"},
        {"C:\\A\\.\\B\\", r + "/drive_c/A/B/"},
        {"C:\\A\\..\\..\\..\\B", r + "/drive_c/B"},  // never above the drive
        {"C:\\A\\\\B", r + "/drive_c/A/B"},
        {"D:x\\y", r + "/drive_d/x/y"},
        {"C:", r + "/drive_c"},
        {"C:\\", r + "/drive_c"},
        {"/tmp/x\\y", "/tmp/x/y"},
        {"rel\\dir/f.txt", "rel/dir/f.txt"},
        {"Mixed\\CASE.Txt", "Mixed/CASE.Txt"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.win);
        EXPECT_EQ(vt::path::ToHost(c.win), c.host);
    }
}

// Only the last extension decides, in any case: "readme.exe.txt" is no program, and "EXE" has no
// extension at all.
TEST(Path, ExecutableNames) {
    struct Case {
        const char* name;
        bool executable;
    };
    const Case kCases[] = {
        {"SETUP.EXE", true}, {"run.bat", true},         {"x.Cmd", true}, {"C:\\A\\B.com", true},
        {"LIB.DLL", false},  {"readme.exe.txt", false}, {"EXE", false},  {"a.exes", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vt::path::IsExecutableName(c.name), c.executable);
        // Host files need execute bits to be run, so names of programs are created with 0777 and
        // others with 0666.
        EXPECT_EQ(vt::path::CreationMode(c.name), c.executable ? 0777u : 0666u);
    }
}

TEST(Root, EachRootIsSetUpWithItsSystemFiles) {
    const std::string source = vt::root::SystemSourceDir();
    ASSERT_FALSE(source.empty());
    std::string first;
    {
        // The inner block ends the first root's lifetime, so that its removal can be checked
        // below.
        vt::test::ScopedRoot root;
        first = root.Path();
        EXPECT_EQ(vt::root::Dir(), root.Path());
        EXPECT_TRUE(std::filesystem::is_directory(root.SystemDir()));
        EXPECT_TRUE(std::filesystem::is_directory(root.WindowsDir() + "/TEMP"));
        EXPECT_EQ(vt::root::SystemDir(), root.SystemDir());
        int copied = 0;
        // Compares each regular file of the source with its copy by size and permission bits;
        // subdirectories are skipped.
        for (const auto& entry : std::filesystem::directory_iterator(source)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const std::string target = root.SystemDir() + "/" + entry.path().filename().string();
            struct stat from {
            }, to{};
            ASSERT_EQ(stat(entry.path().c_str(), &from), 0);
            ASSERT_EQ(stat(target.c_str(), &to), 0);
            EXPECT_EQ(from.st_size, to.st_size);
            EXPECT_EQ(from.st_mode & 0777, to.st_mode & 0777);
            ++copied;
        }
        if (copied == 0) {
            std::cout << "note: " << source << " holds no files yet; only the directories were checked\n";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(first)) << "the root is removed with its ScopedRoot";
    // Without the system files the directory must still be created, but stay empty.
    vt::test::ScopedRoot second(vt::test::ScopedRoot::SystemFiles::Omit);
    EXPECT_NE(second.Path(), first);
    EXPECT_TRUE(std::filesystem::is_empty(second.SystemDir()));
}

TEST(Root, DefaultLocationFollowsTheDataDirectory) {
    const char* oldRoot = std::getenv("VT_ROOT");
    // The old values are copied because changing the environment may invalidate the pointers from
    // getenv. The pointers themselves then serve only to tell a variable that was unset from one
    // that was empty.
    const std::string savedRoot = oldRoot != nullptr ? oldRoot : "";
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData != nullptr ? oldData : "";
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/vtdata-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // An explicit root has to be out of the way for the data directory to decide the location.
    unsetenv("VT_ROOT");
    setenv("XDG_DATA_HOME", templ, 1);
    const std::string root = vt::root::Dir();
    // Dir() does more than work out a name: the marker file must exist once it has returned.
    const bool marker = std::filesystem::exists(root + "/.vtroot");
    if (oldRoot != nullptr) {
        setenv("VT_ROOT", savedRoot.c_str(), 1);
    }
    if (oldData != nullptr) {
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(root, std::string(templ) + "/vantorel/root");
    EXPECT_TRUE(marker);
    std::filesystem::remove_all(templ);
}

TEST(Io, AccessChmodRemove) {
    vt::test::ScopedRoot root;
    const std::string file = root.Path() + "/drive_c/data.txt";
    std::ofstream(file) << "x";
    const char* win = "C:\\data.txt";

    EXPECT_EQ(_access(win, 0), 0);
    // Mode 0 asks whether the file exists, 2 whether it can be written, and 6 whether it can be
    // both read and written.
    EXPECT_EQ(_access(win, 6), 0);
    errno = 0;
    EXPECT_EQ(_access("C:\\missing.txt", 0), -1);
    EXPECT_EQ(errno, ENOENT);

    // Read-only refuses writing and removal, even for a privileged user.
    ASSERT_EQ(_chmod(win, _S_IREAD), 0);
    errno = 0;
    EXPECT_EQ(_access(win, 2), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    // On a POSIX host, deleting depends on the folder's permissions and not on the file's own. The
    // refusal for a read-only file is Windows behaviour that remove has to add.
    EXPECT_EQ(remove(win), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(std::filesystem::exists(file));

    ASSERT_EQ(_chmod(win, _S_IREAD | _S_IWRITE), 0);
    EXPECT_EQ(_access(win, 2), 0);
    EXPECT_EQ(remove(win), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    errno = 0;
    EXPECT_EQ(remove(win), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_chmod("C:\\missing.txt", _S_IWRITE), -1);

    // The algorithm of the same name still works next to the macro.
    std::vector<int> v = {1, 2, 1, 3};
    v.erase(std::remove(v.begin(), v.end(), 1), v.end());
    EXPECT_EQ(v, (std::vector<int>{2, 3}));
}

TEST(Win32Errno, MapsToDocumentedNumbers) {
    struct Case {
        int err;
        DWORD win32;
    };
    const Case kCases[] = {
        {0, 0},          {ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},          {EBADF, 6},
        {ENOMEM, 8},     {EEXIST, 80}, {EINVAL, 87}, {ENOSPC, 112}, {ENAMETOOLONG, 206}, {ENOTEMPTY, 145},
        {EHOSTDOWN, 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(vt::Win32ErrorFromErrno(c.err), c.win32);
    }
    // ENOENT alone does not say which part of the path is missing. Here /tmp exists, so the file
    // is missing and the result is 2; in the next line the parent folder is missing and the result
    // is 3.
    EXPECT_EQ(vt::Win32ErrorForPath(ENOENT, "/tmp/no-such-file-here"), 2u);
    EXPECT_EQ(vt::Win32ErrorForPath(ENOENT, "/tmp/no-such-dir-here/file"), 3u);
}

}  // namespace
