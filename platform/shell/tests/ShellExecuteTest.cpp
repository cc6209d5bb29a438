/*
 * Tests ShellExecuteA end to end by starting real processes. Small shell scripts act as the
 * programs: each records its arguments and working directory in a marker file, which the test
 * awaits and compares with the expected text. Temporary directories hold the scripts and markers,
 * while a scoped root and a scoped PATH control which associations and programs can be found.
 * Since the call returns without waiting for the child, checks on a child's effects poll with a
 * time limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/LastError.h"
#include "base/WinError.h"
#include "registry/Registry.h"
#include "shell/Shell.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
        // string.
        std::string pattern = (fs::temp_directory_path() / "vt-shell-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets PATH for the lifetime of the object.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("PATH"))
            previous_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (previous_) {
            setenv("PATH", previous_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    // Empty when PATH was not set at all, which the destructor restores with unsetenv; a PATH set
    // to "" is kept as an empty string.
    std::optional<std::string> previous_;
};

void WriteFile(const std::string& path, const std::string& text, fs::perms mode) {
    // The temporary stream closes at the end of this statement. The text is therefore complete
    // before the mode changes, and no write handle remains open that would make the system refuse
    // to execute the script.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// A program that writes its argument count, each argument in brackets and
// its working directory to `marker`, renaming it into place when complete.
void WriteRecorder(const std::string& path, const std::string& marker) {
    // mv is called by its full path because some tests replace PATH with a directory that lacks
    // it. For the arguments "a b" and "c" the marker reads 2, [a b], [c] and then the directory,
    // one per line.
    WriteFile(path,
              "#!/bin/sh\n"
              "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; pwd; } > '" +
                  marker + ".tmp' && /bin/mv '" + marker + ".tmp' '" + marker + "'\n",
              fs::perms::owner_all);
}

// Waits (bounded) for a file to appear and returns its text.
std::optional<std::string> AwaitFile(const std::string& path) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        // Existence is enough to start reading, since the recorder renames a finished file into
        // place; a partly written marker is never seen under this name.
        if (fs::exists(path)) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Children of this process that have ended but were not reaped.
int CountZombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process can vanish between the directory listing and this open, and /proc also has
        // entries that are not processes. Both end in a failed getline and are skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after ')'.
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && state == "Z")
            ++zombies;
    }
    return zombies;
}

// Turns the handle into an integer so that it can be compared with 32 and the SE_ERR numbers.
std::uintptr_t Result(HINSTANCE h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

TEST(ShellExecuteA, StartsProgramsDirectlyWithTheParametersAsGiven) {
    // kCurrent passes no directory, kWorkDir passes one along with the program's full path, and
    // kRelativeInWorkDir passes one along with a bare file name.
    enum class Where { kCurrent, kWorkDir, kRelativeInWorkDir };
    struct Case {
        const char* name;
        const char* parameters;
        Where where;
        std::string expectedArgs;
    };
    // expectedArgs begins with the argument count. The shell characters must come back unchanged
    // inside a single pair of brackets, which shows that nothing split or expanded them on the
    // way.
    const Case kCases[] = {
        {"no parameters", nullptr, Where::kCurrent, "0\n"},
        {"empty parameters", "", Where::kCurrent, "0\n"},
        {"shell characters stay one argument", "a b  \"c\" $HOME;x|y 'q' `id` *", Where::kCurrent,
         "1\n[a b  \"c\" $HOME;x|y 'q' `id` *]\n"},
        {"working directory", "x", Where::kWorkDir, "1\n[x]\n"},
        {"relative name found in the working directory", nullptr, Where::kRelativeInWorkDir, "0\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string workDir = dir.File("work");
        fs::create_directory(workDir);
        const std::string marker = dir.File("marker");
        // The relative case puts the program inside the working directory, where a lookup in the
        // test's own current directory would not find it. In the kWorkDir case it lies one level
        // above, so the recorded directory can't be confused with the program's own.
        const std::string program =
            c.where == Where::kRelativeInWorkDir ? workDir + "/SETUP.EXE" : dir.File("SETUP.EXE");
        WriteRecorder(program, marker);
        const std::string file = c.where == Where::kRelativeInWorkDir ? "SETUP.EXE" : program;
        HINSTANCE h = ShellExecuteA(nullptr, nullptr, file.c_str(), c.parameters,
                                    c.where == Where::kCurrent ? nullptr : workDir.c_str(), SW_SHOWDEFAULT);
        ASSERT_GT(Result(h), 32u);
        auto text = AwaitFile(marker);
        ASSERT_TRUE(text) << "the program did not run";
        const std::string expectedDir = c.where == Where::kCurrent ? fs::current_path().string() : workDir;
        EXPECT_EQ(*text, c.expectedArgs + expectedDir + "\n");
    }
}

TEST(ShellExecuteA, FailuresReturnTheDocumentedNumbers) {
    vt::test::ScopedRoot root;
    TempDir dir;
    // Without an execute bit this file takes the document branch, where the registry decides.
    WriteFile(dir.File("readme.txt"), "text", fs::perms::owner_read | fs::perms::owner_write);
    // The execute bits send this file down the program branch, and the spawn then fails with
    // ENOEXEC because the content has no format the system can run.
    WriteFile(dir.File("garbage.exe"), "\x01\x02 not a program", fs::perms::owner_all);
    // A working program, so the cases that use it can fail only through their verb or their
    // working directory. Its marker would reveal that it had been started anyway.
    WriteRecorder(dir.File("ok.exe"), dir.File("never"));
    ScopedPath noOpener(dir.File("no-such-bin"));
    struct Case {
        const char* name;
        const char* verb;
        std::string file;
        std::string directory;
        std::uintptr_t result;
        DWORD error;
    };
    // The first two cases both fail in stat with ENOENT; what separates their expected results is
    // whether the parent directory exists.
    const Case kCases[] = {
        {"missing file", nullptr, dir.File("missing.exe"), "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"missing directory", nullptr, dir.File("nodir/missing.exe"), "", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {"empty file name", nullptr, "", "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"document without an association", nullptr, dir.File("readme.txt"), "", SE_ERR_NOASSOC,
         ERROR_NO_ASSOCIATION},
        {"unknown verb", "print", dir.File("ok.exe"), "", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"missing working directory", nullptr, dir.File("ok.exe"), dir.File("gone"), SE_ERR_PNF,
         ERROR_PATH_NOT_FOUND},
        {"not a program", nullptr, dir.File("garbage.exe"), "", ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears the error left by the previous case, so the number checked below must come from
        // this call.
        SetLastError(0);
        HINSTANCE h = ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr,
                                    c.directory.empty() ? nullptr : c.directory.c_str(), SW_SHOWDEFAULT);
        EXPECT_EQ(Result(h), c.result);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir.File("never")));
    // A null file name needs its own call, as the std::string in the table can only yield a
    // non-null pointer.
    EXPECT_EQ(Result(ShellExecuteA(nullptr, nullptr, nullptr, nullptr, nullptr, SW_SHOWDEFAULT)),
              static_cast<std::uintptr_t>(SE_ERR_FNF));
}

// The size passed includes the terminating null. ASSERT_EQ leaves only this helper on failure; the
// calling test is marked failed but goes on.
void SetClassesValue(const std::string& key, const std::string& value) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(),
                           static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
}

// A document opens only through the association the root's registry holds
// for its extension, whatever programs this machine has: the desktop's
// opener on PATH is not used unless an association names it.
TEST(ShellExecuteA, Documents_OpenOnlyThroughTheRootsAssociation) {
    vt::test::ScopedRoot root;
    TempDir dir;
    fs::create_directory(dir.File("bin"));
    WriteRecorder(dir.File("bin/viewer"), dir.File("viewer.out"));
    WriteRecorder(dir.File("bin/xdg-open"), dir.File("opener.out"));
    // Declared after the directory, so PATH is restored before the directory it names is removed.
    ScopedPath path(dir.File("bin"));
    // Registered in lower case while the case below opens Notes.TXT, so the lookup has to ignore
    // case.
    SetClassesValue(".txt", "txtfile");
    SetClassesValue("txtfile\\shell\\open\\command", "\"" + dir.File("bin/viewer") + "\" \"%1\"");
    SetClassesValue(".doc", "docfile");
    // A bare program name, resolved through PATH, which here holds only the test's bin directory.
    SetClassesValue("docfile\\shell\\open\\command", "xdg-open %1");
    // No class is named for .lst, so the command is found under the extension's own key. It is
    // split before the placeholders are filled, which keeps "a list.lst" and "-x -y" one argument
    // each; "100%%" becomes "100%", giving four arguments.
    SetClassesValue(".lst\\shell\\open\\command", dir.File("bin/viewer") + " --list %1 %* 100%%");
    SetClassesValue(".bare", "barefile");
    SetClassesValue("barefile\\shell\\open\\command", dir.File("bin/viewer"));
    SetClassesValue(".odd", "oddfile");
    // Only an edit command exists, so neither the class nor the extension's key supplies an open
    // command.
    SetClassesValue("oddfile\\shell\\edit\\command", dir.File("bin/viewer") + " %1");
    SetClassesValue(".bad", "badfile");
    // The quote before the path is never closed, which makes the splitter reject the whole
    // command.
    SetClassesValue("badfile\\shell\\open\\command", "\"" + dir.File("bin/viewer") + " %1");
    SetClassesValue("Directory\\shell\\open\\command", dir.File("bin/viewer") + " --folder \"%1\"");
    // Associates .d with the other recorder. The folder album.d must still reach the viewer,
    // proving that a folder's extension is ignored.
    SetClassesValue(".d", "dfile");
    SetClassesValue("dfile\\shell\\open\\command", dir.File("bin/xdg-open") + " %1");
    SetClassesValue(".gone", "gonefile");
    // A command with a path is not checked for existence beforehand; the missing program shows up
    // as an error from the spawn.
    SetClassesValue("gonefile\\shell\\open\\command", dir.File("bin/missing-viewer") + " %1");
    struct Case {
        const char* name;
        std::string file;
        const char* parameters;
        // 42 marks a case that should succeed; the loop then requires just a result above 32, as
        // the interface promises no exact value.
        std::uintptr_t result;
        std::string marker;  // what the started program writes, "" for none
        std::string expectedArgs;
    };
    const Case kCases[] = {
        {"class with a quoted command", "Notes.TXT", nullptr, 42, "viewer.out",
         "1\n[" + dir.File("Notes.TXT") + "]\n"},
        {"command naming the desktop opener", "report.doc", nullptr, 42, "opener.out",
         "1\n[" + dir.File("report.doc") + "]\n"},
        {"command under the extension's key, with %* and %%", "a list.lst", "-x -y", 42, "viewer.out",
         "4\n[--list]\n[" + dir.File("a list.lst") + "]\n[-x -y]\n[100%]\n"},
        {"command without %1 gets the file at the end", "x.bare", nullptr, 42, "viewer.out",
         "1\n[" + dir.File("x.bare") + "]\n"},
        {"folder through the Directory class", "album.d", nullptr, 42, "viewer.out",
         "2\n[--folder]\n[" + dir.File("album.d") + "]\n"},
        {"no association although an opener is on PATH", "TOOLS.DLL", nullptr, SE_ERR_NOASSOC, "", ""},
        {"no extension", "README", nullptr, SE_ERR_NOASSOC, "", ""},
        {"class without an open command", "x.odd", nullptr, SE_ERR_NOASSOC, "", ""},
        {"command with an open quote", "x.bad", nullptr, SE_ERR_ASSOCINCOMPLETE, "", ""},
        {"command naming a missing program", "x.gone", nullptr, SE_ERR_FNF, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (fs::path(c.file).extension() == ".d") {
            fs::create_directory(dir.File(c.file));
        } else {
            WriteFile(dir.File(c.file), "text", fs::perms::owner_read | fs::perms::owner_write);
        }
        // Several cases share a marker, and AwaitFile returns as soon as one exists, so an old
        // marker would be taken for this case's output.
        fs::remove(dir.File("viewer.out"));
        fs::remove(dir.File("opener.out"));
        const std::uintptr_t result = Result(ShellExecuteA(nullptr, nullptr, dir.File(c.file).c_str(),
                                                           c.parameters, dir.Path().c_str(), SW_SHOWDEFAULT));
        if (c.result == 42) {
            EXPECT_GT(result, 32u);
        } else {
            EXPECT_EQ(result, c.result);
        }
        if (!c.marker.empty()) {
            auto text = AwaitFile(dir.File(c.marker));
            ASSERT_TRUE(text) << "the associated program did not run";
            // The recorder's pwd prints the resolved directory, which differs from the plain path
            // when the temporary directory is reached through a symbolic link.
            EXPECT_EQ(*text, c.expectedArgs + fs::canonical(dir.Path()).string() + "\n");
        }
    }
}

TEST(ShellExecuteA, WindowsPathsAreTranslated) {
    vt::test::ScopedRoot root;
    // The root's drive_c directory stands for drive C:, so both the program and the working
    // directory passed below must translate to this folder.
    const std::string app = root.Path() + "/drive_c/APP";
    fs::create_directories(app);
    const std::string marker = app + "/marker";
    WriteRecorder(app + "/RUN.EXE", marker);
    HINSTANCE h = ShellExecuteA(nullptr, nullptr, "C:\\APP\\RUN.EXE", nullptr, "C:\\APP", SW_SHOWDEFAULT);
    ASSERT_GT(Result(h), 32u);
    auto text = AwaitFile(marker);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "0\n" + fs::canonical(app).string() + "\n");
}

TEST(ShellExecuteA, StartedProgramsLeaveNoZombies) {
    TempDir dir;
    const std::string marker = dir.File("done");
    WriteRecorder(dir.File("quick.exe"), marker);
    for (int i = 0; i < 3; ++i) {
        // Removing the marker makes each wait depend on the run just started.
        fs::remove(marker);
        ASSERT_GT(Result(ShellExecuteA(nullptr, nullptr, dir.File("quick.exe").c_str(), nullptr, nullptr,
                                       SW_SHOWDEFAULT)),
                  32u);
        ASSERT_TRUE(AwaitFile(marker));
    }
    // The marker appears before the script has exited, and reaping happens on another thread, so a
    // child may briefly count as a zombie. Polling allows for that delay and fails only if one
    // remains after 20 seconds.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    int zombies = CountZombieChildren();
    while (zombies > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        zombies = CountZombieChildren();
    }
    EXPECT_EQ(zombies, 0);
}

}  // namespace
