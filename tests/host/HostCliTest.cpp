// vthost as people run it, a child process each time: every command's
// --help names every option its parser takes (and the parser takes every
// option the help names), a wrong option gets one line on standard error
// and exit status 2, and the progress view of vthost get and update takes
// the form its standard error calls for: plain lines on a file, a line
// redrawn in place on a terminal, nothing with --quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgressView.h"
#include "support/FaultServer.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/NginxSite.h"
#include "support/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using vt::test::FaultScenario;
using vt::test::FaultServer;

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs vthost with `args`, standard output and error to files, standard
// input from `input` (no input when empty). `prepare`, when given, runs in
// the child before vthost starts; when it fails the child ends with 77.
HostRun Vthost(const std::vector<std::string>& args, const fs::path& scratch, const std::string& input = "",
               const std::function<bool()>& prepare = {}) {
    fs::path out = scratch / "stdout";
    fs::path err = scratch / "stderr";
    fs::path inPath = scratch / "stdin";
    if (!input.empty())
        std::ofstream(inPath, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0)
            _exit(127);
        if (prepare && !prepare())
            _exit(77);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(kVthost.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kVthost.c_str(), argv.data());
        _exit(127);
    }
    HostRun run;
    int rc = 0;
    if (pid > 0 && waitpid(pid, &rc, 0) == pid && WIFEXITED(rc))
        run.status = WEXITSTATUS(rc);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// Runs vthost with all three standard streams on a pseudo-terminal and
// returns what the terminal received; bounded by `limit`.
HostRun VthostOnTerminal(const std::vector<std::string>& args, std::chrono::seconds limit) {
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(kVthost.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kVthost.c_str(), argv.data());
        _exit(127);
    }
    HostRun run;
    if (pid < 0)
        return run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the child and its terminal are gone
        run.err.append(buffer, static_cast<size_t>(n));
    }
    int rc = 0;
    if (waitpid(pid, &rc, 0) == pid && WIFEXITED(rc))
        run.status = WEXITSTATUS(rc);
    close(master);
    return run;
}

class HostCli : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<vt::test::ScopedRoot>();
        scratch_ = fs::path(root_->Path()) / "scratch";
        fs::create_directories(scratch_);
    }
    std::unique_ptr<vt::test::ScopedRoot> root_;
    fs::path scratch_;
};

// The option words of a help text: every "-x" or "--word" at the start of
// an indented line of its options list, and "/u".
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> found;
    size_t start = 0;
    while (start < help.size()) {
        size_t end = help.find('\n', start);
        if (end == std::string::npos)
            end = help.size();
        std::string_view line(help.data() + start, end - start);
        // "  -h, --help   text": words while each is followed by ", ".
        if (line.size() > 3 && line.substr(0, 2) == "  " && (line[2] == '-' || line[2] == '/')) {
            size_t at = 2;
            for (;;) {
                size_t stop = line.find_first_of(" ,", at);
                found.insert(std::string(line.substr(at, stop - at)));
                if (stop == std::string_view::npos || line.substr(stop, 2) != ", ")
                    break;
                at = stop + 2;
            }
        }
        start = end + 1;
    }
    return found;
}

TEST_F(HostCli, Help_ListsEveryOptionAndEveryListedOptionIsTaken) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> words;  // what the help must show
    };
    const Case kCases[] = {
        {{"--help"}, {"regsvr", "get", "update", "--help", "--version", "VT_ROOT"}},
        {{"-h"}, {"regsvr", "get", "update"}},
        {{"get", "--help"},
         {"--wininet",
          "--header",
          "--data",
          "--data-file",
          "--context",
          "--events",
          "--quiet",
          "-o",
          "--snapshot",
          "--help",
          "Exit status",
          "-s",
          "--silent",
          "-f",
          "--fail",
          "--output-dir",
          "--",
          "plain HTTP/1.0 to port 80",
          "Content-Length",
          "standard input",
          "-i",
          "--include",
          "-D",
          "--dump-header",
          "-O",
          "--remote-name",
          "--create-dirs",
          "Exit status, curl's number",
          "22",
          "28"}},
        {{"get", "-h"}, {"--quiet"}},
        {{"update", "--help"},
         {"--events", "--quiet", "--snapshot", "--timeout", "--help", "Exit status", "--create-dirs", "-s"}},
        {{"update", "-h"}, {"--quiet"}},
        {{"regsvr", "--help"}, {"/u", "--help", "Exit status"}},
        {{"regsvr", "-h"}, {"/u"}},
        {{"keygen", "--help"}, {"--public", "--", "Exit status"}},
        {{"sign", "--help"}, {"--serial", "--expires", "--allow-unhashed", "--", "Exit status"}},
        {{"trust", "--help"}, {"--", "Exit status"}},
    };
    for (const Case& c : kCases) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        HostRun run = Vthost(c.args, scratch_);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const std::string& w : c.words)
            EXPECT_NE(run.out.find(w), std::string::npos) << w << " missing from\n" << run.out;
        if (c.args.size() != 2 || c.args[1] != "--help")
            continue;
        // Each option of the list: the parser knows it (it may then want a
        // value or a URL, but never calls it unknown).
        std::set<std::string> listed = HelpOptions(run.out);
        EXPECT_GE(listed.size(), c.words.size() - 1) << run.out;
        for (const std::string& option : listed) {
            SCOPED_TRACE(option);
            HostRun tried = Vthost({c.args[0], option}, scratch_);
            EXPECT_EQ(tried.err.find("unknown option"), std::string::npos) << tried.err;
            EXPECT_TRUE(tried.status == 0 || tried.status == 2) << tried.status << " " << tried.err;
        }
    }
}

TEST_F(HostCli, WrongOptions_OneLineAndExitTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* start;  // how the line begins
        const char* names;  // what it names
    };
    const Case kCases[] = {
        {{"--bogus"}, "vthost: unknown option '--bogus'", "vthost --help"},
        {{"frobnicate"}, "vthost: unknown command 'frobnicate'", "vthost --help"},
        {{"get", "--bogus", "http://127.0.0.1/"},
         "vthost get: unknown option '--bogus'",
         "vthost get --help"},
        {{"get", "-z", "http://127.0.0.1/"}, "vthost get: unknown option '-z'", "usage: vthost get"},
        {{"get", "--context"}, "vthost get: --context needs a value", "usage: vthost get"},
        {{"get", "--context", "12x", "http://127.0.0.1/"},
         "vthost get: --context needs a 32-bit number",
         "'12x'"},
        {{"get", "--data-file", "/nonexistent/file", "http://127.0.0.1/"},
         "vthost get: cannot read",
         "/nonexistent"},
        {{"get"}, "vthost get: no URL", "usage: vthost get"},
        {{"update", "--bogus", "D", "U"}, "vthost update: unknown option '--bogus'", "vthost update --help"},
        {{"update", "--timeout", "0", "D", "U"},
         "vthost update: --timeout needs 0.001 to 86400 seconds",
         "'0'"},
        {{"get", "-m", "1e3", "http://127.0.0.1/"}, "vthost get: --timeout needs", "'1e3'"},
        {{"get", "-m", "0.0004", "http://127.0.0.1/"}, "vthost get: --timeout needs", "'0.0004'"},
        {{"get", "-m", "86400.5", "http://127.0.0.1/"}, "vthost get: --timeout needs", "'86400.5'"},
        {{"get", "-O", "http://127.0.0.1/dir/"},
         "vthost get: 'http://127.0.0.1/dir/' has no file name",
         "-o"},
        {{"get", "-O", "http://127.0.0.1/.profile"},
         "vthost get: 'http://127.0.0.1/.profile' has no safe",
         "dot"},
        {{"get", "-O", "http://127.0.0.1/a%5Cb\\c"},
         "vthost get: 'http://127.0.0.1/a%5Cb\\c' has no safe",
         "backslash"},
        {{"get", "-O", "-o", "f", "http://127.0.0.1/x"}, "vthost get: give -o or -O, not both", "usage"},
        {{"get", "-D", "-", "--events", "http://127.0.0.1/x"}, "vthost get: -D - and --events", "usage"},
        {{"get", "-D", "f", "-o", "f", "http://127.0.0.1/x"}, "vthost get: -D and -o both name f", "usage"},
        {{"update", "--snapshot"}, "vthost update: --snapshot needs a value", "usage: vthost update"},
        {{"update", "D"}, "vthost update: give a directory and a boot file URL", "usage: vthost update"},
        {{"regsvr", "--bogus", "M"}, "vthost regsvr: unknown option '--bogus'", "vthost regsvr --help"},
        {{"regsvr", "A", "B"}, "vthost regsvr: give one module", "usage: vthost regsvr"},
        {{"regsvr"}, "vthost regsvr: no module", "usage: vthost regsvr"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.start);
        HostRun run = Vthost(c.args, scratch_);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.start, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line:\n" << run.err;
    }
}

// A wininet.dll cut short in the root's system directory is a machine
// without WinInet: the request fails at its start with 12029, and nothing
// crashes on the way.
TEST_F(HostCli, Get_TruncatedWinInet_FailsWith12029) {
    const fs::path library = fs::path(root_->SystemDir()) / "wininet.dll";
    const std::string whole = ReadAll(library);
    ASSERT_GT(whole.size(), 100000u);
    for (size_t size : {size_t{700}, size_t{1000}, size_t{100000}}) {
        SCOPED_TRACE(size);
        // A new file rather than the old one cut in place: an earlier load
        // may still have the old one mapped.
        fs::remove(library);
        std::ofstream(library, std::ios::binary) << whole.substr(0, size);
        HostRun run = Vthost(
            {"get", "--wininet", "--quiet", "http://" + vt::test::LoopbackAddress(85, 9) + "/"}, scratch_);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("error 12029"), std::string::npos) << run.err;
    }
}

// Servers on port 80 of a loopback address of this process's own (the
// request control always connects to port 80).
class HostView : public HostCli {
protected:
    static std::string Address() { return vt::test::LoopbackAddress(1, 1); }
    // A server that sends `scenario`, or a skip when port 80 is closed to us.
    bool Serve(const std::string& scenario) {
        try {
            server_ = std::make_unique<FaultServer>(FaultScenario::Parse(scenario), Address(), 80);
        } catch (const std::exception& e) {
            skip_ =
                std::string(e.what()) + " (scripts/test.sh runs this test in a private network namespace)";
            return false;
        }
        return true;
    }
    // 240 KiB in 12 pieces 100 ms apart: about 1.2 s of progress.
    static std::string PacedBody() {
        return "@send\nHTTP/1.0 200 OK\nContent-Length: 245760\n\n@pace 20480 100\n@fill 245760\n";
    }
    // The control splits URLs without a port: no ":80" here.
    static std::string Url(const std::string& path) { return "http://" + Address() + path; }
    std::unique_ptr<FaultServer> server_;
    std::string skip_;
};

size_t CountOf(const std::string& text, char c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

TEST_F(HostView, Get_StandardErrorForms) {
    if (!Serve(PacedBody()))
        GTEST_SKIP() << skip_;
    std::string url = Url("/body.bin");
    fs::path body = scratch_ / "body.bin";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The first run registers the module; its note is part of what --quiet hides.
    const Case kCases[] = {
        {"quiet", {"get", "--quiet", "-o", body.string(), url}},
        {"lines", {"get", "-o", body.string(), url}},
        {"events", {"get", "--events", "-o", body.string(), url}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove(body);
        HostRun run = Vthost(c.args, scratch_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fs::exists(body) ? fs::file_size(body) : 0u, 245760u);
        std::string name = c.name;
        if (name == "quiet") {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "");
        } else if (name == "lines") {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(CountOf(run.err, '\r'), 0u) << run.err;
            EXPECT_EQ(CountOf(run.err, '\x1b'), 0u) << run.err;
            EXPECT_NE(run.err.find("100% 240.0 KiB of 240.0 KiB"), std::string::npos) << run.err;
            // A line per status and per 10% at the most, never one per read.
            size_t lines = CountOf(run.err, '\n');
            EXPECT_GE(lines, 4u) << run.err;
            EXPECT_LE(lines, 12u + 10u) << run.err;
            EXPECT_EQ(run.err.back(), '\n');
        } else {
            // JSON lines on standard output, and no view beside them.
            EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
            EXPECT_NE(run.out.find("{\"event\":\"Done\""), std::string::npos) << run.out;
            EXPECT_EQ(CountOf(run.out, '\r'), 0u);
        }
    }
}

TEST_F(HostView, Get_OnATerminal_OneLineRedrawnInPlace) {
    if (!Serve(PacedBody()))
        GTEST_SKIP() << skip_;
    fs::path body = scratch_ / "body.bin";
    // Registered first, so the terminal shows the view alone.
    ASSERT_EQ(Vthost({"get", "--quiet", "-o", body.string(), Url("/first")}, scratch_).status, 0);
    HostRun run = VthostOnTerminal({"get", "-o", body.string(), Url("/body.bin")}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::exists(body) ? fs::file_size(body) : 0u, 245760u);
    // Redraws: carriage return, the line, erase to its end. Paced over about
    // 1.2 s, at most every 100 ms: a handful, not one per read.
    size_t redraws = 0;
    for (size_t at = run.err.find("\x1b[K"); at != std::string::npos; at = run.err.find("\x1b[K", at + 1))
        ++redraws;
    EXPECT_GE(redraws, 4u) << run.err;
    EXPECT_LE(redraws, 40u) << run.err;
    EXPECT_GE(CountOf(run.err, '\r'), redraws);
    // One line: the only line end is the final one (the terminal turns it
    // into CR LF).
    EXPECT_EQ(CountOf(run.err, '\n'), 1u) << run.err;
    ASSERT_GE(run.err.size(), 2u);
    EXPECT_EQ(run.err.substr(run.err.size() - 2), "\r\n");
    size_t lastEnd = run.err.rfind("\x1b[K");
    ASSERT_NE(lastEnd, std::string::npos);
    std::string last = run.err.substr(run.err.rfind('\r', lastEnd), lastEnd - run.err.rfind('\r', lastEnd));
    EXPECT_NE(last.find("[" + std::string(30, '#') + "] 100% 240.0 KiB of 240.0 KiB"), std::string::npos)
        << last;
    EXPECT_NE(last.find("/s"), std::string::npos) << "no rate in " << last;
}

TEST_F(HostView, Update_QuietShowsOnlyTheError) {
    if (!Serve("@send\nHTTP/1.0 404 Not Found\n\nnone\n"))
        GTEST_SKIP() << skip_;
    fs::path dir = scratch_ / "app";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool viewShown;
    };
    const Case kCases[] = {
        {"quiet", {"update", "--quiet", dir.string(), Url("/BOOT.INF")}, false},
        {"lines", {"update", dir.string(), Url("/BOOT.INF")}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostRun run = Vthost(c.args, scratch_);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(CountOf(run.err, '\r'), 0u) << run.err;
        EXPECT_EQ(CountOf(run.err, '\x1b'), 0u) << run.err;
        // Both passes failed, one over each transport: both errors are told.
        const std::string error =
            "error 314: Server did not return the file: HTTP/1.0 404 Not Found (the boot file " +
            Url("/BOOT.INF") + ")\n";
        const std::string errors = "socket transport: " + error + "WinInet transport: " + error;
        if (c.viewShown) {
            EXPECT_NE(run.err.find(" ["), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(errors), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, errors);
        }
    }
}

// Covers `dir` with an empty read-only tmpfs in a mount namespace of this
// process's own (inside a user namespace of its own when not root, where
// the tmpfs is just as read-only). false when the system offers neither.
bool MountReadOnlyOver(const fs::path& dir) {
    if (geteuid() != 0) {
        const std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uidMap;
        std::ofstream("/proc/self/gid_map") << gidMap;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

// A directory that takes no new files is refused before anything is asked
// of the server, as root too: root writes into a folder of mode 0555, so
// there the run goes on, but not into a read-only mount.
TEST_F(HostView, Update_ReadOnlyDirectory_RefusedBeforeAnyRequest) {
    if (!Serve("@send\nHTTP/1.0 404 Not Found\n\n"))
        GTEST_SKIP() << skip_;
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        mode_t mode;
        bool mounted;  // a read-only mount over the directory
        bool refused;
        const char* reason;
    };
    const Case kCases[] = {
        {"mode 0555", 0555, false, !root, "Permission denied"},
        {"read-only mount", 0755, true, true, "Read-only file system"},
    };
    int skipped = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch_ / (std::string("app ") + c.name);
        fs::create_directories(dir);
        fs::permissions(dir, static_cast<fs::perms>(c.mode));
        const int before = server_->connections();
        HostRun run = Vthost({"update", dir.string(), Url("/BOOT.INF")}, scratch_, "",
                             c.mounted ? std::function<bool()>([&] { return MountReadOnlyOver(dir); })
                                       : std::function<bool()>());
        fs::permissions(dir, fs::perms::owner_all);
        if (run.status == 77) {
            ++skipped;
            continue;
        }
        if (c.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "vthost update: cannot write into " + dir.string() + ": " + c.reason + "\n");
            EXPECT_EQ(server_->connections(), before) << "the server was asked";
        } else {
            EXPECT_NE(run.err.find("error 314: "), std::string::npos) << run.err;
            EXPECT_GT(server_->connections(), before);
        }
    }
    if (skipped > 0)
        GTEST_SKIP() << "no mount namespace here for the read-only mount case";
}

TEST_F(HostCli, Version_NamesEveryModuleWithItsVersion) {
    HostRun run = Vthost({"--version"}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line : {"VTPULLWIRE.OCX 1.0.0.3", "VTSTARTER.OCX 1.0.0.2", "tv09inet.dll 0.0.0.0",
                             "system/wininet.dll ", "libvtplatform.so: no version\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing from\n" << run.out;
    EXPECT_EQ(run.out.find("error"), std::string::npos) << run.out;
}

// Errors found before anything is sent: one line naming what is wrong.
TEST_F(HostCli, ErrorsBeforeAnyRequest_SayWhatAndWhere) {
    fs::path junk = scratch_ / "junk.dll";
    std::ofstream(junk) << "not a module\n";
    fs::path readOnly = scratch_ / "ro";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const bool rootIgnoresModes = access(readOnly.c_str(), W_OK) == 0;
    // A link in a writable folder to a file in the read-only one.
    fs::permissions(readOnly, fs::perms::owner_all);
    std::ofstream(readOnly / "kept") << "old\n";
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink(readOnly / "kept", scratch_ / "link");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    };
    const std::string missing = (scratch_ / "no" / "such").string();
    const Case kCases[] = {
        {"not a URL", {"get", "notaurl"}, 2, {"'notaurl' is not a URL"}},
        {"output folder missing",
         {"get", "-o", missing + "/f", "http://127.0.0.1/"},
         23,
         {"cannot write into " + missing, "No such file or directory", "--create-dirs"}},
        {"-D folder missing",
         {"get", "-D", missing + "/h", "-o", "-", "http://127.0.0.1/"},
         23,
         {"cannot write into " + missing}},
        {"output folder read-only",
         {"get", "-o", (readOnly / "f").string(), "http://127.0.0.1/"},
         23,
         {"cannot write into " + readOnly.string(), "Permission denied"}},
        {"--create-dirs under a read-only folder",
         {"get", "--create-dirs", "-o", (readOnly / "sub" / "f").string(), "http://127.0.0.1/"},
         23,
         {"cannot make the folder " + (readOnly / "sub").string(), "Permission denied"}},
        {"output through a link into a read-only folder",
         {"get", "-o", (scratch_ / "link").string(), "http://127.0.0.1/"},
         23,
         {"cannot write into " + readOnly.string(), "Permission denied"}},
        {"update folder missing",
         {"update", missing, "http://127.0.0.1/BOOT.INF"},
         1,
         {missing + " does not exist", "--create-dirs"}},
        {"regsvr bare name not found",
         {"regsvr", "NOPE.OCX"},
         1,
         {"cannot load NOPE.OCX: error 126: not found", "looked for NOPE.OCX in", "SYSTEM32", "PATH"}},
        {"regsvr path not found",
         {"regsvr", missing + "/X.OCX"},
         1,
         {"error 126: not found (looked for " + missing + "/X.OCX)"}},
        {"regsvr not a module",
         {"regsvr", junk.string()},
         1,
         {"error 193: not a module of this platform", junk.string()}},
        // A name without an extension is looked for with ".dll" first; a
        // program that exists as given is told apart from a missing file.
        {"regsvr a program",
         {"regsvr", "/bin/ls"},
         1,
         {"cannot load /bin/ls: error 193: not a module of this platform (/bin/ls is not"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).find("read-only") != std::string::npos && rootIgnoresModes)
            continue;  // the superuser writes into any folder
        HostRun run = Vthost(c.args, scratch_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        for (const std::string& w : c.says)
            EXPECT_NE(run.err.find(w), std::string::npos) << w << " missing from\n" << run.err;
        EXPECT_EQ(CountOf(run.err, '\n'), 1u) << run.err;
    }
    EXPECT_FALSE(fs::exists(scratch_ / "no")) << "nothing was made";
    fs::permissions(readOnly, fs::perms::owner_all);
}

// vthost get against the fault server: what reaches the files, standard
// output and the exit status in each case.
TEST_F(HostView, Get_FilesKeptAndCurlHabits) {
    if (!Serve("@send\nHTTP/1.0 200 OK\n\n@send-raw\nnew body\n"))
        GTEST_SKIP() << skip_;
    server_.reset();
    const std::string kOld = "old contents\n";
    fs::path file = scratch_ / "kept.txt";
    struct Case {
        const char* name;
        const char* scenario;           // null: nothing listens
        std::vector<std::string> args;  // before the URL; FILE stands for `file`
        std::string input;
        int status;
        std::string file;              // what FILE holds afterwards
        std::string out;               // standard output
        std::vector<std::string> err;  // what standard error shows
        std::string request;           // the request bytes ("" : not checked)
    };
    const char* k404 = "@send\nHTTP/1.0 404 Not Found\nContent-Length: 9\n\n@send-raw\nnot here\\n\n";
    const char* kOk = "@send\nHTTP/1.0 200 OK\n\n@send-raw\nnew body\n";
    const Case kCases[] = {
        {"refused", nullptr, {"-o", "FILE"}, "", 7, kOld, "", {"error 10061"}, ""},
        {"reset mid-body",
         "@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@pause 300\n@reset\n",
         {"-o", "FILE"},
         "",
         56,
         kOld,
         "",
         {"error 10054"},
         ""},
        {"time-out mid-body",
         "@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@hang\n",
         {"--timeout", "1", "-o", "FILE"},
         "",
         28,
         kOld,
         "",
         {"not done within 1 seconds"},
         ""},
        {"404 with --fail",
         k404,
         {"-f", "-o", "FILE"},
         "",
         22,
         kOld,
         "",
         {"error: HTTP 404 Not Found\n"},
         ""},
        {"404 without --fail", k404, {"-o", "FILE"}, "", 0, "not here\n", "", {}, ""},
        {"404 with --fail to standard output",
         k404,
         {"--fail", "-o", "-"},
         "",
         22,
         kOld,
         "",
         {"HTTP 404"},
         ""},
        {"done", kOk, {"-s", "-o", "FILE"}, "", 0, "new body", "", {}, ""},
        {"-o - is standard output", kOk, {"-s", "-o", "-"}, "", 0, kOld, "new body", {}, ""},
        {"--data-file - reads standard input",
         kOk,
         {"-s", "--header", "Content-Length: 4", "--data-file", "-", "--"},
         std::string("a\0b\n", 4),
         0,
         kOld,
         "new body",
         {},
         "POST /x HTTP/1.0\r\nHost: {host}\r\nContent-Length: 4\r\n\r\n" + std::string("a\0b\n", 4)},
        {"411 gets the Content-Length hint",
         "@send\nHTTP/1.0 411 Length Required\n\n",
         {"--data", "abc", "-o", "-"},
         "",
         0,
         kOld,
         "",
         {"a POST needs its own header line (--header 'Content-Length: N')"},
         ""},
        {"control characters from the network are blanked",
         "@send-raw\nHTTP/1.0 404 Not\\x1b[31mRED\\x1b[0m\\x07 Found\\r\\n\\r\\n\n",
         {"-f", "-o", "FILE"},
         "",
         22,
         kOld,
         "",
         {"error: HTTP 404 Not [31mRED [0m  Found\n"},
         ""},
    };
    int host = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary) << kOld;
        std::string ip = vt::test::LoopbackAddress(1, host++);
        std::unique_ptr<FaultServer> server;
        if (c.scenario != nullptr)
            server = std::make_unique<FaultServer>(FaultScenario::Parse(c.scenario), ip, 80);
        std::vector<std::string> args{"get"};
        for (const std::string& a : c.args)
            args.push_back(a == "FILE" ? file.string() : a);
        args.push_back("http://" + ip + "/x");
        HostRun run = Vthost(args, scratch_, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(ReadAll(file), c.file);
        EXPECT_EQ(run.out, c.out);
        for (const std::string& w : c.err)
            EXPECT_NE(run.err.find(w), std::string::npos) << w << " missing from\n" << run.err;
        EXPECT_EQ(CountOf(run.err, '\x1b'), 0u) << run.err;
        EXPECT_EQ(CountOf(run.err, '\x07'), 0u) << run.err;
        if (!c.request.empty() && server) {
            std::string request = c.request;
            request.replace(request.find("{host}"), 6, ip);
            EXPECT_EQ(server->firstRequest(), request);
        }
        // Nothing but the file itself is left in its folder.
        for (const auto& e : fs::directory_iterator(scratch_))
            EXPECT_EQ(e.path().filename().string().find(".vthost-"), std::string::npos) << e.path();
    }
}

// Each cause of failure gets the exit status curl documents for it, against
// the fault server, nginx with a certificate nobody vouches for, an address
// where nothing listens and a name that resolves nowhere.
TEST_F(HostView, Get_ExitStatusFollowsCurlByCause) {
    if (!Serve("@send\nHTTP/1.0 200 OK\n\n@send-raw\nok\n"))
        GTEST_SKIP() << skip_;
    server_.reset();
    enum class Where { Port80, HighPort, Https, Nobody, NoName, SelfSigned };
    struct Case {
        const char* name;
        const char* scenario;
        Where where;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const char* kCut = "@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@close\n";
    const Case kCases[] = {
        {"host not resolved", nullptr, Where::NoName, {}, 6, "error 11900"},
        {"host not resolved, WinInet", nullptr, Where::NoName, {"--wininet"}, 6, "error 12007"},
        {"refused", nullptr, Where::Nobody, {}, 7, "error 10061"},
        {"refused, WinInet", nullptr, Where::Nobody, {"--wininet"}, 7, "error 12029"},
        {"time-out of --timeout, in a fraction of a second",
         "@send\nHTTP/1.0 200 OK\n\n@hang\n",
         Where::Port80,
         {"--timeout", "0.5"},
         28,
         "1 of 1 requests not done within 0.5 seconds"},
        {"HTTP error with --fail",
         "@send\nHTTP/1.0 503 Busy\n\n",
         Where::Port80,
         {"--fail"},
         22,
         "error: HTTP 503 Busy"},
        {"body cut short",
         kCut,
         Where::Port80,
         {},
         18,
         "error 11901: Connection error: The connection closed after 10 of the 100000 bytes"},
        {"body cut short, WinInet", kCut, Where::HighPort, {"--wininet"}, 18, "error 12030"},
        {"reset",
         "@send\nHTTP/1.0 200 OK\n\n@fill 10\n@pause 200\n@reset\n",
         Where::Port80,
         {},
         56,
         "error 10054"},
        {"write error",
         "@send\nHTTP/1.0 200 OK\n\n@send-raw\nok\n",
         Where::Port80,
         {"-o", "/dev/full"},
         23,
         "cannot write /dev/full: No space left on device"},
        {"TLS handshake", "@send\nHTTP/1.0 200 OK\n\n", Where::Https, {"--wininet"}, 35, "error 12157"},
        {"not HTTP, WinInet",
         "@send-raw\nSSH-2.0-OpenSSH\\r\\nnot http\\r\\n\\r\\n\n",
         Where::HighPort,
         {"--wininet"},
         8,
         "error 12152"},
        {"certificate refused", nullptr, Where::SelfSigned, {"--wininet"}, 60, "error 12045"},
    };
    vt::test::NginxSite site("vthost-tls");
    int host = 40;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string ip = vt::test::LoopbackAddress(1, host++);
        std::unique_ptr<FaultServer> server;
        if (c.scenario != nullptr)
            server = std::make_unique<FaultServer>(FaultScenario::Parse(c.scenario), ip,
                                                   c.where == Where::Port80 ? 80 : 0);
        std::string url;
        switch (c.where) {
            case Where::Port80:
            case Where::Nobody:
                url = "http://" + ip + "/x";
                break;
            case Where::HighPort:
                url = server->url("/x");
                break;
            case Where::Https:
                url = "https://" + ip + ":" + std::to_string(server->port()) + "/x";
                break;
            case Where::NoName:
                url = "http://no-such-host.invalid/x";
                break;
            case Where::SelfSigned: {
                const fs::path cert = site.dir() / "cert.pem";
                const fs::path key = site.dir() / "key.pem";
                const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + ip +
                                         " -addext subjectAltName=IP:" + ip + " -keyout " + key.string() +
                                         " -out " + cert.string() + " >/dev/null 2>&1";
                ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
                site.Put("x", "secret\n");
                vt::test::Nginx::Options options;
                options.address = ip;
                options.certFile = cert;
                options.keyFile = key;
                vt::test::Nginx* nginx = site.Serve(options);
                ASSERT_NE(nginx, nullptr) << site.skip;
                url = nginx->url("/x");
                break;
            }
        }
        std::vector<std::string> args{"get", "-s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end())
            args.insert(args.end(), {"-o", (scratch_ / "out").string()});
        args.push_back(url);
        HostRun run = Vthost(args, scratch_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(scratch_ / "out")) << "a failed request wrote its output";
    }
}

// -i, -D, -O and --create-dirs: where the header block and the body go.
TEST_F(HostView, Get_HeadersAndNamesWhereCurlPutsThem) {
    if (!Serve("@send\nHTTP/1.0 200 OK\nX-Kind: test\n\n@send-raw\nnew body\n"))
        GTEST_SKIP() << skip_;
    const std::string head = "HTTP/1.0 200 OK\r\nX-Kind: test\r\n\r\n";
    const fs::path deep = scratch_ / "made" / "on" / "demand";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // before the URL, whose path is /dir/page.txt
        std::string out;                // standard output
        std::vector<std::pair<fs::path, std::string>> files;
    };
    const Case kCases[] = {
        {"-i to standard output", {"-i"}, head + "new body", {}},
        {"--include into -o",
         {"--include", "-o", (scratch_ / "a").string()},
         "",
         {{scratch_ / "a", head + "new body"}}},
        {"-D FILE",
         {"-D", (scratch_ / "h").string(), "-o", (scratch_ / "b").string()},
         "",
         {{scratch_ / "h", head}, {scratch_ / "b", "new body"}}},
        {"-D - before the body", {"--dump-header", "-"}, head + "new body", {}},
        {"-O into --output-dir",
         {"-O", "--output-dir", scratch_.string()},
         "",
         {{scratch_ / "page.txt", "new body"}}},
        {"--create-dirs",
         {"--create-dirs", "-o", (deep / "f").string(), "-D", (deep / "g" / "h").string()},
         "",
         {{deep / "f", "new body"}, {deep / "g" / "h", head}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"get", "-s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(Url("/dir/page.txt"));
        HostRun run = Vthost(args, scratch_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        for (const auto& [path, bytes] : c.files)
            EXPECT_EQ(ReadAll(path), bytes) << path;
    }
}

// Notes are not errors: -s hides them; the lines of an error stay.
// A stop signal in the middle of a body ends vthost get cleanly: exit
// 128+N, the output file as it was and no temporary file beside it. SIGHUP
// (a closed terminal) is one of them: it must not end the process where it
// stands.
TEST_F(HostView, Get_StopSignalsMidBody_EndCleanlyAndKeepTheOutput) {
    if (!Serve("@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@hang\n"))
        GTEST_SKIP() << skip_;
    const fs::path folder = scratch_ / "out";
    const fs::path kept = folder / "kept";
    const fs::path errFile = scratch_ / "stderr";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(kept, std::ios::binary) << "old";
        // Once the body has begun (the view says a response came), a child
        // of the one that becomes vthost sends the signal.
        HostRun run = Vthost({"get", "-o", kept.string(), Url("/x")}, scratch_, "", [signal, errFile] {
            const pid_t target = getpid();
            if (fork() == 0) {
                for (int i = 0; i < 3000 && ReadAll(errFile).find("Received response") == std::string::npos;
                     ++i)
                    usleep(10000);
                kill(target, signal);
                _exit(0);
            }
            return true;
        });
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(ReadAll(kept), "old");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"kept"});
    }
}

TEST_F(HostView, Get_QuietHidesNotes) {
    if (!Serve("@send\nHTTP/1.0 411 Length Required\n\n"))
        GTEST_SKIP() << skip_;
    struct Case {
        std::vector<std::string> args;
        const char* note;
    };
    const Case kCases[] = {
        {{"--data", "abc", Url("/form")}, "a POST needs its own header line"},
        {{"https://" + vt::test::LoopbackAddress(1, 39) + "/x"}, "goes through the WinInet transport"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.note);
        std::vector<std::string> args{"get", "-o", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_NE(Vthost(args, scratch_).err.find(c.note), std::string::npos);
        args.insert(args.begin() + 1, "-s");
        HostRun quiet = Vthost(args, scratch_);
        EXPECT_EQ(quiet.err.find(c.note), std::string::npos) << quiet.err;
        EXPECT_EQ(quiet.err.find("vthost get:"), std::string::npos) << quiet.err;
    }
}

// A pipe (as a device such as /dev/null) is written where it is: the body
// goes into it and it stays a pipe, with no file put in its place.
TEST_F(HostView, Get_IntoAPipe_WritesItInPlace) {
    if (!Serve("@send\nHTTP/1.0 200 OK\n\n@send-raw\nnew body\n"))
        GTEST_SKIP() << skip_;
    fs::path pipe = scratch_ / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading first, so that vthost's open does not wait.
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    HostRun run = Vthost({"get", "-s", "-o", pipe.string(), Url("/x")}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    char buffer[64] = {};
    ssize_t n = read(reader, buffer, sizeof buffer);
    close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "new body");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    for (const auto& e : fs::directory_iterator(scratch_))
        EXPECT_EQ(e.path().filename().string().find(".vthost-"), std::string::npos) << e.path();
}

// A body of several MiB is turned back into bytes and written in pieces,
// the writing on a thread of its own: every byte value arrives in its
// place, also in the last, short piece, and a write that fails midway
// ends the transfer with the write's own error.
TEST_F(HostView, Get_LargeBody_WrittenWholeOrFailsWithTheWritesError) {
    vt::test::NginxSite site("vthost-large");
    std::string body((9u << 20) + 12345, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + (i >> 20)) & 0xFF);
    site.Put("big.bin", body);
    vt::test::Nginx::Options options;
    options.address = vt::test::LoopbackAddress(1, 90);
    options.port80 = true;
    vt::test::Nginx* nginx = site.Serve(options);
    if (nginx == nullptr)
        GTEST_SKIP() << site.skip;
    const fs::path file = scratch_ / "big.bin";
    struct Case {
        const char* name;
        std::string output;
        int status;
        const char* says;
    };
    const Case kCases[] = {
        {"regular file", file.string(), 0, ""},
        {"device that is full", "/dev/full", 23, "cannot write /dev/full: No space left on device"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostRun run =
            Vthost({"get", "-s", "-o", c.output, "http://" + options.address + "/big.bin"}, scratch_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.size(), body.size());
    EXPECT_TRUE(stored == body) << "the stored body differs from the served one";
}

TEST_F(HostView, Get_SeveralUrls_OwnFilesContextsAndWorstStatus) {
    if (!Serve("@send\nHTTP/1.0 200 OK\n\n@send-raw\nzero\n"))
        GTEST_SKIP() << skip_;
    std::vector<std::unique_ptr<FaultServer>> servers;
    std::vector<std::string> urls;
    const std::vector<std::string> kBodies = {"one", "two", "three"};
    for (size_t i = 0; i < kBodies.size(); ++i) {
        std::string ip = vt::test::LoopbackAddress(2, static_cast<int>(i) + 1);
        servers.push_back(std::make_unique<FaultServer>(
            FaultScenario::Parse("@send\nHTTP/1.0 200 OK\n\n@send-raw\n" + kBodies[i] + "\n"), ip, 80));
        urls.push_back("http://" + ip + "/dir/f" + std::to_string(i) + ".txt");
    }
    // A fourth URL where nothing listens: the worst status wins.
    const std::string refused = "http://" + vt::test::LoopbackAddress(2, 9) + "/dir/f3.txt";

    // -o per URL, --events: one stream with each event's own context.
    std::vector<std::string> args{"get", "--events", "--context", "7"};
    for (size_t i = 0; i < urls.size(); ++i) {
        args.push_back("-o");
        args.push_back((scratch_ / ("out" + std::to_string(i))).string());
    }
    args.insert(args.end(), urls.begin(), urls.end());
    HostRun run = Vthost(args, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, int> dones;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json e = nlohmann::json::parse(line);  // JSON lines only
        if (e["event"] == "Done") {
            ++dones[e["context"].get<int>()];
            EXPECT_EQ(e["error"], 0);
        }
        if (e["event"] == "SendRequest") {
            EXPECT_TRUE(e["result"].get<bool>()) << line;
        }
    }
    EXPECT_EQ(dones, (std::map<int, int>{{7, 1}, {8, 1}, {9, 1}})) << run.out;
    for (size_t i = 0; i < urls.size(); ++i)
        EXPECT_EQ(ReadAll(scratch_ / ("out" + std::to_string(i))), kBodies[i]);

    // --output-dir names each file by the URL's last segment.
    fs::path dir = scratch_ / "dl";
    fs::create_directories(dir);
    std::vector<std::string> withRefused = urls;
    withRefused.push_back(refused);
    args = {"get", "-s", "--output-dir", dir.string()};
    args.insert(args.end(), withRefused.begin(), withRefused.end());
    run = Vthost(args, scratch_);
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_NE(run.err.find("error 10061"), std::string::npos) << run.err;
    for (size_t i = 0; i < urls.size(); ++i)
        EXPECT_EQ(ReadAll(dir / ("f" + std::to_string(i) + ".txt")), kBodies[i]);
    EXPECT_FALSE(fs::exists(dir / "f3.txt"));
}

TEST_F(HostView, Get_HttpsAndPortsGoThroughWinInetUnlessSocket) {
    if (!Serve("@send\nHTTP/1.0 200 OK\nContent-Length: 2\n\n@send-raw\nok\n"))
        GTEST_SKIP() << skip_;
    // A second server on a high port of the same address.
    FaultServer high(FaultScenario::Parse("@send\nHTTP/1.0 200 OK\nContent-Length: 4\n\n@send-raw\nhigh\n"),
                     Address());
    const std::string kNote = "goes through the WinInet transport";
    const std::string portUrl = "http://" + Address() + ":" + std::to_string(high.port()) + "/x";
    struct Case {
        std::vector<std::string> args;
        std::string url;
        bool noted;
        int status;
        std::string body;   // of the -o file when status is 0
        std::string error;  // on standard error when status is not 0
    };
    const Case kCases[] = {
        {{}, Url("/x"), false, 0, "ok", ""},
        {{}, portUrl, true, 0, "high", ""},
        // Nothing serves TLS there: the WinInet transport's refusal, never
        // a plain-text exchange with port 80.
        {{}, "https://" + Address() + "/x", true, 7, "", "error 12029"},
        {{"--socket"},
         "https://" + Address() + "/x",
         false,
         1,
         "",
         "error 11903: Connection error: The socket transport speaks plain HTTP only"},
        {{"--socket"},
         portUrl,
         false,
         6,
         "",
         "error 11900: Connection error: Can not connect to server.  Please check your connection. The "
         "socket "
         "transport connects to port 80 only, and this URL names port " +
             std::to_string(high.port()) + "."},
        {{"--quiet"}, portUrl, false, 0, "high", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url + (c.args.empty() ? "" : " " + c.args[0]));
        fs::remove(scratch_ / "w");
        std::vector<std::string> args{"get"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", (scratch_ / "w").string(), c.url});
        HostRun run = Vthost(args, scratch_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.find(kNote) != std::string::npos, c.noted) << run.err;
        if (c.noted) {
            EXPECT_EQ(run.err.find(kNote), run.err.find(c.url) + c.url.size() + 1) << "names the URL first";
            EXPECT_EQ(run.err.find(kNote, run.err.find(kNote) + 1), std::string::npos) << "one line";
        }
        if (c.status == 0)
            EXPECT_EQ(ReadAll(scratch_ / "w"), c.body);
        else
            EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    // One run, each URL with the transport that serves it: the note names
    // the first URL sent through WinInet and counts the others.
    HostRun mixed = Vthost({"get", "-o", (scratch_ / "m1").string(), "-o", (scratch_ / "m2").string(), "-o",
                            (scratch_ / "m3").string(), portUrl, Url("/x"), portUrl + "?again"},
                           scratch_);
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(ReadAll(scratch_ / "m1"), "high");
    EXPECT_EQ(ReadAll(scratch_ / "m2"), "ok");
    EXPECT_EQ(ReadAll(scratch_ / "m3"), "high");
    EXPECT_NE(mixed.err.find("vthost get: " + portUrl + " and 1 more " + kNote), std::string::npos)
        << mixed.err;
}

TEST_F(HostView, Get_AnswerWithoutStatusLine_FailsAndWritesNothing) {
    struct Case {
        const char* name;
        const char* scenario;
        int status;  // curl's: an empty reply, a reply that is not HTTP
        std::string error;
    };
    const Case kCases[] = {
        {"closed before any byte", "@close\n", 52,
         "error 11902: Connection error: The server closed the connection without sending a response."},
        {"bytes without a header block", "@send-raw\nnot http at all\n", 8,
         "has no HTTP status line (15 bytes)"},
        {"a header block without a status line", "@send\nContent-Type: text/plain\n\n@send-raw\nbody\n", 8,
         "has no HTTP status line (4 bytes)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        if (!Serve(c.scenario))
            GTEST_SKIP() << skip_;
        std::ofstream(scratch_ / "kept", std::ios::binary) << "old";
        HostRun run = Vthost({"get", "-o", (scratch_ / "kept").string(), Url("/x")}, scratch_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(ReadAll(scratch_ / "kept"), "old");
    }
}

TEST_F(HostView, Get_BodyOnTheTerminal_StartsOnALineOfItsOwn) {
    if (!Serve("@send\nHTTP/1.0 200 OK\nContent-Length: 11\n\n@send-raw\nBODY-BYTES\\n\n"))
        GTEST_SKIP() << skip_;
    ASSERT_EQ(Vthost({"get", "--quiet", "-o", (scratch_ / "r").string(), Url("/first")}, scratch_).status, 0);
    HostRun run = VthostOnTerminal({"get", Url("/body")}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    size_t body = run.err.find("BODY-BYTES");
    ASSERT_NE(body, std::string::npos) << run.err;
    // The progress line ended (CR LF on the terminal) before the body, and
    // nothing redraws after it.
    ASSERT_GE(body, 2u);
    EXPECT_EQ(run.err.substr(body - 2, 2), "\r\n") << run.err;
    EXPECT_EQ(run.err.find("\x1b[K", body), std::string::npos) << run.err;
    EXPECT_NE(run.err.rfind("\x1b[K", body), std::string::npos) << "a progress line was drawn";
}

// A binary body would drive a terminal: refused with exit 23 and the way
// round it, unless -o - asks for it.
TEST_F(HostView, Get_BinaryBodyOnTheTerminal_RefusedUnlessAskedFor) {
    if (!Serve("@send\nHTTP/1.0 200 OK\n\n@send-raw\nBIN\\x00ARY\n"))
        GTEST_SKIP() << skip_;
    ASSERT_EQ(Vthost({"get", "--quiet", "-o", (scratch_ / "r").string(), Url("/first")}, scratch_).status, 0);
    HostRun refused = VthostOnTerminal({"get", "-s", Url("/bin")}, std::chrono::seconds(30));
    EXPECT_EQ(refused.status, 23) << refused.err;
    EXPECT_NE(refused.err.find("the body is binary and standard output is a terminal"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("use -o - to write it there anyway"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("BIN"), std::string::npos) << refused.err;
    HostRun forced = VthostOnTerminal({"get", "-s", "-o", "-", Url("/bin")}, std::chrono::seconds(30));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find(std::string("BIN\0ARY", 7)), std::string::npos) << forced.err;
}

// The example site (three files, the last one a program that prints when
// it is launched) served by nginx.
class HostUpdate : public HostView {
protected:
    // Copies the example site with its URLs pointed at `base`.
    fs::path Site(const std::string& base) {
        fs::path site = scratch_ / "site";
        fs::create_directories(site);
        for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"})
            fs::copy_file(fs::path(VT_BUILD_DIR) / "examples/site" / f, site / f,
                          fs::copy_options::overwrite_existing);
        std::string inf = ReadAll(fs::path(VT_BUILD_DIR) / "examples/site/BOOT.INF");
        for (size_t at; (at = inf.find("http://127.0.80.1")) != std::string::npos;)
            inf.replace(at, 17, base);
        std::ofstream(site / "BOOT.INF", std::ios::binary) << inf;
        return site;
    }
    // A new publisher key, trusted by the root (keygen, trust add): its
    // public key, empty after a failure.
    std::string TrustNewKey() {
        const fs::path key = scratch_ / "publisher.pem";
        HostRun made = Vthost({"keygen", key.string()}, scratch_);
        std::string publicKey = made.out.substr(0, made.out.find('\n'));
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(Vthost({"trust", "add", publicKey}, scratch_).status, 0);
        signingKey_ = key;
        return made.status == 0 ? publicKey : "";
    }
    // Signs the site's boot file with the key of TrustNewKey (sign).
    void SignBootFile(const fs::path& site) {
        HostRun signing = Vthost({"sign", signingKey_.string(), (site / "BOOT.INF").string()}, scratch_);
        EXPECT_EQ(signing.status, 0) << signing.err;
    }
    // One byte in the middle of `file` changed: same size, another digest.
    static void Flip(const fs::path& file) {
        std::string bytes = ReadAll(file);
        bytes[bytes.size() / 2] ^= 1;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    fs::path signingKey_;

    // The example site on nginx at port 80 of Base(), with the fault server
    // beside it sending `scenario`; false with skip_ set when either cannot
    // run here.
    bool StartSite(const std::string& scenario) {
        if (!Serve(scenario))
            return false;
        site_ = Site(Base());
        nginx_ = StartNginx(site_, true);
        if (nginx_->running())
            return true;
        skip_ = nginx_->skipReason();
        return false;
    }
    static std::string Base() { return "http://" + vt::test::LoopbackAddress(3, 1); }
    // The starter upper-cases the boot file, its URLs too.
    static std::string UpperBase() { return "HTTP://" + vt::test::LoopbackAddress(3, 1); }
    fs::path site_;
    std::unique_ptr<vt::test::Nginx> nginx_;

    std::unique_ptr<vt::test::Nginx> StartNginx(const fs::path& site, bool port80) {
        vt::test::Nginx::Options options;
        options.root = site;
        options.address = vt::test::LoopbackAddress(3, 1);
        options.port80 = port80;
        return std::make_unique<vt::test::Nginx>(options);
    }
};

TEST_F(HostUpdate, Events_StandardOutputHoldsJsonOnly) {
    if (!Serve("@send\nHTTP/1.0 404 Not Found\n\n"))
        GTEST_SKIP() << skip_;
    fs::path site = Site("http://" + vt::test::LoopbackAddress(3, 1));
    auto nginx = StartNginx(site, true);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();
    fs::path app = scratch_ / "app";
    HostRun run =
        Vthost({"update", "--events", "--create-dirs", app.string(), nginx->url("/BOOT.INF")}, scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> kinds;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(nlohmann::json::accept(line)) << "not JSON: " << line;
        kinds.push_back(nlohmann::json::parse(line).value("event", ""));
    }
    // The call's result, the starter's steps and its one Done, last.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "UpdateFiles"), 1) << run.out;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Step") + 2, static_cast<std::ptrdiff_t>(kinds.size()))
        << run.out;
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "Done") << run.out;
    // The launched program ran, and what it printed went to standard error.
    for (int i = 0; i < 100 && !fs::exists(app / "VIEWER.RUN"); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(app / "VIEWER.RUN"));
}

TEST_F(HostUpdate, ErrorsNameTheEntry) {
    if (!StartSite("@send\nHTTP/1.0 404 Not Found\n\n"))
        GTEST_SKIP() << skip_;
    const std::string base = Base();
    const std::string upper = UpperBase();
    const fs::path& site = site_;
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string says;
    };
    const Case kCases[] = {
        {"missing file", [&] { fs::remove(site / "UTILS.DLL"); },
         "error 314: Server did not return the file: HTTP/1.1 404 Not Found (entry UTILS.DLL from " + upper +
             "/UTILS.DLL)\n"},
        {"wrong checksum",
         [&] {
             std::string bytes = ReadAll(site / "TV09INET.DLL");
             bytes[100] ^= 1;
             std::ofstream(site / "TV09INET.DLL", std::ios::binary) << bytes;
         },
         "error 313: Download does not match its checksum (entry TV09INET.DLL from " + upper +
             "/TV09INET.DLL)\n"},
        {"boot file missing", [&] { fs::remove(site / "BOOT.INF"); },
         "error 314: Server did not return the file: HTTP/1.1 404 Not Found (the boot file " + base +
             "/BOOT.INF)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Site(base);
        c.spoil();
        fs::path app = scratch_ / (std::string("app-") + c.name);
        fs::create_directories(app);
        HostRun run = Vthost({"update", app.string(), base + "/BOOT.INF"}, scratch_);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The first failure, over the socket transport, is told with the switch.
        EXPECT_NE(run.err.find("switched to the WinInet transport and started over after "),
                  std::string::npos)
            << run.err;
        // The first failure is this very one, told in full.
        EXPECT_NE(run.err.find("started over after " + c.says), std::string::npos) << run.err;
    }
}

// The lines of `err` that start with one of `names` and two blanks: the
// per-file lines of vthost update.
std::vector<std::string> FileLines(const std::string& err, const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        for (const std::string& name : names)
            if (line.rfind(name + "  ", 0) == 0)
                lines.push_back(line);
    return lines;
}

// The example site as the demo sets it up, signed by a trusted key, and
// before any key is trusted: the signature is no file of the run, every
// line names the file the starter took up with that file's own size, and
// an error names the entry it concerns, in the first pass (told with the
// transport switch) and in the second.
TEST_F(HostUpdate, ExampleSite_EachLineAndErrorNamesTheEntryTheStarterTookUp) {
    if (!StartSite("@send\nHTTP/1.0 404 Not Found\n\n"))
        GTEST_SKIP() << skip_;
    const std::string base = Base();
    const std::string upper = UpperBase();
    const fs::path& site = site_;
    const std::vector<std::string> kFiles = {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"};
    const std::string utilsSize = vthost::ProgressView::FormatBytes(
        static_cast<int64_t>(fs::file_size(fs::path(VT_BUILD_DIR) / "examples/site/UTILS.DLL")));
    struct Case {
        const char* name;
        bool signedByTrustedKey;  // else no key is trusted yet
        bool installedFirst;      // a run of the intact site comes first
        std::function<void(const fs::path& app)> spoil;
        std::vector<std::string> lines;   // files with a line of their own
        std::vector<std::string> absent;  // files without one
        std::string says;                 // the outcome, or the error of both passes
    };
    auto pastSize = [&](const fs::path&) {
        std::ofstream(site / "UTILS.DLL", std::ios::binary | std::ios::app) << std::string(4u << 20, 'x');
    };
    const std::string pastSizeError =
        "error 309: Download file size does not match inf file. (entry UTILS.DLL from " + upper +
        "/UTILS.DLL)\n";
    // The cases without a key come first: the key, once trusted, stays.
    const Case kCases[] = {
        {"unsigned, an installed file of the right size with another digest",
         false,
         true,
         [&](const fs::path& app) { Flip(app / "UTILS.DLL"); },
         {"UTILS.DLL"},
         {"TV09INET.DLL", "VIEWER.EXE"},
         "update done: 1 file fetched (" + utilsSize + "), 2 current\n"},
        {"unsigned, a download past its SIZE, cancelled (309)",
         false,
         false,
         pastSize,
         {},
         {"UTILS.DLL"},
         pastSizeError},
        {"every file fetched", true, false, nullptr, kFiles, {}, "update done: 3 files fetched ("},
        {"nothing to fetch",
         true,
         true,
         nullptr,
         {},
         kFiles,
         "update done: nothing fetched, 3 files current\n"},
        {"an installed file of the right size with another digest",
         true,
         true,
         [&](const fs::path& app) { Flip(app / "UTILS.DLL"); },
         {"UTILS.DLL"},
         {"TV09INET.DLL", "VIEWER.EXE"},
         "update done: 1 file fetched (" + utilsSize + "), 2 current\n"},
        {"a middle entry missing (404)",
         true,
         false,
         [&](const fs::path&) { fs::remove(site / "UTILS.DLL"); },
         {},
         {"UTILS.DLL"},
         "error 314: Server did not return the file: HTTP/1.1 404 Not Found (entry UTILS.DLL from " + upper +
             "/UTILS.DLL)\n"},
        {"a download past its SIZE, cancelled (309)",
         true,
         false,
         pastSize,
         {},
         {"UTILS.DLL"},
         pastSizeError},
        {"a download with another digest (313)",
         true,
         false,
         [&](const fs::path&) { Flip(site / "VIEWER.EXE"); },
         {"VIEWER.EXE"},
         {},
         "error 313: Download does not match its checksum (entry VIEWER.EXE from " + upper +
             "/VIEWER.EXE)\n"},
    };
    std::string key;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.signedByTrustedKey && key.empty()) {
            key = TrustNewKey();
            ASSERT_FALSE(key.empty());
        }
        Site(base);
        if (c.signedByTrustedKey)
            SignBootFile(site);
        const fs::path app = scratch_ / (std::string("app-") + c.name);
        fs::create_directories(app);
        if (c.installedFirst) {
            ASSERT_EQ(Vthost({"update", app.string(), base + "/BOOT.INF"}, scratch_).status, 0);
        }
        if (c.spoil)
            c.spoil(app);
        HostRun run = Vthost({"update", app.string(), base + "/BOOT.INF"}, scratch_);
        const bool failed = c.says.rfind("error ", 0) == 0;
        EXPECT_EQ(run.status, failed ? 1 : 0) << run.err;
        EXPECT_NE(run.err.find(c.signedByTrustedKey
                                   ? "boot file signature verified with the trusted key " + key + "\n"
                                   : "boot file signature not checked: no key is trusted\n"),
                  std::string::npos)
            << run.err;
        if (failed) {
            EXPECT_NE(run.err.find("started over after " + c.says), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("socket transport: " + c.says + "WinInet transport: " + c.says),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        // Every file line carries its file's size as served; the
        // signature (89 bytes) is no file of the run.
        const std::vector<std::string> lines = FileLines(
            run.err, {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE", "BOOT.INF", "BOOT.INF.SIG", "BOOT.INF.sig"});
        for (const std::string& line : lines) {
            const std::string name = line.substr(0, line.find(' '));
            ASSERT_TRUE(fs::exists(site / name)) << line;
            // "NAME  SIZE", and the rate after two more blanks when the
            // download took a measurable time.
            const std::string named =
                name + "  " +
                vthost::ProgressView::FormatBytes(static_cast<int64_t>(fs::file_size(site / name)));
            EXPECT_TRUE(line == named || line.rfind(named + "  ", 0) == 0) << line;
        }
        EXPECT_EQ(run.err.find(" 89 B"), std::string::npos) << run.err;
        for (const std::string& name : c.lines)
            EXPECT_FALSE(FileLines(run.err, {name}).empty()) << name << " has no line in\n" << run.err;
        for (const std::string& name : c.absent)
            EXPECT_TRUE(FileLines(run.err, {name}).empty()) << name << " has a line in\n" << run.err;
    }
}

// The transport switch tells the failure that caused it, with its number
// and text, whatever failed; when the second pass fails too, both errors.
TEST_F(HostUpdate, TransportSwitch_TellsTheFirstFailuresOwnError) {
    if (!StartSite("@close\n"))
        GTEST_SKIP() << skip_;
    const std::string base = Base();
    struct Case {
        const char* name;
        std::function<void(const fs::path& app)> spoil;
        std::string url;
        std::vector<std::string> says;
    };
    const Case kCases[] = {
        {"a store that fails (311)",
         [&](const fs::path& app) { fs::create_directories(app / "UTILS.DLL" / "inside"); },
         base + "/BOOT.INF",
         {"switched to the WinInet transport and started over after error 311: Failed to store downloaded "
          "file: UTILS.DLL: ",
          "(entry UTILS.DLL, storing " + (scratch_ / "app-311" / "UTILS.DLL").string() + ")\n"}},
        {"a boot file without its signature (316)",
         [&](const fs::path&) { TrustNewKey(); },
         base + "/BOOT.INF",
         {"switched to the WinInet transport and started over after error 316: Boot file signature does not "
          "match: HTTP/1.1 404 Not Found (the boot file " +
          base + "/BOOT.INF)\n"}},
        {"a connection closed before any answer",
         nullptr,
         Url("/BOOT.INF"),
         {"switched to the WinInet transport and started over after error 11902: Connection error: The "
          "server closed the connection without sending a response. (the boot file " +
              Url("/BOOT.INF") + ")\n",
          "WinInet transport: error 12152: "}},
        {"a transport that cannot start, then a port that refuses",
         nullptr,
         base + ":1/BOOT.INF",
         {"socket transport: error 11900: ", "WinInet transport: error 12029: ",
          "(the boot file " + base + ":1/BOOT.INF)\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Site(base);
        const fs::path app =
            scratch_ /
            (std::string("app-") + (std::string(c.name).find("311") != std::string::npos ? "311" : c.name));
        fs::create_directories(app);
        if (c.spoil)
            c.spoil(app);
        HostRun run = Vthost({"update", app.string(), c.url}, scratch_);
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& says : c.says)
            EXPECT_NE(run.err.find(says), std::string::npos) << says << "\nmissing from\n" << run.err;
        EXPECT_EQ(run.err.find("()"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("refused the response"), std::string::npos) << run.err;
    }
}

TEST_F(HostUpdate, OnATerminal_FilesTakenUpAndTheTransportSwitch) {
    if (!Serve("@send\nHTTP/1.0 404 Not Found\n\n"))
        GTEST_SKIP() << skip_;
    // nginx on a high port: the socket transport goes to port 80, where
    // nothing listens, and the starter switches to WinInet.
    auto nginx = StartNginx(scratch_ / "site", false);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();
    fs::path site = Site(nginx->url(""));
    ASSERT_EQ(Vthost({"get", "--quiet", "-o", (scratch_ / "r").string(), Url("/first")}, scratch_).status, 0);
    ASSERT_EQ(Vthost({"regsvr", std::string(VT_BIN_DIR) + "/VTSTARTER.OCX"}, scratch_).status, 0);
    fs::path app = scratch_ / "app";
    fs::create_directories(app);
    HostRun run =
        VthostOnTerminal({"update", app.string(), nginx->url("/BOOT.INF")}, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string& t = run.err;
    // Port 80 refuses at once: the request fails to start, with the
    // socket transport's own error.
    size_t switched = t.find("\rswitched to the WinInet transport and started over after error 11900: ");
    EXPECT_NE(switched, std::string::npos) << t;
    EXPECT_NE(t.find("(the boot file " + nginx->url("/BOOT.INF") + ")\x1b[K\r\n", switched),
              std::string::npos)
        << t;
    for (const char* file : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
        // The file's name and its size as served (the build decides it).
        const std::string name =
            std::string(file) + "  " +
            vthost::ProgressView::FormatBytes(static_cast<int64_t>(fs::file_size(site / file))) + "  ";
        size_t at = t.find("\r" + name);
        EXPECT_NE(at, std::string::npos) << name << " missing from\n" << t;
        EXPECT_GT(at, switched);
        // A line of its own: the redrawn line is cleared before it, and it ends.
        size_t end = t.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string noteLine = t.substr(at + 1, end - at - 1);
        EXPECT_NE(noteLine.find("/s"), std::string::npos) << noteLine;
        EXPECT_EQ(noteLine.find('\r'), std::string::npos) << noteLine;
    }
    int64_t total = 0;
    for (const char* file : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"})
        total += static_cast<int64_t>(fs::file_size(site / file));
    EXPECT_NE(t.find("update done: 3 files fetched (" + vthost::ProgressView::FormatBytes(total) +
                     "), 0 current\r\n"),
              std::string::npos)
        << t;
}

}  // namespace
