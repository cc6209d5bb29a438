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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/FaultServer.h"
#include "support/Loopback.h"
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

// Runs vthost with `args`, standard output and error to files, no input.
HostRun Vthost(const std::vector<std::string>& args, const fs::path& scratch) {
    fs::path out = scratch / "stdout";
    fs::path err = scratch / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0)
            _exit(127);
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
        {{"--help"}, {"regsvr", "get", "update", "--help", "VT_ROOT"}},
        {{"-h"}, {"regsvr", "get", "update"}},
        {{"get", "--help"},
         {"--wininet", "--header", "--data", "--data-file", "--context", "--events", "--quiet", "-o",
          "--snapshot", "--help", "Exit status"}},
        {{"get", "-h"}, {"--quiet"}},
        {{"update", "--help"}, {"--events", "--quiet", "--snapshot", "--timeout", "--help", "Exit status"}},
        {{"update", "-h"}, {"--quiet"}},
        {{"regsvr", "--help"}, {"/u", "--help", "Exit status"}},
        {{"regsvr", "-h"}, {"/u"}},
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
        {{"update", "--timeout", "0", "D", "U"}, "vthost update: --timeout needs 1 to 86400 seconds", "'0'"},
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
            skip_ = e.what();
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
        const std::string error = "error 314: Server did not return the file: HTTP/1.0 404 Not Found\n";
        if (c.viewShown) {
            EXPECT_NE(run.err.find(" ["), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, error);
        }
    }
}

}  // namespace
