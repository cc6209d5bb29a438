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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <afx.h>

#include "BootInf.h"
#include "BootRelease.h"
#include "StarterTestFiles.h"
#include "TestSigning.h"
#include "support/FaultServer.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/NginxSite.h"
#include "support/PeakMemory.h"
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
const std::string kPeakMemory = std::string(VT_TEST_BIN_DIR) + "/peakmemory";
const std::string kPlacebo = std::string(VT_BIN_DIR) + "/tv09inet.dll";

using starter_test::ReadAll;
using starter_test::WriteAll;

using starter_test::Sha256Hex;
using starter_test::SigningKey;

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
    const fs::path& site() const { return site_.dir(); }
    std::string url(const std::string& path) const { return "http://" + kNginxAddress + path; }
    // The paths of the requests nginx has logged so far, oldest first.
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            // combined format: ... "GET /PATH HTTP/1.0" ...
            size_t at = line.find("\"GET ");
            size_t end = at == std::string::npos ? at : line.find(' ', at + 5);
            if (end != std::string::npos)
                paths.push_back(line.substr(at + 5, end - at - 5));
        }
        return paths;
    }
    std::string skip;

private:
    NginxEnv() : site_("starter-www"), log_(site_.dir().string() + ".access.log") {
        Nginx::Options options;
        options.address = kNginxAddress;
        options.port80 = true;
        // Files with SLOW in their path come at 256 KiB/s; a boot file
        // under MOVED/ redirects to the one beside that folder.
        options.extraServerConfig = "access_log " + log_ +
                                    "; location ~ SLOW { limit_rate 256k; }"
                                    " rewrite ^(.*)/MOVED/BOOT\\.INF$ $1/BOOT.INF redirect;";
        site_.Serve(options);
        skip = site_.skip;
    }
    ~NginxEnv() {
        std::error_code ec;
        fs::remove(log_, ec);
    }
    vt::test::NginxSite site_;
    std::string log_;
};

struct RunResult {
    int status = -1;
    // Peak resident memory of the run, KiB (runs under peakmemory only).
    long maxRssKiB = 0;
    // How long the run took.
    std::chrono::milliseconds elapsed{0};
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

    // Starts vthost update; stdout and stderr go to files of the root,
    // named with the tag (runs at the same time need their own).
    pid_t Start(const std::vector<std::string>& args, const std::string& tag = "") {
        std::string out = root_->Path() + "/vthost" + tag + ".out";
        std::string err = root_->Path() + "/vthost" + tag + ".err";
        pid_t pid = fork();
        if (pid == 0) {
            int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fo, 1);
            dup2(fe, 2);
            std::vector<char*> argv;
            // With a peak file, vthost runs under peakmemory.
            if (!peakFile_.empty()) {
                argv.push_back(const_cast<char*>(kPeakMemory.c_str()));
                argv.push_back(const_cast<char*>(peakFile_.c_str()));
            }
            argv.push_back(const_cast<char*>(kVthost.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    RunResult Collect(pid_t pid, int timeoutMs = 60000, const std::string& tag = "") {
        RunResult result;
        int wstatus = 0;
        const auto start = std::chrono::steady_clock::now();
        bool ended = WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, timeoutMs);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vthost update did not end within " << timeoutMs << " ms";
        }
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!peakFile_.empty())
            result.maxRssKiB = std::atol(ReadAll(peakFile_).c_str());
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (WIFSIGNALED(wstatus))
            result.status = 128 + WTERMSIG(wstatus);
        std::ifstream in(root_->Path() + "/vthost" + tag + ".out");
        for (std::string line; std::getline(in, line);)
            result.events.push_back(nlohmann::json::parse(line, nullptr, false));
        result.err = ReadAll(root_->Path() + "/vthost" + tag + ".err");
        return result;
    }

    // The names of the store's temporary files in a directory.
    static std::vector<std::string> Temporaries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(":VTNEW:", 0) == 0)
                names.push_back(name);
        }
        return names;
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
    // When set, runs report their peak memory (RunResult::maxRssKiB)
    // through this file.
    std::string peakFile_;
    std::unique_ptr<ScopedRoot> root_;
    std::string folder_;
    std::string writable_;
    std::string log_;
};

#define EXPECT_DONE(result, number)                                       \
    do {                                                                  \
        /* Once: the argument may be the run itself. */                   \
        const auto& run_ = (result);                                      \
        auto done_ = run_.Done();                                         \
        ASSERT_FALSE(done_.is_null()) << "no Done; stderr: " << run_.err; \
        EXPECT_EQ(done_.value("error", -1), (number)) << done_.dump();    \
        EXPECT_EQ(run_.DoneCount(), 1);                                   \
        EXPECT_EQ(run_.status, (number) == 0 ? 0 : 1) << run_.err;        \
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
        // A folder (with a file in it) made first at this name in the
        // writable directory, where no file can be renamed into place.
        std::string occupied = "";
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
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\n", "", "A.DLL"},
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
        // A digest that is there but empty or no digest is never taken for
        // none, and nothing is fetched.
        {321, "Invalid SHA256 in boot file: A.DLL",
         "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=" + Url("REGREC.DLL") + "\nSHA256=\n", ""},
        {321, "Invalid SHA256 in boot file: B.DLL",
         "[ADD.CODE]\nB.DLL=B\n[B]\nFILE=" + Url("REGREC.DLL") + "\nSHA256=" + Sha256Hex(regrec).substr(1) +
             "\n",
         ""},
        {321, "Invalid SHA256 in boot file: C.DLL",
         "[ADD.CODE]\nC.DLL=C\n[C]\nFILE=" + Url("REGREC.DLL") + "\nSHA256=" + Sha256Hex(regrec).substr(1) +
             "G\n",
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.boot);
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        const fs::path keep = fs::path(writable_) / c.occupied / "KEEP";
        if (!c.occupied.empty()) {
            fs::create_directories(keep.parent_path());
            std::ofstream(keep) << "kept";
        }
        RunResult r = RunBoot(c.boot, c.dir);
        EXPECT_DONE(r, c.number);
        if (!c.occupied.empty()) {
            EXPECT_EQ(ReadAll(keep.string()), "kept");
        }
        std::string text = r.Done().value("errorText", "");
        EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text);
        EXPECT_NE(r.err.find("error " + std::to_string(c.number) + ": " + c.text), std::string::npos)
            << r.err;
        // Nothing that failed its check is left under its final name, and
        // a refused name writes nothing anywhere.
        if (c.number == 309 || c.number == 312 || c.number == 313 || c.number == 314 || c.number == 321) {
            EXPECT_TRUE(fs::is_empty(writable_));
        }
    }
}

TEST_F(UpdateRun, StoreFailureOfAnEarlierEntryNamesThatEntry) {
    // Files are put in place in batches, so a store can fail after later
    // entries have been downloaded: the error names the entry that failed,
    // the files taken up before it are stored, and none after it.
    std::string boot = "[ADD.CODE]\n";
    const std::vector<std::string> kNames = {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN"};
    for (const std::string& name : kNames) {
        Serve(name, "bytes of " + name);
        boot += name + "=" + name + "\n";
    }
    for (const std::string& name : kNames)
        boot += "[" + name + "]\nFILE=" + Url(name) + "\n";
    fs::remove_all(writable_);
    fs::create_directories(fs::path(writable_) / "C.BIN" / "inside");
    RunResult r = RunBoot(boot);
    EXPECT_DONE(r, 311);
    EXPECT_EQ(r.Done().value("errorText", "").rfind("Failed to store downloaded file: C.BIN: ", 0), 0u)
        << r.Done().value("errorText", "");
    EXPECT_NE(r.err.find("(entry C.BIN, storing " + (fs::path(writable_) / "C.BIN").string() + ")"),
              std::string::npos)
        << r.err;
    // Whatever is stored is whole (which entries come before C.BIN is the
    // run's own order), C.BIN is still the folder, and no temporary file is
    // left.
    bool seenFailed = false;
    for (const auto& entry : fs::directory_iterator(writable_)) {
        const std::string name = entry.path().filename().string();
        if (name == "C.BIN") {
            seenFailed = true;
            EXPECT_TRUE(entry.is_directory());
            continue;
        }
        ASSERT_NE(std::find(kNames.begin(), kNames.end(), name), kNames.end()) << "left behind: " << name;
        EXPECT_EQ(ReadAll(entry.path().string()), "bytes of " + name);
    }
    EXPECT_TRUE(seenFailed);
}

// The order in which a run takes up the entries of a boot file: that of
// its pending map, filled from the ADD.CODE section.
std::vector<std::string> VisitOrder(const std::string& boot) {
    CString upper(boot.c_str());
    upper.MakeUpper();
    CBootInf inf(upper);
    void* addCode = nullptr;
    std::vector<std::string> order;
    if (!inf.Lookup("ADD.CODE", addCode) || addCode == nullptr)
        return order;
    CMapStringToString pending(10);
    auto* entries = static_cast<CMapStringToString*>(addCode);
    for (POSITION pos = entries->GetStartPosition(); pos != nullptr;) {
        CString name, section;
        entries->GetNextAssoc(pos, name, section);
        pending.SetAt(name, section);
    }
    for (POSITION pos = pending.GetStartPosition(); pos != nullptr;) {
        CString name, section;
        pending.GetNextAssoc(pos, name, section);
        order.push_back(static_cast<LPCSTR>(name));
    }
    return order;
}

TEST_F(UpdateRun, FilesBeforeALongDownloadArePutInPlaceDuringIt) {
    // A checked file waits in the store batch at most about two seconds,
    // also while a long download runs after it.
    Serve("SLOW.BIN", std::string(1500000, 's'));  // about 5 s at 256 KiB/s
    std::string boot;
    std::string quick;
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN", "F.BIN"}) {
        boot = std::string("[ADD.CODE]\n") + name + "=Q\nSLOW.BIN=S\n[Q]\nFILE=" + Url(name) +
               "\n[S]\nFILE=" + Url("SLOW.BIN") + "\n";
        std::vector<std::string> order = VisitOrder(boot);
        if (order.size() == 2 && order[0] == name) {
            quick = name;
            break;
        }
    }
    ASSERT_FALSE(quick.empty()) << "no name is taken up before SLOW.BIN";
    Serve(quick, "quick bytes");
    Serve("BOOT.INF", boot);
    pid_t pid = Start({"update", "--events", writable_, Url("BOOT.INF")});
    const fs::path quickPath = fs::path(writable_) / quick;
    // When the quick file came into place, against the run's end.
    std::chrono::steady_clock::time_point quickAt{};
    const auto start = std::chrono::steady_clock::now();
    int wstatus = 0;
    const bool ended = WaitFor(
        [&] {
            if (quickAt == std::chrono::steady_clock::time_point{} && fs::exists(quickPath))
                quickAt = std::chrono::steady_clock::now();
            return waitpid(pid, &wstatus, WNOHANG) == pid;
        },
        30000);
    const auto end = std::chrono::steady_clock::now();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    ASSERT_NE(quickAt, std::chrono::steady_clock::time_point{});
    EXPECT_GT(end - quickAt, std::chrono::milliseconds(1000))
        << quick << " came into place only " << std::chrono::duration<double>(end - quickAt).count()
        << " s before the run's end, which took " << std::chrono::duration<double>(end - start).count()
        << " s";
    EXPECT_EQ(ReadAll(quickPath.string()), "quick bytes");
    EXPECT_EQ(fs::file_size(fs::path(writable_) / "SLOW.BIN"), 1500000u);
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
    for (bool withOld : {true, false}) {
        SCOPED_TRACE(withOld ? "old file present" : "no old file");
        fs::remove(final);
        for (const std::string& name : Temporaries(writable_))
            fs::remove(writable_ + "/" + name);
        if (withOld)
            WriteAll(final, old);
        pid_t pid = Start({"update", "--events", writable_, Url("BOOT.INF")});
        bool writing = WaitFor(
            [&] {
                for (const std::string& name : Temporaries(writable_)) {
                    std::error_code ec;
                    if (fs::file_size(writable_ + "/" + name, ec) > 0 && !ec)
                        return true;
                }
                return false;
            },
            60000);
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(writing) << "the temporary file never got bytes";
        if (!fs::exists(final)) {
            EXPECT_FALSE(withOld) << "the old file was lost";
        } else {
            std::string now = ReadAll(final);
            EXPECT_TRUE(now == (withOld ? old : big) || now == big) << "a part of " << now.size() << " bytes";
        }
    }
    // A later run removes what the killed runs left and stores the file.
    ASSERT_FALSE(Temporaries(writable_).empty());
    RunResult r = Run(Url("BOOT.INF"));
    EXPECT_DONE(r, 0);
    EXPECT_TRUE(ReadAll(final) == big);
    EXPECT_TRUE(Temporaries(writable_).empty());
}

TEST_F(UpdateRun, ConcurrentRuns_EveryRunDoneAndEveryFileWhole) {
    // Four runs of one directory and one root at once, three times over:
    // each stores every file (no FILEVERSION, so none is ever current).
    std::string big(40u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 13) % 26);
    const std::string small1 = "the first small file\n";
    const std::string small2(5000, 'q');
    Serve("BIG.BIN", big);
    Serve("SMALL1.TXT", small1);
    Serve("SMALL2.DLL", small2);
    Serve("BOOT.INF", "[ADD.CODE]\nBIG.BIN=B\nSMALL1.TXT=S1\nSMALL2.DLL=S2\n[B]\nFILE=" + Url("BIG.BIN") +
                          "\nSIZE=" + std::to_string(big.size()) + "\n[S1]\nFILE=" + Url("SMALL1.TXT") +
                          "\n[S2]\nFILE=" + Url("SMALL2.DLL") + "\nSHA256=" + Sha256Hex(small2) + "\n");
    // Registered once before, so the runs only update files.
    EXPECT_DONE(Run(Url("BOOT.INF")), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> pids;
        for (int i = 0; i < 4; ++i)
            pids.push_back(Start({"update", "--events", writable_, Url("BOOT.INF")}, std::to_string(i)));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            RunResult r = Collect(pids[static_cast<size_t>(i)], 120000, std::to_string(i));
            EXPECT_DONE(r, 0);
        }
        EXPECT_TRUE(ReadAll(writable_ + "/BIG.BIN") == big);
        EXPECT_EQ(ReadAll(writable_ + "/SMALL1.TXT"), small1);
        EXPECT_EQ(ReadAll(writable_ + "/SMALL2.DLL"), small2);
        EXPECT_TRUE(Temporaries(writable_).empty());
    }
}

TEST_F(UpdateRun, ConcurrentRunsOfTwoReleases_EveryDirectoryHoldsOneRelease) {
    // Two releases list the same 20 names with other bytes. Each file has
    // a FILEVERSION, so each is put in place as soon as it is checked: runs
    // that did not take turns would leave some names of one release and
    // some of the other. Six runs at once, three of each, into one
    // directory, a few rounds, each in a directory of its own.
    const std::string regrec = ReadAll(kRegRecorder);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("F" + std::to_string(10 + i) + ".DLL");
    for (const char* release : {"A", "B"}) {
        std::string boot = "[ADD.CODE]\n";
        for (const std::string& name : names)
            boot += name + "=" + name + "\n";
        for (const std::string& name : names) {
            // The same module with the release's bytes appended keeps its
            // version block.
            Serve(std::string(release) + "-" + name, regrec + "release " + release + " of " + name);
            boot +=
                "[" + name + "]\nFILE=" + Url(std::string(release) + "-" + name) + "\nFILEVERSION=2,1,0,0\n";
        }
        Serve(std::string("BOOT") + release + ".INF", boot);
    }
    bool sawWait = false;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = writable_ + "/round" + std::to_string(round);
        fs::create_directories(dir);
        std::vector<pid_t> pids;
        for (int i = 0; i < 6; ++i)
            pids.push_back(
                Start({"update", dir, Url(i % 2 == 0 ? "BOOTA.INF" : "BOOTB.INF")}, std::to_string(i)));
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            RunResult r = Collect(pids[static_cast<size_t>(i)], 120000, std::to_string(i));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("update done"), std::string::npos) << r.err;
            sawWait = sawWait || r.err.find("Waiting for another update of " + dir) != std::string::npos;
        }
        int ofA = 0;
        int ofB = 0;
        for (const std::string& name : names) {
            const std::string bytes = ReadAll(dir + "/" + name);
            ofA += bytes == regrec + "release A of " + name;
            ofB += bytes == regrec + "release B of " + name;
        }
        EXPECT_TRUE((ofA == 20 && ofB == 0) || (ofA == 0 && ofB == 20))
            << ofA << " files of release A, " << ofB << " of release B";
        EXPECT_TRUE(Temporaries(dir).empty());
    }
    // Runs that waited for their turn said so in the starter's display.
    EXPECT_TRUE(sawWait);
}

TEST_F(UpdateRun, CurrentFileWithSha256_KeptWhenWholeFetchedWhenAltered) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string bytes = ReadAll(kRegRecorder);
    const std::string boot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") +
                             "\nSIZE=" + Size(kRegRecorder) +
                             "\nFILEVERSION=2,1,0,0\nSHA256=" + Sha256Hex(bytes) + "\n";
    EXPECT_DONE(RunBoot(boot), 0);
    const std::string installed = writable_ + "/REGREC.DLL";
    ASSERT_TRUE(ReadAll(installed) == bytes);
    // Untouched and nothing on the server: any download would fail (314).
    fs::remove(Site() / "REGREC.DLL");
    EXPECT_DONE(RunBoot(boot), 0);
    EXPECT_TRUE(ReadAll(installed) == bytes);
    // One byte changed, past the version resource's headers: same size,
    // same version, another digest. The run fetches it and fails, since
    // the server has no file: the altered file was not taken as current.
    std::string altered = bytes;
    altered[altered.size() - 3] ^= 0x01;
    WriteAll(installed, altered);
    RunResult r = RunBoot(boot);
    EXPECT_DONE(r, 314);
    ServeCopy("REGREC.DLL", kRegRecorder);
    EXPECT_DONE(RunBoot(boot), 0);
    EXPECT_TRUE(ReadAll(installed) == bytes) << "the altered file was not restored";
}

TEST_F(UpdateRun, SpecialFilesAtListedNames_ReplacedNeverFollowedNoWait) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string outside = root_->Path() + "/OUTSIDE.DLL";
    WriteAll(outside, "a file outside the directory");
    chmod(outside.c_str(), 0444);
    const std::string name = writable_ + "/REGREC.DLL";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case kCases[] = {
        {"link to a read-only file outside", [&] { fs::create_symlink(outside, name); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); }},
    };
    // SIZE and FILEVERSION make the run look at the present file first.
    const std::string boot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") +
                             "\nSIZE=" + Size(kRegRecorder) + "\nFILEVERSION=2,1,0,0\nREGISTERSERVER=1\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove(name);
        c.make();
        RunResult r = Collect(
            Start({"update", "--events", writable_, (Serve("BOOT.INF", boot), Url("BOOT.INF"))}), 20000);
        if (r.Done().is_null())
            close(open(name.c_str(), O_RDWR | O_NONBLOCK));  // release a run blocked on the FIFO
        EXPECT_DONE(r, 0);
        EXPECT_LT(r.elapsed.count(), 15000);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        EXPECT_TRUE(ReadAll(name) == ReadAll(kRegRecorder)) << "not the new file";
        EXPECT_EQ(ReadAll(outside), "a file outside the directory");
        struct stat st {};
        ASSERT_EQ(stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
}

TEST_F(UpdateRun, NamesLikeTheStoresOwnFiles) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string regrec = ReadAll(kRegRecorder);
    // The old temporary name of an entry, and names at the system's limit.
    const std::string at255(255, 'N');
    const std::string over(256, 'N');
    struct Case {
        std::vector<std::string> names;
        int number;
    };
    const Case kCases[] = {
        {{"A.DLL", "~VTNEW~A.DLL"}, 0},       {{at255}, 0},
        {{at255.substr(0, 250) + ".DLL"}, 0}, {{over}, 312},
        {{"A.DLL", ":VTNEW:1:0:1.DLL"}, 312},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.names.back());
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        std::string boot = "[ADD.CODE]\n";
        for (const std::string& n : c.names)
            boot += n + "=R\n";
        // A download would fail with a socket error: 312 comes first.
        const std::string url = c.number == 0 ? Url("REGREC.DLL") : "HTTP://" + kDeadAddress + "/R.DLL";
        boot += "[R]\nFILE=" + url + "\n";
        RunResult r = RunBoot(boot);
        EXPECT_DONE(r, c.number);
        for (const std::string& n : c.names) {
            if (c.number == 0) {
                EXPECT_TRUE(ReadAll(writable_ + "/" + n) == regrec) << n;
            }
        }
        if (c.number != 0) {
            EXPECT_TRUE(fs::is_empty(writable_));
        }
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

// A response whose status line comes alone (the server pauses after it), so
// the socket transport finds no header block in its first read. Nothing of
// it is stored: without WinInet the run ends with 314; with it the run
// switches transport and WinInet reads the answer properly.
// The same for a header block longer than the socket transport's first
// read.
struct HeaderlessCase {
    const char* status;
    int padding;    // bytes of an extra header line
    int number;     // with WinInet
    bool installs;  // with WinInet
};
const HeaderlessCase kHeaderlessCases[] = {
    {"200 OK", 0, 0, true},
    {"404 Not Found", 0, 314, false},
    {"200 OK", 30000, 0, true},
};

void RunHeaderless(UpdateRun& test, bool withWinInet,
                   const std::function<RunResult(const std::string&)>& runBoot, const std::string& writable) {
    const std::string body = "exactly the body of the file";
    for (const HeaderlessCase& c : kHeaderlessCases) {
        SCOPED_TRACE(std::string(c.status) + " padding " + std::to_string(c.padding));
        fs::remove_all(writable);
        fs::create_directories(writable);
        const std::string padding =
            c.padding > 0 ? "X-Padding: " + std::string(static_cast<size_t>(c.padding), 'p') + "\n" : "";
        FaultServer server(FaultScenario::Parse(std::string("@send\nHTTP/1.0 ") + c.status + "\n" + padding +
                                                (c.padding > 0 ? "" : "@pause 400\n@send\n") +
                                                "Content-Length: " + std::to_string(body.size()) +
                                                "\n\n@send-raw\n" + body + "\n"),
                           kFaultAddress, 80);
        RunResult r = runBoot("[ADD.CODE]\nDATA.TXT=D\n[D]\nFILE=http://" + kFaultAddress + "/DATA.TXT\n");
        auto done = r.Done();
        ASSERT_FALSE(done.is_null()) << r.err;
        const int number = withWinInet ? c.number : 314;
        EXPECT_EQ(done.value("error", -1), number) << done.dump();
        if (number == 314 && !withWinInet) {
            EXPECT_NE(done.value("errorText", "").find("no status line"), std::string::npos) << done.dump();
        }
        if (withWinInet && c.installs) {
            EXPECT_EQ(ReadAll(writable + "/DATA.TXT"), body);
        } else {
            EXPECT_TRUE(fs::is_empty(writable)) << "something was stored from the answer";
        }
        EXPECT_EQ(server.connections(), withWinInet ? 2 : 1);
    }
    (void)test;
}

TEST_F(UpdateRun, StatusLineAlone_NothingStored) {
    RunHeaderless(
        *this, false, [&](const std::string& boot) { return RunBoot(boot); }, writable_);
}

TEST_F(UpdateRunWithWinInet, StatusLineAlone_TransportSwitchFetchesTheFile) {
    RunHeaderless(
        *this, true, [&](const std::string& boot) { return RunBoot(boot); }, writable_);
}

// 300 MiB for an entry of 13 bytes (a sparse file: nginx sends zeros).
void ServeHuge(const fs::path& file) {
    std::ofstream(file, std::ios::binary).put('\0');
    fs::resize_file(file, 300ull << 20);
}

TEST_F(UpdateRun, AnswerFarOverSize_StoppedEarlyMemoryBounded) {
    ServeHuge(Site() / "HUGE.BIN");
    peakFile_ = root_->Path() + "/peak.txt";
    RunResult r = RunBoot("[ADD.CODE]\nHUGE.BIN=H\n[H]\nFILE=" + Url("HUGE.BIN") + "\nSIZE=13\n");
    EXPECT_DONE(r, 309);
    EXPECT_GT(r.maxRssKiB, 0);
    EXPECT_LT(r.maxRssKiB, 100 * 1024) << "peak memory of the run";
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(UpdateRunWithWinInet, AnswerFarOverSize_StoppedAfterTheSwitchToo) {
    ServeHuge(Site() / "HUGE.BIN");
    RunResult r = RunBoot("[ADD.CODE]\nHUGE.BIN=H\n[H]\nFILE=" + Url("HUGE.BIN") + "\nSIZE=13\n");
    EXPECT_DONE(r, 309);
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(UpdateRun, SelfUpdateOfBothControlsFromTheSystemDirectory) {
    // Both controls registered from the system directory, where the boot
    // file puts their newer builds (the same code with bytes appended).
    const std::string system = root_->SystemDir();
    const char* kFiles[] = {"VTPULLWIRE.OCX", "VTSTARTER.OCX"};
    const char* kVersions[] = {"1,0,0,3", "1,0,0,2"};
    std::string boot = "[ADD.CODE]\n";
    std::vector<std::string> newer;
    for (int i = 0; i < 2; ++i) {
        const std::string file = kFiles[i];
        fs::copy_file(std::string(VT_BIN_DIR) + "/" + file, system + "/" + file);
        RunResult reg = Collect(Start({"regsvr", system + "/" + file}));
        ASSERT_EQ(reg.status, 0) << reg.err;
        newer.push_back(ReadAll(system + "/" + file) + "; a newer build of " + file);
        Serve(file, newer.back());
        boot += file + "=S" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 2; ++i)
        boot += "[S" + std::to_string(i) + "]\nFILE=" + Url(kFiles[i]) +
                "\nDESTDIR=11\nSIZE=" + std::to_string(newer[static_cast<size_t>(i)].size()) +
                "\nFILEVERSION=" + kVersions[i] + "\nREGISTERSERVER=1\n";
    RunResult r = RunBoot(boot);
    EXPECT_DONE(r, 0);
    EXPECT_EQ(r.status, 0) << "exit status (a signal shows as 128 + its number); stderr: " << r.err;
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(ReadAll(system + "/" + kFiles[i]) == newer[static_cast<size_t>(i)]) << kFiles[i];
    // The next run loads the new files from the system directory (they are
    // current now; any download would fail with nothing on the server).
    for (const char* file : kFiles)
        fs::remove(Site() / file);
    RunResult next = RunBoot(boot);
    EXPECT_DONE(next, 0);
    EXPECT_EQ(ReadAll(root_->Path() + "/registry.txt").find(std::string(VT_BIN_DIR) + "/VTSTARTER.OCX"),
              std::string::npos)
        << "the controls are registered from the system directory only";
}

// ---- signed boot files ----

// The root's trusted keys replaced by `keys`.
void SetTrustedKeys(const std::vector<std::string>& keys) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS);
    int n = 0;
    for (const std::string& key : keys)
        starter_test::TrustKey("Key" + std::to_string(++n), key);
}

TEST_F(UpdateRun, SignedBootFile_RunsOnlyWhatATrustedKeySigned) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string boot = "[Add.Code]\r\nregrec.dll=r\r\n[r]\r\nfile=" + Url("REGREC.DLL") + "\r\n";
    std::string oneByte = boot;
    oneByte[boot.find("regrec")] = 'R';  // the same text once upper-cased
    std::string upper = boot;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const starter_test::SigningKey publisher;
    const starter_test::SigningKey other;
    const std::string good = publisher.Sign(boot);
    const std::string bootPath = folder_ + "/BOOT.INF";
    const std::string sigPath = bootPath + ".sig";
    const std::string filePath = folder_ + "/REGREC.DLL";
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // the root's trusted keys
        std::string served;             // the boot file on the server
        const char* sig;                // the .sig on the server; null: none (404)
        int number;
    };
    const std::string goodText = good;
    const std::string otherBytes = publisher.Sign(boot + "\r\n");
    const std::string upperSig = publisher.Sign(upper);
    const std::string truncated = good.substr(0, 50);
    const std::string otherKey = other.Sign(boot);
    const std::string wrapped = good.substr(0, 60) + "\n" + good.substr(60);
    const Case kCases[] = {
        {"no key, no signature", {}, boot, nullptr, 0},
        {"no key, a wrong signature is not fetched", {}, boot, "garbage\n", 0},
        {"good signature", {publisher.PublicBase64()}, boot, goodText.c_str(), 0},
        {"two keys, the second one signed",
         {other.PublicBase64(), publisher.PublicBase64()},
         boot,
         goodText.c_str(),
         0},
        {"signature of other bytes", {publisher.PublicBase64()}, boot, otherBytes.c_str(), 316},
        {"signature of the upper-cased text", {publisher.PublicBase64()}, boot, upperSig.c_str(), 316},
        {"truncated signature", {publisher.PublicBase64()}, boot, truncated.c_str(), 316},
        {"malformed signature", {publisher.PublicBase64()}, boot, "not a signature\n", 316},
        {"signature wrapped over two lines", {publisher.PublicBase64()}, boot, wrapped.c_str(), 316},
        {"empty signature file", {publisher.PublicBase64()}, boot, "", 316},
        {"no signature on the server (404)", {publisher.PublicBase64()}, boot, nullptr, 316},
        {"signed by a key that is not trusted", {publisher.PublicBase64()}, boot, otherKey.c_str(), 316},
        {"boot file changed by one byte after signing",
         {publisher.PublicBase64()},
         oneByte,
         goodText.c_str(),
         316},
        {"only a value that is no key", {"junk"}, boot, goodText.c_str(), 316},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        SetTrustedKeys(c.keys);
        Serve("BOOT.INF", c.served);
        fs::remove(Site() / "BOOT.INF.sig");
        if (c.sig != nullptr)
            Serve("BOOT.INF.sig", c.sig);
        const size_t before = NginxEnv::Get().requests().size();
        RunResult r = Run(Url("BOOT.INF"));
        EXPECT_DONE(r, c.number);
        std::vector<std::string> all = NginxEnv::Get().requests();
        std::vector<std::string> fetched(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
        std::vector<std::string> expected;
        if (c.keys.empty())
            expected = {bootPath, filePath};
        else if (c.number == 0)
            expected = {bootPath, sigPath, filePath};
        else
            expected = {bootPath, sigPath};
        EXPECT_EQ(fetched, expected);
        if (c.number == 0) {
            EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));
        } else {
            std::string text = r.Done().value("errorText", "");
            EXPECT_EQ(text.substr(0, 34), "Boot file signature does not match") << text;
            EXPECT_NE(r.err.find("error 316: Boot file signature does not match"), std::string::npos)
                << r.err;
            EXPECT_TRUE(fs::is_empty(writable_));
        }
        if (c.sig == nullptr && c.number == 316) {
            EXPECT_EQ(r.Done().value("errorText", ""),
                      "Boot file signature does not match: HTTP/1.1 404 Not Found");
        }
    }
}

// The starter's Step events of a run, as vthost --events prints them:
// "step name detail value" each.
std::vector<std::string> Steps(const RunResult& r) {
    std::vector<std::string> steps;
    for (const auto& e : r.events)
        if (e.value("event", "") == "Step")
            steps.push_back(e.value("step", "") + " " + e.value("name", "") + " " + e.value("detail", "") +
                            " " + std::to_string(e.value("value", -1)));
    return steps;
}

TEST_F(UpdateRun, StepEvents_TellEachStepAndTheKeyThatVerifiedTheBootFile) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string size = Size(kRegRecorder);
    const std::string boot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\nSIZE=" + size +
                             "\nSHA256=" + Sha256Hex(ReadAll(kRegRecorder)) +
                             "\nFILEVERSION=2,1,0,0\nREGISTERSERVER=1\n";
    const starter_test::SigningKey other;
    const starter_test::SigningKey publisher;
    Serve("BOOT.INF", boot);
    Serve("BOOT.INF.sig", publisher.Sign(boot));
    // The starter upper-cases the boot file, its URLs too.
    std::string fileUrl = Url("REGREC.DLL");
    for (char& ch : fileUrl)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string stored = writable_ + "\\REGREC.DLL";
    const std::string bootFile = "boot-file " + Url("BOOT.INF") + "  " + std::to_string(boot.size());
    const std::vector<std::string> fetched = {
        "entry REGREC.DLL " + stored + " " + size,
        "request REGREC.DLL " + fileUrl + " 0",
        "downloaded REGREC.DLL " + fileUrl + " " + size,
        "checked REGREC.DLL SIZE SHA256 " + size,
        "stored REGREC.DLL " + stored + " 0",
        "checked REGREC.DLL FILEVERSION 0",
        "registered REGREC.DLL " + stored + " 1",
    };
    const std::vector<std::string> current = {
        "entry REGREC.DLL " + stored + " " + size,
        "current REGREC.DLL " + stored + " " + size,
        "registered REGREC.DLL " + stored + " 1",
    };
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // the root's trusted keys
        std::string check;              // the step that tells how the boot file was checked
        std::vector<std::string> entry;
    };
    const Case kCases[] = {
        {"no key trusted", {}, "signature-unchecked " + Url("BOOT.INF") + "  0", fetched},
        {"signed by the second of two keys",
         {other.PublicBase64(), publisher.PublicBase64()},
         "signature-verified " + publisher.PublicBase64() + " " + Url("BOOT.INF") + ".sig 0",
         current},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetTrustedKeys(c.keys);
        RunResult r = Run(Url("BOOT.INF"));
        EXPECT_DONE(r, 0);
        std::vector<std::string> expected = {bootFile, c.check};
        expected.insert(expected.end(), c.entry.begin(), c.entry.end());
        EXPECT_EQ(Steps(r), expected);
        // Each step before the Done.
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.back().value("event", ""), "Done");
    }
}

// A server that answers every path with the boot file: its .sig is no
// signature.
const char kSameAnswerEverywhere[] =
    "@send\nHTTP/1.0 200 OK\n\n[ADD.CODE]\nA.DLL=A\n[A]\nFILE=HTTP://{host}/A.DLL\n";

TEST_F(UpdateRun, SignedBootFile_FaultServer_SignatureIsTheBootFileAgain) {
    FaultServer server(FaultScenario::Parse(kSameAnswerEverywhere), kFaultAddress, 80);
    SetTrustedKeys({starter_test::SigningKey().PublicBase64()});
    RunResult r = Run("http://" + kFaultAddress + "/BOOT.INF");
    EXPECT_DONE(r, 316);
    // The boot file and its signature; A.DLL is never asked for.
    EXPECT_TRUE(server.waitServed(2, std::chrono::seconds(5)));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(fs::is_empty(writable_));
}

TEST_F(UpdateRunWithWinInet, SignedBootFile_FirstMismatchSwitchesTransportOnce) {
    FaultServer server(FaultScenario::Parse(kSameAnswerEverywhere), kFaultAddress, 80);
    SetTrustedKeys({starter_test::SigningKey().PublicBase64()});
    RunResult r = Run("http://" + kFaultAddress + "/BOOT.INF");
    EXPECT_DONE(r, 316);
    // Boot file and signature over the socket transport, then both again
    // over WinInet.
    EXPECT_TRUE(server.waitServed(4, std::chrono::seconds(5)));
    EXPECT_EQ(server.connections(), 4);
    EXPECT_TRUE(fs::is_empty(writable_));
}

// ---- bounds on the boot file and its signature ----

// A sparse file of `bytes` bytes on the server (nginx sends zeros).
void ServeSparse(const fs::path& file, uintmax_t bytes) {
    std::ofstream(file, std::ios::binary).put('\0');
    fs::resize_file(file, bytes);
}

// A boot file or signature far past its bound: the download is cancelled
// as soon as a read passes it, so the run's memory never grows with the
// answer, and nothing listed is fetched.
struct BoundCase {
    const char* what;
    uintmax_t bootBytes;  // 0: a small boot file listing REGREC.DLL
    uintmax_t sigBytes;   // 0: no key trusted, no signature fetched
    int number;
    const char* text;
    // The most the run may hold at its peak, MiB: the program and what the
    // bound lets in (a boot file of 16 MiB is 32 MiB as the body's text,
    // with the boot file's bytes kept for its signature and, through
    // WinInet, the batch read past the bound), under the answer held once
    // as text.
    long peakMiB;
};
const BoundCase kBoundCases[] = {
    {"a 100 MB signature", 0, 100000000, 320,
     "Boot file signature is larger than allowed: more than 4096 bytes", 40},
    {"a 50 MB boot file", 50000000, 0, 319, "Boot file is larger than allowed: more than 16777216 bytes",
     120},
    // Four times larger, the same peak: it does not grow with the answer.
    {"a 200 MB boot file", 200000000, 0, 319, "Boot file is larger than allowed: more than 16777216 bytes",
     120},
};

class UpdateRunBounds : public UpdateRun {
protected:
    // Each case through the transports the root offers: the socket
    // transport, and when WinInet is there, its restart over WinInet.
    void RunPastBounds(int attempts) {
        ServeCopy("REGREC.DLL", kRegRecorder);
        peakFile_ = root_->Path() + "/peak.txt";
        const std::string bootPath = folder_ + "/BOOT.INF";
        for (const BoundCase& c : kBoundCases) {
            SCOPED_TRACE(c.what);
            fs::remove(Site() / "BOOT.INF");
            if (c.bootBytes > 0)
                ServeSparse(Site() / "BOOT.INF", c.bootBytes);
            else
                Serve("BOOT.INF", "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\n");
            SetTrustedKeys({});
            if (c.sigBytes > 0) {
                SetTrustedKeys({starter_test::SigningKey().PublicBase64()});
                ServeSparse(Site() / "BOOT.INF.sig", c.sigBytes);
            }
            const size_t before = NginxEnv::Get().requests().size();
            RunResult r = Run(Url("BOOT.INF"));
            EXPECT_DONE(r, c.number);
            EXPECT_EQ(r.Done().value("errorText", ""), c.text);
            std::printf("bounds | %s | %d attempt(s) | peak %ld KiB\n", c.what, attempts, r.maxRssKiB);
            // Through WinInet too: the stand-in buffers a bounded part of
            // an answer, and each batch the transport reads is reported.
            // The address sanitizer's quarantine keeps every freed batch of
            // those (up to its own 256 MiB), so there only the socket
            // transport's peak says anything.
            EXPECT_GT(r.maxRssKiB, 0);
            if (attempts == 1 || !vt::test::UnderAddressSanitizer()) {
                // The address sanitizer's shadow and quarantine hold more.
                const long boundKiB = c.peakMiB * 1024 * (vt::test::UnderAddressSanitizer() ? 3 : 1);
                EXPECT_LT(r.maxRssKiB, boundKiB) << "peak memory of the run, KiB";
            }
            std::vector<std::string> expected;
            for (int i = 0; i < attempts; ++i) {
                expected.push_back(bootPath);
                if (c.sigBytes > 0)
                    expected.push_back(bootPath + ".sig");
            }
            // nginx logs a request the client gave up on once it has seen
            // the connection go, which may be after the run has ended.
            WaitFor([&] { return NginxEnv::Get().requests().size() >= before + expected.size(); }, 2000);
            std::vector<std::string> all = NginxEnv::Get().requests();
            std::vector<std::string> fetched(
                all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
            EXPECT_EQ(fetched, expected);
            EXPECT_TRUE(fs::is_empty(writable_));
        }
    }
};

TEST_F(UpdateRunBounds, PastTheBound_StoppedEarlyMemoryBounded) {
    RunPastBounds(1);
}

class UpdateRunBoundsWithWinInet : public UpdateRunBounds {
protected:
    UpdateRunBoundsWithWinInet() { systemFiles_ = ScopedRoot::SystemFiles::Include; }
};

TEST_F(UpdateRunBoundsWithWinInet, PastTheBound_StoppedOverBothTransports) {
    RunPastBounds(2);
}

// The signature of a boot URL with a query is the path with ".sig" and the
// same query; a fragment is never sent. The server answers the boot file
// everywhere, so the signature does not verify and the run ends there.
class UpdateRunQuery : public UpdateRun {
protected:
    void RunWithQuery(const std::vector<std::string>& expected) {
        FaultServer server(FaultScenario::Parse(kSameAnswerEverywhere), kFaultAddress, 80);
        SetTrustedKeys({starter_test::SigningKey().PublicBase64()});
        RunResult r = Run("http://" + kFaultAddress + "/APP/BOOT.INF?v=1&w=/x#part?p=1");
        EXPECT_DONE(r, 316);
        EXPECT_TRUE(server.waitServed(static_cast<int>(expected.size()), std::chrono::seconds(5)));
        EXPECT_EQ(server.requestLines(), expected);
    }
};

TEST_F(UpdateRunQuery, SignatureKeepsTheQueryFragmentNeverSent) {
    RunWithQuery({"GET /APP/BOOT.INF?v=1&w=/x HTTP/1.0", "GET /APP/BOOT.INF.sig?v=1&w=/x HTTP/1.0"});
}

class UpdateRunQueryWithWinInet : public UpdateRunQuery {
protected:
    UpdateRunQueryWithWinInet() { systemFiles_ = ScopedRoot::SystemFiles::Include; }
};

TEST_F(UpdateRunQueryWithWinInet, SignatureKeepsTheQueryFragmentNeverSent) {
    RunWithQuery({"GET /APP/BOOT.INF?v=1&w=/x HTTP/1.0", "GET /APP/BOOT.INF.sig?v=1&w=/x HTTP/1.0",
                  "GET /APP/BOOT.INF?v=1&w=/x HTTP/1.1", "GET /APP/BOOT.INF.sig?v=1&w=/x HTTP/1.1"});
}

TEST_F(UpdateRunQueryWithWinInet, RedirectedBootFile_SignatureFromTheOriginalUrl) {
    // The socket transport takes the redirect as a failure (314) and the run
    // starts over with WinInet, which follows it: the boot file comes from
    // where the redirect leads, its signature from the URL the run was given.
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string boot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\n";
    Serve("BOOT.INF", boot);
    const starter_test::SigningKey publisher;
    SetTrustedKeys({publisher.PublicBase64()});
    fs::create_directories(Site() / "MOVED");
    // Beside the boot file it leads to, the signature is not looked for.
    Serve("BOOT.INF.sig", publisher.Sign(boot));
    const std::string moved = folder_ + "/MOVED/BOOT.INF";
    const std::string real = folder_ + "/BOOT.INF";
    struct Case {
        bool sigBesideTheUrl;
        int number;
        std::vector<std::string> fetched;
    };
    const Case kCases[] = {
        {false, 316, {moved, moved, real, moved + ".sig"}},
        {true, 0, {moved, moved, real, moved + ".sig", folder_ + "/REGREC.DLL"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sigBesideTheUrl);
        fs::remove(Site() / "MOVED" / "BOOT.INF.sig");
        if (c.sigBesideTheUrl)
            Serve("MOVED/BOOT.INF.sig", publisher.Sign(boot));
        const size_t before = NginxEnv::Get().requests().size();
        RunResult r = Run(Url("MOVED/BOOT.INF"));
        EXPECT_DONE(r, c.number);
        std::vector<std::string> all = NginxEnv::Get().requests();
        EXPECT_EQ(std::vector<std::string>(
                      all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()),
                  c.fetched);
    }
    EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));
}

// The paths nginx was asked for since it had logged `before` requests.
std::vector<std::string> RequestsSince(size_t before) {
    std::vector<std::string> all = NginxEnv::Get().requests();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                    all.end());
}

// The highest release the root remembers for a boot URL; -1 for none, -2
// when it cannot be read.
long long Remembered(const std::string& url) {
    BOOL known = FALSE;
    ULONGLONG highest = 0;
    if (CBootRelease::LoadHighest(url.c_str(), known, highest) != ERROR_SUCCESS)
        return -2;
    return known ? static_cast<long long>(highest) : -1;
}

TEST_F(UpdateRun, SignedBootFile_LowerReleaseRefusedEqualAndHigherTaken) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const starter_test::SigningKey publisher;
    SetTrustedKeys({publisher.PublicBase64()});
    struct Step {
        const char* name;
        std::string release;  // the boot file's [RELEASE] lines
        const char* bootName;
        const char* file;  // the file listed
        int number;
        long long remembered;  // for BOOT.INF, after the run
        bool signedFile = true;
    };
    const Step kSteps[] = {
        {"first release", "SERIAL=5\n", "BOOT.INF", "REGREC.DLL", 0, 5},
        {"the same release again", "SERIAL=5\n", "BOOT.INF", "REGREC.DLL", 0, 5},
        {"an older release", "SERIAL=4\n", "BOOT.INF", "REGREC.DLL", 317, 5},
        {"no release number: release 0", "", "BOOT.INF", "REGREC.DLL", 317, 5},
        {"a newer release", "SERIAL=6\n", "BOOT.INF", "REGREC.DLL", 0, 6},
        // Remembered once it is taken, before its files are fetched: a run
        // made to fail does not reopen the way back.
        {"a newer release whose file is missing", "SERIAL=0008\n", "BOOT.INF", "MISSING.DLL", 314, 8},
        {"the release between them", "SERIAL=7\n", "BOOT.INF", "REGREC.DLL", 317, 8},
        {"another boot URL has its own releases", "SERIAL=1\n", "OTHER.INF", "REGREC.DLL", 0, 8},
        {"unsigned: neither checked nor remembered", "SERIAL=2\n", "BOOT.INF", "REGREC.DLL", 0, 8, false},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        const std::string boot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url(step.file) + "\n[Release]\n" +
                                 step.release + "WHOLE=1\n";
        if (!step.signedFile)
            SetTrustedKeys({});
        Serve(step.bootName, boot);
        Serve(std::string(step.bootName) + ".sig", publisher.Sign(boot));
        const size_t before = NginxEnv::Get().requests().size();
        RunResult r = Run(Url(step.bootName));
        EXPECT_DONE(r, step.number);
        EXPECT_EQ(Remembered(Url("BOOT.INF")), step.remembered);
        const std::string bootPath = folder_ + "/" + step.bootName;
        if (step.number == 317) {
            EXPECT_EQ(RequestsSince(before), (std::vector<std::string>{bootPath, bootPath + ".sig"}));
            EXPECT_TRUE(fs::is_empty(writable_));
        }
        if (step.number == 0) {
            EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));
        }
    }
    EXPECT_EQ(Remembered(Url("OTHER.INF")), 1);

    // The refusal says which release came and which was taken.
    SetTrustedKeys({publisher.PublicBase64()});
    const std::string old = "[ADD.CODE]\n[RELEASE]\nSERIAL=3\n";
    Serve("BOOT.INF.sig", publisher.Sign(old));
    RunResult r = RunBoot(old);
    EXPECT_DONE(r, 317);
    EXPECT_EQ(r.Done().value("errorText", ""),
              "Boot file release not accepted: release 3 is older than release 8 taken before");

    // A memory that cannot be read refuses the boot file instead of
    // forgetting what was taken.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_RELEASES, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, Url("BOOT.INF").c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("damaged"), 8);
    RegCloseKey(key);
    const std::string newer = "[ADD.CODE]\n[RELEASE]\nSERIAL=30\n";
    Serve("BOOT.INF.sig", publisher.Sign(newer));
    RunResult damaged = RunBoot(newer);
    EXPECT_DONE(damaged, 317);
    EXPECT_EQ(damaged.Done().value("errorText", ""),
              "Boot file release not accepted: the releases taken before cannot be read (error 13)");
}

TEST_F(UpdateRun, SignedBootFile_ExpiryAndMalformedReleaseValues) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const starter_test::SigningKey publisher;
    struct Case {
        const char* name;
        std::string release;
        bool signedFile;
        int number;
        const char* text;
    };
    const Case kCases[] = {
        {"expired", "EXPIRES=2001-02-03T04:05:06Z\n", true, 318,
         "Boot file has expired: EXPIRES=2001-02-03T04:05:06Z"},
        {"expired, written in lower case", "expires=2001-02-03t04:05:06z\n", true, 318,
         "Boot file has expired: EXPIRES=2001-02-03T04:05:06Z"},
        {"good until 2999", "EXPIRES=2999-12-31T23:59:59Z\n", true, 0, ""},
        {"not a date", "EXPIRES=2030-02-30T00:00:00Z\n", true, 305,
         "Invalid boot file format: EXPIRES=2030-02-30T00:00:00Z in [RELEASE] is no UTC time "
         "YYYY-MM-DDTHH:MM:SSZ"},
        {"no time", "EXPIRES=2030-01-01\n", true, 305,
         "Invalid boot file format: EXPIRES=2030-01-01 in [RELEASE] is no UTC time YYYY-MM-DDTHH:MM:SSZ"},
        {"release not a number", "SERIAL=1.2\n", true, 305,
         "Invalid boot file format: SERIAL=1.2 in [RELEASE] is no release number (at most 18 decimal "
         "digits)"},
        {"expired but unsigned: not checked", "EXPIRES=2001-02-03T04:05:06Z\nSERIAL=X\n", false, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(writable_);
        fs::create_directories(writable_);
        SetTrustedKeys(c.signedFile ? std::vector<std::string>{publisher.PublicBase64()}
                                    : std::vector<std::string>{});
        const std::string boot =
            "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") + "\n[RELEASE]\n" + c.release;
        Serve("BOOT.INF.sig", publisher.Sign(boot));
        const size_t before = NginxEnv::Get().requests().size();
        RunResult r = RunBoot(boot);
        EXPECT_DONE(r, c.number);
        EXPECT_EQ(r.Done().value("errorText", ""), c.text);
        if (c.number != 0) {
            EXPECT_EQ(RequestsSince(before),
                      (std::vector<std::string>{folder_ + "/BOOT.INF", folder_ + "/BOOT.INF.sig"}));
            EXPECT_TRUE(fs::is_empty(writable_));
        }
    }
}

TEST_F(UpdateRun, SignedBootFile_KeygenSignTrustRoundTrip) {
    ServeCopy("REGREC.DLL", kRegRecorder);
    const std::string keyFile = root_->Path() + "/publisher.pem";
    const std::string out = root_->Path() + "/vthost.out";
    // Even with a umask that keeps nothing back, the key is its owner's only.
    mode_t oldMask = umask(0);
    RunResult made = Collect(Start({"keygen", keyFile}));
    umask(oldMask);
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadAll(keyFile).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    std::string publicKey = ReadAll(out);
    ASSERT_FALSE(publicKey.empty());
    ASSERT_EQ(publicKey.back(), '\n');
    publicKey.pop_back();
    BYTE raw[32];
    EXPECT_TRUE(CBootSignature::ParseKey(publicKey.c_str(), raw)) << publicKey;

    // A second keygen never replaces the key.
    const std::string keyBytes = ReadAll(keyFile);
    EXPECT_EQ(Collect(Start({"keygen", keyFile})).status, 1);
    EXPECT_EQ(ReadAll(keyFile), keyBytes);

    // trust: add (twice is once), list, and the run accepts the signed file.
    EXPECT_EQ(Collect(Start({"trust", "add", publicKey})).status, 0);
    EXPECT_EQ(Collect(Start({"trust", "add", publicKey})).status, 0);
    EXPECT_EQ(Collect(Start({"trust", "list"})).status, 0);
    EXPECT_EQ(ReadAll(out), publicKey + "\n");

    const std::string unsignedBoot = "[ADD.CODE]\nREGREC.DLL=R\n[R]\nFILE=" + Url("REGREC.DLL") +
                                     "\nSHA256=" + Sha256Hex(ReadAll(kRegRecorder)) + "\n";
    Serve("BOOT.INF", unsignedBoot);
    const std::string bootFile = (Site() / "BOOT.INF").string();
    RunResult unsigned_ = Run(Url("BOOT.INF"));
    EXPECT_DONE(unsigned_, 316);
    RunResult signing = Collect(Start({"sign", keyFile, bootFile}));
    ASSERT_EQ(signing.status, 0) << signing.err;
    // sign made it release 1, and signed the file as it wrote it.
    const std::string boot = ReadAll(bootFile);
    EXPECT_EQ(boot, unsignedBoot + "\n[RELEASE]\nSERIAL=1\n");
    const std::string sig = ReadAll(bootFile + ".sig");
    EXPECT_EQ(sig.size(), 89u);
    CBootSignature keys;
    keys.LoadKeys(publicKey.c_str());
    EXPECT_TRUE(keys.Verifies(reinterpret_cast<const BYTE*>(boot.data()), static_cast<INT_PTR>(boot.size()),
                              reinterpret_cast<const BYTE*>(sig.data()), static_cast<INT_PTR>(sig.size())));
    RunResult r = Run(Url("BOOT.INF"));
    EXPECT_DONE(r, 0);
    EXPECT_EQ(ReadAll(writable_ + "/REGREC.DLL"), ReadAll(kRegRecorder));

    // remove: the key is gone, a second remove fails, and boot files are
    // taken unsigned again.
    EXPECT_EQ(Collect(Start({"trust", "remove", publicKey})).status, 0);
    EXPECT_EQ(Collect(Start({"trust", "remove", publicKey})).status, 1);
    EXPECT_EQ(Collect(Start({"trust", "list"})).status, 0);
    EXPECT_EQ(ReadAll(out), "");
    fs::remove(bootFile + ".sig");
    EXPECT_DONE(Run(Url("BOOT.INF")), 0);
}

TEST_F(UpdateRun, KeyCommands_KeyFilesAndPrivateKeysNeverShown) {
    const std::string dir = root_->Path();
    const std::string out = dir + "/vthost.out";
    // keygen writes the public key beside the private one and prints it;
    // --public prints it again from the key file.
    for (const auto& [keyFile, publicFile] : std::vector<std::pair<std::string, std::string>>{
             {dir + "/site.pem", dir + "/site.pub"}, {dir + "/plain", dir + "/plain.pub"}}) {
        SCOPED_TRACE(keyFile);
        RunResult made = Collect(Start({"keygen", keyFile}));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string printed = ReadAll(out);
        EXPECT_EQ(ReadAll(publicFile), printed);
        RunResult shown = Collect(Start({"keygen", "--public", keyFile}));
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(ReadAll(out), printed);
    }
    // "--" ends the options: a key file may be named like one.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    RunResult dashed = Collect(Start({"keygen", "--", "--public"}));
    fs::current_path(cwd);
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(fs::exists(dir + "/--public") && fs::exists(dir + "/--public.pub"));
    // A public key that cannot be printed fails the command.
    pid_t pid = fork();
    if (pid == 0) {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        execl(kVthost.c_str(), kVthost.c_str(), "keygen", (dir + "/full.pem").c_str(), nullptr);
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;

    const std::string pem = ReadAll(dir + "/site.pem");
    const std::string publicKey = ReadAll(dir + "/site.pub").substr(0, 44);
    // The base64 line inside the PEM block, which must never be shown.
    const std::string secretLine =
        pem.substr(pem.find('\n') + 1, pem.find("\n-----END") - pem.find('\n') - 1);
    ASSERT_GT(secretLine.size(), 20u);
    SigningKey raw;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    const Case kCases[] = {
        {"a PEM private key", {"trust", "add", pem}, "trust its public key instead: " + publicKey},
        {"a PEM private key after --",
         {"trust", "add", "--", pem},
         "trust its public key instead: " + publicKey},
        {"a PEM private key as the action", {"trust", pem}, "unknown action"},
        {"a PEM private key as --boot-key",
         {"page", "--boot-key", pem, "http://127.0.0.1/"},
         "trust its public key instead: " + publicKey},
        {"a PEM block that does not parse",
         {"trust", "add",
          "-----BEGIN PRIVATE KEY-----\n" + secretLine.substr(0, 20) + "\n-----END PRIVATE KEY-----\n"},
         "looks like a private key"},
        {"seed and public key as base64",
         {"trust", "add", raw.SeedAndPublicBase64()},
         "trust its public key instead: " + raw.PublicBase64()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RunResult r = Collect(Start(c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(secretLine.substr(0, 20)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(raw.SeedAndPublicBase64()), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("PRIVATE KEY-----"), std::string::npos) << r.err;
    }
    // Weak keys are refused, however they are written.
    for (const char* weak :
         {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
          "7P///////////////////////////////////////38=", "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU="}) {
        SCOPED_TRACE(weak);
        RunResult r = Collect(Start({"trust", "add", weak}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is a weak key"), std::string::npos) << r.err;
        RunResult pinned = Collect(Start({"page", "--boot-key", weak, "http://127.0.0.1/"}));
        EXPECT_EQ(pinned.status, 2) << pinned.err;
        EXPECT_NE(pinned.err.find("is a weak key"), std::string::npos) << pinned.err;
    }
    EXPECT_EQ(Collect(Start({"trust", "list"})).status, 0);
    EXPECT_EQ(ReadAll(out), "");

    // Removing a key says so only when it was the last one.
    const SigningKey second;
    EXPECT_EQ(Collect(Start({"trust", "add", "--", publicKey})).status, 0);
    EXPECT_EQ(Collect(Start({"trust", "add", second.PublicBase64()})).status, 0);
    RunResult first = Collect(Start({"trust", "remove", publicKey}));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("no longer checked"), std::string::npos) << first.err;
    RunResult last = Collect(Start({"trust", "remove", second.PublicBase64()}));
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.err.find("no key is trusted any more: boot file signatures are no longer checked"),
              std::string::npos)
        << last.err;
}

TEST_F(UpdateRun, Sign_WritesSafelyAndOnlyRegularFiles) {
    const std::string dir = root_->Path();
    const std::string key = dir + "/k.pem";
    ASSERT_EQ(Collect(Start({"keygen", key})).status, 0);
    const std::string boot = dir + "/BOOT.INF";
    WriteAll(boot, "[ADD.CODE]\n");
    // Links at the signature's name and at the name signing once wrote
    // through: both stay untouched, the signature becomes a file.
    WriteAll(dir + "/victim1", "one");
    WriteAll(dir + "/victim2", "two");
    fs::create_symlink(dir + "/victim1", boot + ".sig");
    fs::create_symlink(dir + "/victim2", boot + ".sig.new");
    RunResult r = Collect(Start({"sign", key, boot}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(dir + "/victim1"), "one");
    EXPECT_EQ(ReadAll(dir + "/victim2"), "two");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(boot + ".sig")));
    EXPECT_EQ(fs::file_size(boot + ".sig"), 89u);

    // Input that is no regular file: a clear error, nothing written.
    fs::create_directories(dir + "/DIR.INF");
    mkfifo((dir + "/FIFO.INF").c_str(), 0644);
    fs::create_symlink(boot, dir + "/LINK.INF");
    struct Case {
        std::string path;
        const char* says;
    };
    const Case kCases[] = {
        {dir + "/DIR.INF", "is a directory"},
        {dir + "/FIFO.INF", "is not a regular file"},
        {dir + "/LINK.INF", "is a symbolic link"},
        {dir + "/MISSING.INF", "cannot open"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        RunResult bad = Collect(Start({"sign", key, c.path}), 10000);
        EXPECT_EQ(bad.status, 1) << bad.err;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.path + ".sig")));
    }

    // Signs of one file at once each write a temporary file of their own:
    // all succeed, and what is left is one whole signature of the file.
    const SigningKey publisher;
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i)
        pids.push_back(Start({"sign", "--serial", "9", key, boot}, std::to_string(i)));
    for (int i = 0; i < 8; ++i) {
        RunResult each = Collect(pids[static_cast<size_t>(i)], 20000, std::to_string(i));
        EXPECT_EQ(each.status, 0) << each.err;
    }
    const std::string text = ReadAll(boot);
    EXPECT_EQ(text, "[ADD.CODE]\n\n[RELEASE]\nSERIAL=9\n");
    CBootSignature keys;
    keys.LoadKeys(ReadAll(dir + "/k.pub").substr(0, 44).c_str());
    const std::string sig = ReadAll(boot + ".sig");
    EXPECT_TRUE(keys.Verifies(reinterpret_cast<const BYTE*>(text.data()), static_cast<INT_PTR>(text.size()),
                              reinterpret_cast<const BYTE*>(sig.data()), static_cast<INT_PTR>(sig.size())));
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".vthost-"), std::string::npos) << name;
    }
}

TEST_F(UpdateRun, Sign_SetsTheReleaseAndRefusesUnhashedEntries) {
    const std::string dir = root_->Path();
    const std::string key = dir + "/k.pem";
    ASSERT_EQ(Collect(Start({"keygen", key})).status, 0);
    const std::string digest = "SHA256=" + std::string(64, 'a');
    const std::string entry = "[ADD.CODE]\nA.DLL=A\n[A]\nFILE=http://x/A.DLL\n";
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> options;
        int status;
        std::string after;  // the boot file afterwards; when failing, the message
    };
    const Case kCases[] = {
        {"no section: release 1, added at the end",
         entry + digest + "\n",
         {},
         0,
         entry + digest + "\n\n[RELEASE]\nSERIAL=1\n"},
        {"CR LF line ends kept",
         "[ADD.CODE]\r\nA.DLL=A\r\n[A]\r\n" + digest + "\r\n",
         {},
         0,
         "[ADD.CODE]\r\nA.DLL=A\r\n[A]\r\n" + digest + "\r\n\r\n[RELEASE]\r\nSERIAL=1\r\n"},
        {"no line end at the end", entry + digest, {}, 0, entry + digest + "\n\n[RELEASE]\nSERIAL=1\n"},
        {"the release raised, other keys kept",
         "[release]\nwhole=1\nserial=41\n" + entry + digest + "\n",
         {},
         0,
         "[release]\nSERIAL=42\nwhole=1\n" + entry + digest + "\n"},
        {"--serial sets it",
         entry + digest + "\n[RELEASE]\nSERIAL=3\n",
         {"--serial", "20270104"},
         0,
         entry + digest + "\n[RELEASE]\nSERIAL=20270104\n"},
        {"--expires",
         entry + digest + "\n",
         {"--expires", "2999-01-02T03:04:05Z"},
         0,
         entry + digest + "\n\n[RELEASE]\nSERIAL=1\nEXPIRES=2999-01-02T03:04:05Z\n"},
        {"an expiry there is kept",
         entry + digest + "\n[RELEASE]\nEXPIRES=2999-01-02T03:04:05Z\nSERIAL=1\n",
         {},
         0,
         entry + digest + "\n[RELEASE]\nSERIAL=2\nEXPIRES=2999-01-02T03:04:05Z\n"},
        {"an expiry there that has passed",
         entry + digest + "\n[RELEASE]\nEXPIRES=2001-01-01T00:00:00Z\n",
         {},
         1,
         "expired at 2001-01-01T00:00:00Z; give --expires"},
        {"an entry without SHA256",
         entry,
         {},
         1,
         "lists files without SHA256 (A.DLL): nothing would check what a machine downloads for them; give "
         "each "
         "its SHA256, or sign with --allow-unhashed"},
        {"--allow-unhashed", entry, {"--allow-unhashed"}, 0, entry + "\n[RELEASE]\nSERIAL=1\n"},
        {"an empty SHA256", entry + "SHA256=\n", {"--allow-unhashed"}, 1, "the SHA256 of A.DLL is no digest"},
        {"a short SHA256",
         entry + "SHA256=abc\n",
         {"--allow-unhashed"},
         1,
         "the SHA256 of A.DLL is no digest"},
        {"a section missing",
         "[ADD.CODE]\nA.DLL=NOWHERE\n",
         {"--allow-unhashed"},
         1,
         "lists files without a section (A.DLL)"},
        {"no [ADD.CODE]", "[A]\nFILE=x\n", {}, 1, "has no [ADD.CODE] section"},
        {"two release sections",
         entry + digest + "\n[RELEASE]\nSERIAL=1\n[RELEASE]\nSERIAL=2\n",
         {},
         1,
         "more than one [RELEASE] section"},
        {"a release that is no number",
         entry + digest + "\n[RELEASE]\nSERIAL=two\n",
         {},
         1,
         "SERIAL=TWO in [RELEASE] is no release number"},
        {"a NUL byte", entry + digest + "\n" + std::string(1, '\0') + ";\n", {}, 1, "holds a NUL byte"},
        {"--serial that is no number",
         entry + digest + "\n",
         {"--serial", "-1"},
         2,
         "--serial needs a release number"},
        {"--expires in another form",
         entry + digest + "\n",
         {"--expires", "2999-01-02"},
         2,
         "--expires needs a UTC time YYYY-MM-DDTHH:MM:SSZ"},
        {"--expires that has passed",
         entry + digest + "\n",
         {"--expires", "2001-01-02T03:04:05Z"},
         2,
         "has passed"},
    };
    const std::string boot = dir + "/BOOT.INF";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove(boot + ".sig");
        WriteAll(boot, c.before);
        std::vector<std::string> args = {"sign"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {key, boot});
        RunResult r = Collect(Start(args));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(ReadAll(boot), c.after);
            EXPECT_TRUE(fs::exists(boot + ".sig"));
        } else {
            EXPECT_NE(r.err.find(c.after), std::string::npos) << r.err;
            EXPECT_EQ(ReadAll(boot), c.before);
            EXPECT_FALSE(fs::exists(boot + ".sig"));
        }
    }

    // Signing an unchanged signed file again keeps its release and its
    // bytes; a change, or another key, makes it the next release.
    WriteAll(boot, entry + digest + "\n");
    ASSERT_EQ(Collect(Start({"sign", key, boot})).status, 0);
    const std::string first = ReadAll(boot);
    const std::string firstSig = ReadAll(boot + ".sig");
    ASSERT_EQ(Collect(Start({"sign", key, boot})).status, 0);
    EXPECT_EQ(ReadAll(boot), first);
    EXPECT_EQ(ReadAll(boot + ".sig"), firstSig);
    WriteAll(boot, first + "; changed\n");
    ASSERT_EQ(Collect(Start({"sign", key, boot})).status, 0);
    EXPECT_NE(ReadAll(boot).find("SERIAL=2"), std::string::npos) << ReadAll(boot);
    ASSERT_EQ(Collect(Start({"keygen", dir + "/other.pem"})).status, 0);
    ASSERT_EQ(Collect(Start({"sign", dir + "/other.pem", boot})).status, 0);
    EXPECT_NE(ReadAll(boot).find("SERIAL=3"), std::string::npos) << ReadAll(boot);
}

TEST_F(UpdateRun, KeyCommands_Errors) {
    const std::string keyFile = root_->Path() + "/k.pem";
    const std::string notKey = root_->Path() + "/not.pem";
    WriteAll(notKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    WriteAll(root_->Path() + "/BOOT.INF", "[ADD.CODE]\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {{"keygen"}, 2, "usage: vthost keygen"},
        {{"keygen", "a", "b"}, 2, "usage: vthost keygen"},
        {{"keygen", root_->Path() + "/no/such/dir/k.pem"}, 1, "cannot create"},
        {{"sign", keyFile}, 2, "usage: vthost sign"},
        {{"sign", root_->Path() + "/missing.pem", root_->Path() + "/BOOT.INF"}, 1, "cannot open"},
        {{"sign", notKey, root_->Path() + "/BOOT.INF"}, 1, "holds no Ed25519 private key"},
        {{"trust"}, 2, "usage: vthost trust"},
        {{"trust", "add"}, 2, "usage: vthost trust"},
        {{"trust", "add", "AAAA"}, 2, "is not a public key"},
        {{"trust", "drop", "AAAA"}, 2, "unknown action"},
        {{"trust", "list", "x"}, 2, "usage: vthost trust"},
        {{"trust", "--bogus"}, 2, "unknown option"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        RunResult r = Collect(Start(c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A failed sign leaves no signature behind.
    EXPECT_FALSE(fs::exists(root_->Path() + "/BOOT.INF.sig"));
}

// ---- whole releases ----

// One release of files to serve: stored name to bytes, and extra lines for
// an entry's section.
struct ShippedRelease {
    int serial = 1;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> extra;
};

// Serves the release's files under names of its own (so releases stand side
// by side on the server) and its boot file; returns the boot file's URL.
std::string ServeRelease(const std::function<void(const std::string&, const std::string&)>& serve,
                         const std::function<std::string(const std::string&)>& url,
                         const ShippedRelease& release, bool whole) {
    const std::string prefix = "R" + std::to_string(release.serial) + "_";
    std::string boot = "[ADD.CODE]\n";
    for (const auto& [name, bytes] : release.files)
        boot += name + "=S_" + name + "\n";
    for (const auto& [name, bytes] : release.files) {
        serve(prefix + name, bytes);
        boot += "[S_" + name + "]\nFILE=" + url(prefix + name) + "\n";
        auto extra = release.extra.find(name);
        if (extra != release.extra.end())
            boot += extra->second;
        else
            boot += "SHA256=" + Sha256Hex(bytes) + "\n";
    }
    boot += "[RELEASE]\nSERIAL=" + std::to_string(release.serial) + "\n";
    if (whole)
        boot += "WHOLE=1\n";
    const std::string bootName = "BOOT" + std::to_string(release.serial) + (whole ? "W" : "") + ".INF";
    serve(bootName, boot);
    return url(bootName);
}

class WholeRelease : public UpdateRun {
protected:
    std::string Serve(const ShippedRelease& release, bool whole = true) {
        return ServeRelease(
            [this](const std::string& name, const std::string& bytes) { UpdateRun::Serve(name, bytes); },
            [this](const std::string& name) { return Url(name); }, release, whole);
    }
    // Each listed name's bytes in the writable directory ("<absent>" for
    // none), for the names of both releases.
    std::map<std::string, std::string> Held(const ShippedRelease& a, const ShippedRelease& b) const {
        std::map<std::string, std::string> held;
        for (const auto* release : {&a, &b})
            for (const auto& [name, bytes] : release->files) {
                const std::string path = writable_ + "/" + name;
                held[name] = fs::exists(path) ? Sha256Hex(ReadAll(path)) : "<absent>";
            }
        return held;
    }
    static std::map<std::string, std::string> Expected(const ShippedRelease& shipped,
                                                       const ShippedRelease& other) {
        std::map<std::string, std::string> expected;
        for (const auto& [name, bytes] : other.files)
            expected[name] = "<absent>";
        for (const auto& [name, bytes] : shipped.files)
            expected[name] = Sha256Hex(bytes);
        return expected;
    }
    // One run of the boot file at url, expected to end with number.
    void ExpectRun(const std::string& url, int number) {
        RunResult r = Run(url);
        EXPECT_DONE(r, number);
    }
    RunResult Rollback() { return Collect(Start({"update", "--events", "--rollback", writable_})); }
    static nlohmann::json RollbackEvent(const RunResult& r) {
        for (const auto& e : r.events)
            if (e.value("event", "") == "Rollback")
                return e;
        return nullptr;
    }
    int RegistrationCount() const {
        std::string log = fs::exists(log_) ? ReadAll(log_) : "";
        int n = 0;
        for (size_t at = log.find("registered"); at != std::string::npos; at = log.find("registered", at + 1))
            ++n;
        return n;
    }
    // The names of the files a listed name cannot be: the store's and the
    // release's own.
    std::vector<std::string> OwnFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(writable_)) {
            std::string name = entry.path().filename().string();
            if (name.find(':') != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
    static std::vector<std::string> EntryOrder(const RunResult& r) {
        std::vector<std::string> order;
        for (const auto& e : r.events)
            if (e.value("event", "") == "Step" && e.value("step", "") == "entry")
                order.push_back(e.value("name", ""));
        return order;
    }

    ShippedRelease Numbered(int serial, int count, size_t size = 4096) const {
        ShippedRelease release;
        release.serial = serial;
        for (int i = 0; i < count; ++i) {
            std::string bytes(size, '\0');
            for (size_t j = 0; j < size; ++j)
                bytes[j] = static_cast<char>('a' + (j * (i + 3) + serial * 7) % 26);
            release.files["FILE" + std::to_string(i) + ".BIN"] = bytes;
        }
        return release;
    }
};

TEST_F(WholeRelease, AnEntryFailingItsDigest_EveryFinalNameAsBeforeNoStagedFile) {
    const ShippedRelease one = Numbered(1, 5);
    RunResult first = Run(Serve(one));
    EXPECT_DONE(first, 0);
    ASSERT_EQ(Held(one, one), Expected(one, one));
    // The entry taken up last fails its digest in release 2: every other
    // one has been downloaded and checked by then.
    const std::vector<std::string> order = EntryOrder(first);
    ASSERT_EQ(order.size(), 5u);
    ShippedRelease two = Numbered(2, 5);
    two.extra[order.back()] = "SHA256=" + Sha256Hex("not the file") + "\n";
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole release" : "without WHOLE");
        RunResult r = Run(Serve(two, whole));
        EXPECT_DONE(r, 313);
        int checked = 0;
        for (const auto& e : r.events)
            checked += e.value("step", "") == "checked";
        EXPECT_EQ(checked, 4);
        EXPECT_TRUE(Temporaries(writable_).empty());
        if (whole) {
            EXPECT_EQ(Held(one, two), Expected(one, two));
        } else {
            // Without the key the files before the failure are stored: the
            // directory holds a mix that nobody shipped.
            std::map<std::string, std::string> mixed = Expected(one, two);
            for (size_t i = 0; i + 1 < order.size(); ++i)
                mixed[order[i]] = Sha256Hex(two.files[order[i]]);
            EXPECT_EQ(Held(one, two), mixed);
        }
    }
}

TEST_F(WholeRelease, RegistrationFailingAfterTheCommit_PreviousFilesBackAndRegistered) {
    ShippedRelease one;
    one.serial = 1;
    one.files = {{"REGREC.DLL", ReadAll(kRegRecorder)}, {"DATA.BIN", "data of release one"}};
    one.extra["REGREC.DLL"] = "REGISTERSERVER=1\n";
    ExpectRun(Serve(one), 0);
    ASSERT_EQ(RegistrationCount(), 1);
    // Release 2's module cannot be loaded, so its registration fails after
    // every file is in place; NEW.BIN is new in it.
    ShippedRelease two;
    two.serial = 2;
    two.files = {{"REGREC.DLL", "no module at all"}, {"DATA.BIN", "data of release two"}, {"NEW.BIN", "new"}};
    two.extra["REGREC.DLL"] = "REGISTERSERVER=1\n";
    RunResult r = Run(Serve(two));
    EXPECT_DONE(r, 322);
    EXPECT_NE(r.Done().value("errorText", "").find("Failed to register file: REGREC.DLL"), std::string::npos)
        << r.Done().dump();
    EXPECT_EQ(Held(one, two), Expected(one, two));
    // Release 1's module was registered again once it was back.
    EXPECT_EQ(RegistrationCount(), 2);
    EXPECT_TRUE(OwnFiles().size() == 1 && OwnFiles()[0] == ":VTRELEASE") << OwnFiles().size();
    // What is there is release 1, and nothing before it is kept.
    RunResult back = Rollback();
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(RollbackEvent(back).value("error", 0), 323) << back.err;
    EXPECT_NE(back.err.find("release 1"), std::string::npos) << back.err;
    // Into a folder that held nothing, the failed release leaves nothing.
    const std::string fresh = root_->Path() + "/fresh";
    fs::create_directories(fresh);
    RunResult first = Run(Serve(two), fresh);
    EXPECT_DONE(first, 322);
    for (const auto& [name, bytes] : two.files)
        EXPECT_FALSE(fs::exists(fresh + "/" + name)) << name;
}

TEST_F(WholeRelease, Rollback_RestoresBytesAndRegistrationsASecondOneRefuses) {
    const std::string regrec = ReadAll(kRegRecorder);
    ShippedRelease one;
    one.serial = 1;
    one.files = {{"REGREC.DLL", regrec}, {"DATA.BIN", "data of release one"}, {"SAME.BIN", "in both"}};
    one.extra["REGREC.DLL"] = "REGISTERSERVER=1\n";
    ShippedRelease two = one;
    two.serial = 2;
    // Bytes after its end leave a module loadable.
    two.files["REGREC.DLL"] = regrec + std::string("\0release two", 12);
    two.files["DATA.BIN"] = "data of release two";
    two.files["NEW.BIN"] = "new in release two";
    ExpectRun(Serve(one), 0);
    ExpectRun(Serve(two), 0);
    EXPECT_EQ(Held(two, one), Expected(two, one));
    // A run that installs nothing new keeps the release it can go back to.
    ExpectRun(Serve(two), 0);
    EXPECT_EQ(RegistrationCount(), 3);

    RunResult back = Rollback();
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(RollbackEvent(back).value("error", -1), 0);
    EXPECT_EQ(RollbackEvent(back).value("text", ""), "release 1");
    EXPECT_EQ(Held(one, two), Expected(one, two));
    EXPECT_EQ(RegistrationCount(), 4);
    EXPECT_TRUE(Temporaries(writable_).empty());

    RunResult again = Rollback();
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(RollbackEvent(again).value("error", 0), 323);
    EXPECT_NE(RollbackEvent(again).value("text", "").find("no release before release 1 is kept"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(Held(one, two), Expected(one, two));
    EXPECT_EQ(RegistrationCount(), 4);

    // The plain view says where the directory stands.
    ExpectRun(Serve(two), 0);
    RunResult plain = Collect(Start({"update", "--rollback", writable_}));
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.err.find("now holds release 1"), std::string::npos) << plain.err;
}

TEST_F(WholeRelease, Rollback_Errors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {{"update", "--rollback"}, 2, "--rollback takes one directory"},
        {{"update", "--rollback", writable_, Url("BOOT.INF")}, 2, "--rollback takes one directory"},
        {{"update", "--rollback", writable_}, 1, "no whole release was installed here"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.size());
        RunResult r = Collect(Start(c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A run that holds the directory makes a rollback fail at once.
    ShippedRelease slow;
    slow.files["SLOW.BIN"] = std::string(1u << 20, 's');
    const std::string slowUrl = Serve(slow);
    pid_t pid = Start({"update", "--events", writable_, slowUrl}, "slow");
    EXPECT_TRUE(WaitFor(
        [&] { return ReadAll(root_->Path() + "/vthostslow.out").find("\"request\"") != std::string::npos; },
        20000));
    RunResult busy = Collect(Start({"update", "--rollback", writable_}));
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("failed (324): Failed to roll back: another update of"), std::string::npos)
        << busy.err;
    RunResult slowRun = Collect(pid, 60000, "slow");
    EXPECT_DONE(slowRun, 0);
    // That run installed into a folder that held none of its files: there
    // is no release before it to go back to, and its files stay.
    RunResult first = Collect(Start({"update", "--rollback", writable_}));
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(
        first.err.find("(323): No earlier release to roll back to: no release before release 1 is kept"),
        std::string::npos)
        << first.err;
    EXPECT_TRUE(fs::exists(writable_ + "/SLOW.BIN"));
    // A damaged record is told, never read as "nothing to do".
    WriteAll(writable_ + "/:VTRELEASE", "VTRELEASE 1\nSTATE DO");
    RunResult r = Collect(Start({"update", "--rollback", writable_}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to roll back: release record"), std::string::npos) << r.err;
}

TEST_F(WholeRelease, RoomRunsOut_FailsBeforeTheCommitOldReleaseIntact) {
    // The writable directory is a small file system of its own, in a mount
    // namespace of this test's: room for release 1 and one staged file of
    // release 2, not two.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace here (unshare -rm)";
    const ShippedRelease one = Numbered(1, 3, 40u << 10);
    const ShippedRelease two = Numbered(2, 3, 40u << 10);
    const std::string urls[2] = {Serve(one), Serve(two)};
    const std::string result = root_->Path() + "/result";
    fs::create_directories(result);
    const std::string script = root_->Path() + "/small.sh";
    WriteAll(script,
             "set -u\n"
             "mount -t tmpfs -o size=200k none \"$1\" || exit 90\n"
             "\"$2\" update --timeout 60 --quiet \"$1\" \"$3\" || exit 91\n"
             "\"$2\" update --timeout 60 --events \"$1\" \"$4\" >\"$5/events.txt\"\n"
             "status=$?\n"
             "cp -a \"$1\"/. \"$5\"/\n"
             "exit $status\n");
    const std::string command = "unshare -rm sh " + script + " '" + writable_ + "' '" + kVthost + "' '" +
                                urls[0] + "' '" + urls[1] + "' '" + result + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    ASSERT_NE(WEXITSTATUS(status), 90) << "tmpfs could not be mounted";
    ASSERT_NE(WEXITSTATUS(status), 91) << "release 1 did not install";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string events = ReadAll(result + "/events.txt");
    EXPECT_NE(events.find("\"error\":311"), std::string::npos) << events;
    EXPECT_NE(events.find("FILE1.BIN: There is not enough space on the disk."), std::string::npos) << events;
    for (const auto& [name, bytes] : one.files)
        EXPECT_TRUE(ReadAll(result + "/" + name) == bytes) << name;
    std::vector<std::string> own;
    for (const auto& entry : fs::directory_iterator(result)) {
        const std::string name = entry.path().filename().string();
        if (name.find(':') != std::string::npos)
            own.push_back(name);
    }
    EXPECT_EQ(own, std::vector<std::string>{":VTRELEASE"});
    EXPECT_NE(ReadAll(result + "/:VTRELEASE").find("STATE DONE\nSERIAL 1\n"), std::string::npos);
}

TEST_F(WholeRelease, KilledDuringCommits_NextRunOrRollbackLeavesOneShippedRelease) {
    const ShippedRelease releases[2] = {Numbered(1, 6), Numbered(2, 6)};
    ShippedRelease one = releases[0];
    // Release 2 lists a file release 1 does not, and leaves one out.
    ShippedRelease two = releases[1];
    two.files.erase("FILE5.BIN");
    two.files["EXTRA.BIN"] = "only in release two";
    const std::string urls[2] = {Serve(one), Serve(two)};
    const ShippedRelease* shipped[2] = {&one, &two};
    ExpectRun(urls[0], 0);
    // Each rename of a commit waits a little, so a kill lands inside one.
    setenv("VT_TEST_COMMIT_STEP_MS", "15", 1);
    struct Unset {
        ~Unset() { unsetenv("VT_TEST_COMMIT_STEP_MS"); }
    } unset;
    const auto timed = std::chrono::steady_clock::now();
    ExpectRun(urls[1], 0);
    const int fullMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timed)
            .count());
    std::srand(26);
    int holdsTarget = 0;
    // Kills that stopped a commit between its renames.
    int interrupted = 0;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        const int target = i % 2 == 0 ? 0 : 1;
        // The commit is the run's last part (12 renames of 15 ms): the kill
        // comes somewhere in the second half of a run.
        const int delayMs = fullMs / 2 + std::rand() % (fullMs / 2 + 1);
        pid_t pid = Start({"update", "--events", writable_, urls[target]}, "k");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        const std::string record = writable_ + "/:VTRELEASE";
        if (fs::exists(record) && ReadAll(record).find("STATE COMMIT\n") != std::string::npos)
            ++interrupted;
        if (i % 3 == 2) {
            // The way back: whatever the killed run left, the directory
            // then holds one of the releases whole.
            RunResult back = Rollback();
            EXPECT_TRUE(Held(one, one) == Expected(one, one) || Held(two, two) == Expected(two, two))
                << back.err;
        } else {
            RunResult r = Run(urls[target]);
            EXPECT_DONE(r, 0);
            // Files a release does not list are left alone, as in any run.
            EXPECT_EQ(Held(*shipped[target], *shipped[target]), Expected(*shipped[target], *shipped[target]));
            ++holdsTarget;
        }
        for (const std::string& name : OwnFiles())
            EXPECT_TRUE(name == ":VTRELEASE" || name.rfind(":VTOLD:", 0) == 0 ||
                        name.rfind(":VTNEW:", 0) == 0)
                << name;
    }
    EXPECT_EQ(holdsTarget, 20);
    // The kills did land inside commits (about half of them do).
    EXPECT_GE(interrupted, 3);
}

}  // namespace
