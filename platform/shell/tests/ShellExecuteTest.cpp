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
#include "shell/Shell.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
public:
    TempDir() {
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
    std::optional<std::string> previous_;
};

void WriteFile(const std::string& path, const std::string& text, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// A program that writes its argument count, each argument in brackets and
// its working directory to `marker`, renaming it into place when complete.
void WriteRecorder(const std::string& path, const std::string& marker) {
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

std::uintptr_t Result(HINSTANCE h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

TEST(ShellExecuteA, StartsProgramsDirectlyWithTheParametersAsGiven) {
    enum class Where { kCurrent, kWorkDir, kRelativeInWorkDir };
    struct Case {
        const char* name;
        const char* parameters;
        Where where;
        std::string expectedArgs;
    };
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
    TempDir dir;
    WriteFile(dir.File("readme.txt"), "text", fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(dir.File("garbage.exe"), "\x01\x02 not a program", fs::perms::owner_all);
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
    const Case kCases[] = {
        {"missing file", nullptr, dir.File("missing.exe"), "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"missing directory", nullptr, dir.File("nodir/missing.exe"), "", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {"empty file name", nullptr, "", "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"document without an opener", nullptr, dir.File("readme.txt"), "", SE_ERR_NOASSOC,
         ERROR_NO_ASSOCIATION},
        {"unknown verb", "print", dir.File("ok.exe"), "", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"missing working directory", nullptr, dir.File("ok.exe"), dir.File("gone"), SE_ERR_PNF,
         ERROR_PATH_NOT_FOUND},
        {"not a program", nullptr, dir.File("garbage.exe"), "", ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        HINSTANCE h = ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr,
                                    c.directory.empty() ? nullptr : c.directory.c_str(), SW_SHOWDEFAULT);
        EXPECT_EQ(Result(h), c.result);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir.File("never")));
    EXPECT_EQ(Result(ShellExecuteA(nullptr, nullptr, nullptr, nullptr, nullptr, SW_SHOWDEFAULT)),
              static_cast<std::uintptr_t>(SE_ERR_FNF));
}

TEST(ShellExecuteA, DocumentsGoToTheDesktopOpener) {
    TempDir dir;
    fs::create_directory(dir.File("bin"));
    const std::string marker = dir.File("opened");
    // A stand-in opener that records what it was asked to open.
    WriteFile(dir.File("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + marker + ".tmp' && /bin/mv '" + marker +
                  ".tmp' '" + marker + "'\n",
              fs::perms::owner_all);
    WriteFile(dir.File("notes.txt"), "text", fs::perms::owner_read | fs::perms::owner_write);
    ScopedPath path(dir.File("bin"));
    HINSTANCE h =
        ShellExecuteA(nullptr, "open", dir.File("notes.txt").c_str(), "ignored", nullptr, SW_SHOWDEFAULT);
    ASSERT_GT(Result(h), 32u);
    auto text = AwaitFile(marker);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "1|" + dir.File("notes.txt"));
}

TEST(ShellExecuteA, WindowsPathsAreTranslated) {
    vt::test::ScopedRoot root;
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
        fs::remove(marker);
        ASSERT_GT(Result(ShellExecuteA(nullptr, nullptr, dir.File("quick.exe").c_str(), nullptr, nullptr,
                                       SW_SHOWDEFAULT)),
                  32u);
        ASSERT_TRUE(AwaitFile(marker));
    }
    auto deadline = Clock::now() + std::chrono::seconds(20);
    int zombies = CountZombieChildren();
    while (zombies > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        zombies = CountZombieChildren();
    }
    EXPECT_EQ(zombies, 0);
}

}  // namespace
