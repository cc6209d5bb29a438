// Update runs of the starter control through `vthost update --events`,
// against nginx (files under upper-case names, since the boot file is
// upper-cased) and the fault server, each on port 80 of its own loopback
// address. Every case gets a fresh platform root and its own folder on the
// server; vthost runs as a child process with a bounded wait.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "StarterTestFiles.h"
#include "support/FaultServer.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;
using vt::test::FaultScenario;
using vt::test::FaultServer;
using vt::test::Nginx;
using vt::test::ScopedRoot;

namespace {

// Addresses of this test process's own loopback network, so programs run
// side by side (ctest -j, a sanitizer build) never reach each other's servers.
const std::string kNginxAddress = vt::test::LoopbackAddress(81, 1);
const std::string kFaultAddress = vt::test::LoopbackAddress(82, 1);
// Nothing listens here: connections are refused.
const std::string kDeadAddress = vt::test::LoopbackAddress(83, 1);

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";
const std::string kRegRecorder = std::string(VT_TEST_BIN_DIR) + "/REGREC.DLL";
const std::string kMarker = std::string(VT_TEST_BIN_DIR) + "/launchmarker";
const std::string kPlacebo = std::string(VT_BIN_DIR) + "/tv09inet.dll";

using starter_test::ReadAll;
using starter_test::WriteAll;

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Waits for a condition, checking every few milliseconds, at most timeoutMs.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One nginx for the program, serving a temporary site folder.
class NginxEnv {
public:
    static NginxEnv& Get() {
        static NginxEnv env;
        return env;
    }
    const fs::path& site() const { return dir_; }
    std::string url(const std::string& path) const { return "http://" + kNginxAddress + path; }
    std::string skip;

private:
    NginxEnv() {
        dir_ = fs::temp_directory_path() / ("starter-www-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        Nginx::Options options;
        options.root = dir_;
        options.address = kNginxAddress;
        options.port80 = true;
        nginx_ = std::make_unique<Nginx>(options);
        if (!nginx_->running())
            skip = nginx_->skipReason();
    }
    ~NginxEnv() {
        nginx_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::unique_ptr<Nginx> nginx_;
};

struct RunResult {
    int status = -1;
    std::vector<nlohmann::json> events;
    std::string err;

    // The Done event, or null when there was none.
    nlohmann::json Done() const {
        for (const auto& e : events)
            if (e.value("event", "") == "Done")
                return e;
        return nullptr;
    }
    int DoneCount() const {
        int n = 0;
        for (const auto& e : events)
            n += e.value("event", "") == "Done";
        return n;
    }
};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        NginxEnv& env = NginxEnv::Get();
        if (!env.skip.empty())
            GTEST_SKIP() << env.skip;
        root_ = std::make_unique<ScopedRoot>(systemFiles_);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::string("/") + info->name();
        for (char& ch : folder_)
            ch = static_cast<char>(ch == '/' ? ch : std::toupper(static_cast<unsigned char>(ch)));
        fs::remove_all(Site());
        fs::create_directories(Site());
        writable_ = root_->Path() + "/app";
        fs::create_directories(writable_);
        log_ = root_->Path() + "/register.log";
        setenv("VT_TEST_REGISTER_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VT_TEST_REGISTER_LOG");
        root_.reset();
    }

    fs::path Site() const { return NginxEnv::Get().site() / folder_.substr(1); }
    std::string Url(const std::string& name) const { return NginxEnv::Get().url(folder_ + "/" + name); }
    // Places a file on the server under this case's folder.
    void Serve(const std::string& name, const std::string& bytes) { WriteAll(Site() / name, bytes); }
    void ServeCopy(const std::string& name, const std::string& from) {
        fs::copy_file(from, Site() / name, fs::copy_options::overwrite_existing);
    }
    static std::string Size(const std::string& path) { return std::to_string(fs::file_size(path)); }

    // Starts vthost update; stdout and stderr go to files of the root.
    pid_t Start(const std::vector<std::string>& args) {
        std::string out = root_->Path() + "/vthost.out";
        std::string err = root_->Path() + "/vthost.err";
        pid_t pid = fork();
        if (pid == 0) {
            int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fo, 1);
            dup2(fe, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kVthost.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kVthost.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    RunResult Collect(pid_t pid, int timeoutMs = 60000) {
        RunResult result;
        int wstatus = 0;
        bool ended = WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, timeoutMs);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vthost update did not end within " << timeoutMs << " ms";
        }
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        std::ifstream in(root_->Path() + "/vthost.out");
        for (std::string line; std::getline(in, line);)
            result.events.push_back(nlohmann::json::parse(line, nullptr, false));
        result.err = ReadAll(root_->Path() + "/vthost.err");
        return result;
    }

    RunResult Run(const std::string& bootUrl, const std::string& dir = "") {
        return Collect(Start({"update", "--events", dir.empty() ? writable_ : dir, bootUrl}));
    }

    // Serves BOOT.INF with the text and runs an update with it.
    RunResult RunBoot(const std::string& boot, const std::string& dir = "") {
        Serve("BOOT.INF", boot);
        return Run(Url("BOOT.INF"), dir);
    }

    bool Registered() const {
        return fs::exists(log_) && ReadAll(log_).find("registered") != std::string::npos;
    }

    ScopedRoot::SystemFiles systemFiles_ = ScopedRoot::SystemFiles::Omit;
    std::unique_ptr<ScopedRoot> root_;
    std::string folder_;
    std::string writable_;
    std::string log_;
};

#define EXPECT_DONE(result, number)                                           \
    do {                                                                      \
        auto done_ = (result).Done();                                         \
        ASSERT_FALSE(done_.is_null()) << "no Done; stderr: " << (result).err; \
        EXPECT_EQ(done_.value("error", -1), (number)) << done_.dump();        \
        EXPECT_EQ((result).DoneCount(), 1);                                   \
        EXPECT_EQ((result).status, (number) == 0 ? 0 : 1) << (result).err;    \
    } while (0)

TEST_F(UpdateRun, TwoFiles_LastOneLaunchedAndModuleRegistered) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    ServeCopy("MARKER.EXE", kMarker);
    RunResult r = RunBoot(
        "[Add.Code]\nregrec.dll=tools\nmarker.exe=viewer\n"
        "[tools]\nfile=" +
        Url("REGREC.DLL") + "\nsize=" + Size(kRegRecorder) +
        "\nfileversion=2,1,0,0\nregisterserver=1\n"
        "[viewer]\nfile=" +
        Url("MARKER.EXE") + "\nfileversion=3, 0, 0, 1\nrun=1\n");
    EXPECT_DONE(r, 0);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].value("event", ""), "UpdateFiles");
    EXPECT_EQ(r.events[0].value("result", false), true);
    EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));
    EXPECT_EQ(ReadAll(writable_ + "/MARKER.EXE"), ReadAll(kMarker));
    EXPECT_TRUE(Registered());
    // The launched program leaves its marker beside itself.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(writable_ + "/LAUNCHED.TXT"); }, 10000));
}

TEST_F(UpdateRun, RunOnAnEntryNotTakenUpLast_LaunchesNothing) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    ServeCopy("MARKER.EXE", kMarker);
    // The table yields REGREC.DLL before MARKER.EXE (the first case sees
    // MARKER.EXE launched as the last one), so the RUN of REGREC.DLL is
    // cleared when MARKER.EXE is taken up. Were it launched, the run would
    // end with 315.
    RunResult r = RunBoot(
        "[ADD.CODE]\nREGREC.DLL=TOOLS\nMARKER.EXE=VIEWER\n"
        "[TOOLS]\nFILE=" +
        Url("REGREC.DLL") +
        "\nRUN=1\n"
        "[VIEWER]\nFILE=" +
        Url("MARKER.EXE") + "\n");
    EXPECT_DONE(r, 0);
    EXPECT_TRUE(fs::exists(writable_ + "/MARKER.EXE"));
    EXPECT_FALSE(fs::exists(writable_ + "/LAUNCHED.TXT"));
}

TEST_F(UpdateRun, EveryFileCurrent_NoDownloadRegisteredAgainLaunched) {
    // The files are in place and nothing is on the server: any download
    // would fail with 314.
    fs::copy_file(kRegRecorder, writable_ + "/REGREC.DLL");
    fs::copy_file(kMarker, writable_ + "/MARKER.EXE");
    RunResult r = RunBoot(
        "[ADD.CODE]\nREGREC.DLL=TOOLS\nMARKER.EXE=VIEWER\n"
        "[TOOLS]\nFILE=" +
        Url("REGREC.DLL") + "\nSIZE=" + Size(kRegRecorder) +
        "\nFILEVERSION=2,1,0,0\nREGISTERSERVER=1\n"
        "[VIEWER]\nFILE=" +
        Url("MARKER.EXE") + "\nSIZE=" + Size(kMarker) + "\nFILEVERSION=3,0,0,1\nRUN=1\n");
    EXPECT_DONE(r, 0);
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(WaitFor([&] { return fs::exists(writable_ + "/LAUNCHED.TXT"); }, 10000));
}

TEST_F(UpdateRun, WritableDirectory_AnyEndingGetsOneBackslash) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    Serve("BOOT.INF", "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\n");
    for (const std::string& dir : {writable_, writable_ + "/", writable_ + "\\"}) {
        SCOPED_TRACE(dir);
        fs::remove(writable_ + "/REGREC.DLL");
        RunResult r = Run(Url("BOOT.INF"), dir);
        EXPECT_DONE(r, 0);
        EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));
    }
}

TEST_F(UpdateRun, EmptyAddCode_DoneWithoutDownloads) {
    RunResult r = RunBoot("; nothing to install\n[ADD.CODE]\n");
    EXPECT_DONE(r, 0);
    EXPECT_EQ(r.Done().value("errorText", "x"), "");
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(UpdateRun, DestDir_WindowsAndSystemDirectories) {
    ServeCopy("TV09INET.DLL", kPlacebo);
    ServeCopy("REGREC.DLL", kRegRecorder);
    RunResult r = RunBoot(
        "[ADD.CODE]\nTV09INET.DLL=P\nREGREC.DLL=R\n"
        "[P]\nFILE=" +
        Url("TV09INET.DLL") +
        "\nDESTDIR=10\n"
        "[R]\nFILE=" +
        Url("REGREC.DLL") + "\nDESTDIR=11\nREGISTERSERVER=1\n");
    EXPECT_DONE(r, 0);
    EXPECT_EQ(ReadAll(root_->WindowsDir() + "/TV09INET.DLL"), ReadAll(kPlacebo));
    EXPECT_EQ(ReadAll(root_->SystemDir() + "/REGREC.DLL"), ReadAll(kRegRecorder));
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(UpdateRun, DestDir11_FallsBackToWindowsDirectory) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    // The system directory cannot take a file: a plain file stands in its
    // place (root may write into any directory).
    std::string system = root_->SystemDir();
    fs::remove_all(system);
    WriteAll(system, "not a directory");
    RunResult r = RunBoot("[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\nDESTDIR=11\n");
    fs::remove(system);
    fs::create_directories(system);
    EXPECT_DONE(r, 0);
    EXPECT_EQ(ReadAll(root_->WindowsDir() + "/REGREC.DLL"), ReadAll(kRegRecorder));
}

TEST_F(UpdateRun, Errors_FromFixtures) {
    // 315 needs a document nothing can open: with a desktop opener
    // (xdg-open) on PATH the shell hands any file over. vthost gets a PATH
    // with no programs on it for this test.
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    const fs::path noPrograms = fs::path(root_->Path()) / "no-programs";
    fs::create_directories(noPrograms);
    setenv("PATH", noPrograms.c_str(), 1);
    struct RestorePath {
        std::string value;
        ~RestorePath() { setenv("PATH", value.c_str(), 1); }
    } restorePath{savedPath};
    ServeCopy("REGREC.DLL", kRegRecorder);
    ServeCopy("MARKER.EXE", kMarker);
    Serve("EMPTY.BIN", "");
    Serve("EMPTY.INF", "");
    const std::string regrec = ReadAll(kRegRecorder);
    struct Case {
        int number;
        const char* text;  // the start of the error text
        std::string boot;
        std::string dir;  // writable directory; empty: the case's own
    };
    const Case kCases[] = {
        {305, "Invalid boot file format", "[NOT.ADD.CODE]\nA=B\n", ""},
        {305, "Invalid boot file format", "[ ADD.CODE ]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", ""},
        {306, "Boot file lists a file without a section", "[ADD.CODE]\nA.DLL=NOWHERE\n", ""},
        {308, "Failed to read boot dll", "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("EMPTY.BIN") + "\n", ""},
        {309, "Download file size does not match inf file.",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") +
             "\nSIZE=" + std::to_string(regrec.size() + 1) + "\n",
         ""},
        {310, "Download version does not match inf file.",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\nFILEVERSION=3,1,0,0\n", ""},
        {311, "Failed to store downloaded file: ",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", "/nonexistent/starter/dir"},
        {312, "Invalid file name in boot file",
         "[ADD.CODE]\n..\\EVIL.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", ""},
        {312, "Invalid file name in boot file",
         "[ADD.CODE]\nSUB/A.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", ""},
        {312, "Invalid file name in boot file",
         "[ADD.CODE]\nC:A.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", ""},
        {312, "Invalid file name in boot file", "[ADD.CODE]\n..=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n",
         ""},
        {313, "Download does not match its checksum",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\nSHA256=" + Sha256Hex(regrec + "x") + "\n",
         ""},
        {314, "Server did not return the file: HTTP/1.1 404",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("MISSING.DLL") + "\n", ""},
        {315, "Failed to open the file to launch",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\nRUN=1\n", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.boot);
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        RunResult r = RunBoot(c.boot, c.dir);
        EXPECT_DONE(r, c.number);
        std::string text = r.Done().value("errorText", "");
        EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text);
        EXPECT_NE(r.err.find("error " + std::to_string(c.number) + ": " + c.text), std::string::npos)
            << r.err;
        // Nothing that failed its check is left under its final name, and
        // a refused name writes nothing anywhere.
        if (c.number == 309 || c.number == 312 || c.number == 313 || c.number == 314) {
            EXPECT_TRUE(fs::is_empty(writable_));
        }
    }
}

TEST_F(UpdateRun, Errors_BootFile) {
    struct Case {
        int number;
        const char* text;
        std::string url;
    };
    Serve("EMPTY.INF", "");
    const Case kCases[] = {
        {304, "Failed to read boot file", Url("EMPTY.INF")},
        {314, "Server did not return the file: HTTP/1.1 404", Url("NO.INF")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        RunResult r = Run(c.url);
        EXPECT_DONE(r, c.number);
        EXPECT_EQ(r.Done().value("errorText", "").substr(0, std::strlen(c.text)), c.text);
    }
}

TEST_F(UpdateRun, RequestControlErrors_PassedThroughUnchanged) {
    // A refused connection for a listed file, for the boot file, and a URL
    // the request control cannot start: each run ends with exactly the pair
    // the request control reports for that URL on its own (vthost get).
    const std::string deadFile = "HTTP://" + kDeadAddress + "/A.DLL";
    Serve("BOOT.INF", "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + deadFile + "\n");
    struct Case {
        std::string url;
        std::string failing;  // the URL whose request fails
    };
    const Case kCases[] = {
        {Url("BOOT.INF"), deadFile},
        {"http://" + kDeadAddress + "/BOOT.INF", "http://" + kDeadAddress + "/BOOT.INF"},
        {"ftp://" + kDeadAddress + "/BOOT.INF", "ftp://" + kDeadAddress + "/BOOT.INF"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        RunResult alone = Collect(Start({"get", "--events", c.failing}));
        nlohmann::json expected = alone.Done();
        if (expected.is_null()) {
            // A request that cannot start reports through SendRequest.
            for (const auto& e : alone.events)
                if (e.value("event", "") == "SendRequest")
                    expected = e;
        }
        ASSERT_FALSE(expected.is_null()) << alone.err;
        int number = expected.value("error", 0);
        ASSERT_NE(number, 0);
        RunResult r = Run(c.url);
        EXPECT_DONE(r, number);
        EXPECT_EQ(r.Done().value("errorText", ""), expected.value("errorText", "x"));
    }
}

TEST_F(UpdateRun, InterruptedStore_LeavesOldOrWholeFileNeverAPart) {
    // A large file whose writing takes a moment: the process is killed as
    // soon as its temporary file has bytes, and again with no old file.
    std::string big(48u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + (i * 7) % 26);
    Serve("BIG.BIN", big);
    Serve("BOOT.INF", "[ADD.CODE]\nBIG.BIN=B\n[B]\nFILE=" + Url("BIG.BIN") + "\n");
    const std::string old = "the old file, whole";
    const std::string final = writable_ + "/BIG.BIN";
    const std::string temp = writable_ + "/~VTNEW~BIG.BIN";
    for (bool withOld : {true, false}) {
        SCOPED_TRACE(withOld ? "old file present" : "no old file");
        fs::remove(final);
        fs::remove(temp);
        if (withOld)
            WriteAll(final, old);
        pid_t pid = Start({"update", "--events", writable_, Url("BOOT.INF")});
        bool writing = WaitFor(
            [&] {
                std::error_code ec;
                return fs::file_size(temp, ec) > 0 && !ec;
            },
            60000);
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(writing) << "the temporary file never got bytes";
        if (!fs::exists(final)) {
            EXPECT_FALSE(withOld) << "the old file was lost";
            continue;
        }
        std::string now = ReadAll(final);
        EXPECT_TRUE(now == (withOld ? old : big) || now == big) << "a part of " << now.size() << " bytes";
    }
}

TEST_F(UpdateRun, LiveView_OutcomeLineAndSnapshot) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    Serve("BOOT.INF", "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\n");
    std::string png = root_->Path() + "/face.png";
    struct Case {
        std::string url;
        int status;
        const char* line;
    };
    const Case kCases[] = {
        {Url("BOOT.INF"), 0, "update done"},
        {Url("NONE.INF"), 1, "error 314: Server did not return the file: HTTP/1.1 404"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        fs::remove(png);
        RunResult r = Collect(Start({"update", "--snapshot", png, writable_, c.url}));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.events.empty()) << "nothing on standard output without --events";
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // The live view shows the child's display, a text line and a bar.
        EXPECT_NE(r.err.find(" ["), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
}

TEST_F(UpdateRun, UpdateFiles_EmptyDirectoryReturnsFalse) {
    RunResult r = Collect(Start({"update", "--events", "", Url("BOOT.INF")}));
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].value("event", ""), "UpdateFiles");
    EXPECT_EQ(r.events[0].value("result", true), false);
}

TEST_F(UpdateRun, Usage_Errors) {
    const std::vector<std::vector<std::string>> kCases = {{"update"},
                                                          {"update", "DIR"},
                                                          {"update", "--bogus", "DIR", "URL"},
                                                          {"update", "A", "B", "C"},
                                                          {"update", "--timeout", "0", "A", "B"}};
    for (const auto& args : kCases) {
        SCOPED_TRACE(args.size());
        RunResult r = Collect(Start(args));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: vthost update"), std::string::npos) << r.err;
    }
}

TEST_F(UpdateRun, WithoutWinInet_FirstFailureIsReported) {
    FaultServer server(FaultScenario::Parse("@send\nHTTP/1.0 404 Not Found\n\nnone\n"), kFaultAddress, 80);
    RunResult r = Run("http://" + kFaultAddress + "/BOOT.INF");
    EXPECT_DONE(r, 314);
    EXPECT_EQ(server.connections(), 1);
}

class UpdateRunWithWinInet : public UpdateRun {
protected:
    UpdateRunWithWinInet() { systemFiles_ = ScopedRoot::SystemFiles::Include; }
};

TEST_F(UpdateRunWithWinInet, FirstFailureSwitchesTransportOnce) {
    FaultServer server(FaultScenario::Parse("@send\nHTTP/1.0 404 Not Found\n\nnone\n"), kFaultAddress, 80);
    RunResult r = Run("http://" + kFaultAddress + "/BOOT.INF");
    auto done = r.Done();
    ASSERT_FALSE(done.is_null()) << r.err;
    EXPECT_EQ(r.DoneCount(), 1);
    // The first failure (the 404 over the socket transport) is not
    // reported: the boot file is fetched again over WinInet, as the server
    // sees, and that second failure is the one Done reports.
    EXPECT_EQ(done.value("error", 0), 314) << done.dump();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
