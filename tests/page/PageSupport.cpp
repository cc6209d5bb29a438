#include "page/PageSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <windows.h>

#include "support/Loopback.h"

namespace page_test {

namespace {

// A file of /proc, or "" when it cannot be read: the process may end while
// it is being read, which a stream reports by throwing.
std::string ReadProcFile(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[4096];
    // Reads to the end without asking for a size. A read that fails midway ends the loop too, and
    // the bytes read so far are returned.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
}

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";

bool HaveChromium() {
    const char* given = std::getenv("VT_CHROMIUM");
    if (given != nullptr && *given != '\0')
        return access(given, X_OK) == 0;
    return OnPath("chromium");
}

}  // namespace

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

uint32_t Fnv(const std::u16string& text) {
    uint32_t h = 0x811c9dc5u;
    for (char16_t c : text) {
        h ^= c;
        h *= 0x01000193u;
    }
    return h;
}

std::u16string AnsiToUtf16(const std::string& bytes) {
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ServeExampleSite(const std::string& folder) {
    Servers& s = Servers::Get();
    fs::path to = s.site() / folder;
    fs::remove_all(to);
    fs::copy(fs::path(VT_BUILD_DIR) / "examples/site", to, fs::copy_options::recursive);
    // The boot file is rewritten before it is signed, because the signature has to cover the bytes
    // that nginx will serve.
    std::string boot = ReadAll(to / "BOOT.INF");
    // Every URL of the boot file is http://ADDRESS/NAME.
    for (size_t at = 0; (at = boot.find("http://", at)) != std::string::npos;) {
        size_t slash = boot.find('/', at + 7);
        if (slash == std::string::npos)
            break;
        std::string to = s.Url("/" + folder + "/");
        boot.replace(at, slash + 1 - at, to);
        at += to.size();
    }
    WriteAll(to / "BOOT.INF", boot);
    int status = -1;
    RunVthost({"sign", (fs::path(VT_BUILD_DIR) / "examples/key/publisher.pem").string(),
               (to / "BOOT.INF").string()},
              &status);
    if (status != 0)
        std::fprintf(stderr, "vthost sign failed (%d): the example site's signature is stale\n", status);
}

std::string ExamplePublisherKey() {
    std::string key = ReadAll(fs::path(VT_BUILD_DIR) / "examples/key/publisher.pub");
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
        key.pop_back();
    return key;
}

namespace {

// In a child: runs vthost with the arguments `all` (its own path first).
[[noreturn]] void ExecVthost(std::vector<std::string>& all) {
    // The pointers refer to the strings in `all`, which must stay unchanged until execv. The list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kVthost.c_str(), argv.data());
    // Reached when execv fails. _exit skips static destructors, so the child's copy of Servers
    // cannot delete the directory the parent is still serving.
    _exit(127);
}

}  // namespace

std::string RunVthost(const std::vector<std::string>& args, int* status) {
    *status = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> all = {kVthost};
        all.insert(all.end(), args.begin(), args.end());
        ExecVthost(all);
    }
    // The parent must give up its write end, or the read below would never see the end of the
    // output.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would
    // otherwise block on writing while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int wstatus = 0;
    // *status stays -1 when the fork failed or a signal ended the child, so -1 never stands for a
    // real exit status.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        *status = WEXITSTATUS(wstatus);
    return out;
}

// Pairs are applied in order, and each search starts again from the beginning of the text. A value
// must therefore not contain its own placeholder, or the loop would not end.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [from, to] : values)
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

// The same size gives the same bytes on every run. The generator wraps modulo 2^32, and bits 23 to
// 30 are taken because the low bits of such a generator repeat after short periods.
std::string Pattern(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 23);
    }
    return out;
}

std::vector<Json> PageRun::All(const std::string& event) const {
    std::vector<Json> out;
    for (const Json& e : events)
        if (e.is_object() && e.value("event", "") == event)
            out.push_back(e);
    return out;
}

std::vector<std::string> PageRun::Console(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Json& e : All("console")) {
        std::string text = e.value("text", "");
        if (text.rfind(prefix, 0) == 0)
            out.push_back(text);
    }
    return out;
}

// Gives null when no result line exists and a discarded value when its JSON is malformed. Neither
// is an object, so callers test is_object() before reading members.
Json PageRun::Result() const {
    auto lines = Console("result: ");
    if (lines.empty()) {
        // What the run did say, for the failure message.
        size_t from = events.size() > 20 ? events.size() - 20 : 0;
        for (size_t i = from; i < events.size(); ++i)
            std::fprintf(stderr, "  %s\n", events[i].dump().substr(0, 300).c_str());
        return nullptr;
    }
    return Json::parse(lines.back().substr(8), nullptr, false);
}

Servers& Servers::Get() {
    static Servers servers;
    return servers;
}

Servers::Servers() {
    dir_ = fs::temp_directory_path() / ("page-www-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    log_ = dir_.string() + ".access.log";
    if (!HaveChromium()) {
        skip = "chromium is not installed (scripts/deps.sh installs it)";
        return;
    }
    vt::test::Nginx::Options options;
    options.root = dir_;
    options.port80 = true;
    options.address = vt::test::LoopbackAddress(91, 1);
    options.extraServerConfig =
        "access_log " + log_.string() +
        ";\n  location /MID/BIG.BIN { limit_rate 1m; }"
        "\n  location /CSP/ { add_header Content-Security-Policy \"sandbox allow-scripts\"; }";
    first_ = std::make_unique<vt::test::Nginx>(options);
    options.address = vt::test::LoopbackAddress(92, 1);
    options.extraServerConfig.clear();
    second_ = std::make_unique<vt::test::Nginx>(options);
    if (!first_->running())
        skip = first_->skipReason();
    else if (!second_->running())
        skip = second_->skipReason();
}

Servers::~Servers() {
    // The servers are stopped before their files go. The error_code overloads keep a failed
    // removal from throwing out of the destructor.
    first_.reset();
    second_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(log_, ec);
}

std::string Servers::Origin() const {
    return "http://" + vt::test::LoopbackAddress(91, 1);
}
std::string Servers::OtherOrigin() const {
    return "http://" + vt::test::LoopbackAddress(92, 1);
}
std::string Servers::Url(const std::string& path) const {
    return Origin() + path;
}
std::string Servers::OtherUrl(const std::string& path) const {
    return OtherOrigin() + path;
}

PageCase::PageCase() {
    Servers& servers = Servers::Get();
    skip = servers.skip;
    root_ = std::make_unique<vt::test::ScopedRoot>();
    scratch_ = fs::path(root_->Path()) / "scratch";
    fs::create_directories(scratch_);
}

PageCase::~PageCase() {
    root_.reset();
}

pid_t PageCase::Start(const std::vector<std::string>& args) {
    return Launch({"--headless", "--events"}, args, "");
}

pid_t PageCase::StartWindowed(const std::vector<std::string>& args, const std::string& display) {
    return Launch({"--events"}, args, display);
}

pid_t PageCase::Launch(const std::vector<std::string>& options, const std::vector<std::string>& args,
                       const std::string& display) {
    fs::path out = scratch_ / "stdout";
    fs::path err = scratch_ / "stderr";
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
        setenv("TMPDIR", scratch_.c_str(), 1);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<std::string> all = {kVthost, "page"};
        all.insert(all.end(), options.begin(), options.end());
        all.insert(all.end(), args.begin(), args.end());
        ExecVthost(all);
    }
    return pid;
}

PageRun PageCase::Collect(pid_t pid, int limitMs) {
    PageRun run;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool ended = false;
    while (!(ended = waitpid(pid, &wstatus, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        run.killed = true;
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    std::ifstream in(scratch_ / "stdout");
    for (std::string line; std::getline(in, line);) {
        Json j = Json::parse(line, nullptr, false);
        if (j.is_object())
            run.events.push_back(std::move(j));
        else if (!line.empty())
            run.other.push_back(line);
    }
    run.err = ReadAll(scratch_ / "stderr");
    return run;
}

std::vector<pid_t> PageCase::BrowserProcesses(pid_t group) const {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return out;
    const std::string needle = scratch_.string();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps entries whose whole name is a number, so "self" and "meminfo" are passed over.
        if (end == entry->d_name || *end != '\0')
            continue;
        std::string cmdline = ReadProcFile(std::string("/proc/") + entry->d_name + "/cmdline");
        // Field 5 of stat is the process group; the name before it may hold blanks.
        std::string stat = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
        long pgrp = -1;
        // Searches from the right because the name in parentheses may itself contain ")". After it
        // come the state, the parent and then the group: " S 1 500" gives 500.
        if (size_t close = stat.rfind(')'); close != std::string::npos)
            std::sscanf(stat.c_str() + close + 1, " %*c %*d %ld", &pgrp);
        // A zombie still reports its process group until it is reaped, so it would count as a
        // running process without this test.
        bool zombie = stat.find(") Z") != std::string::npos;
        if (!zombie && (cmdline.find(needle) != std::string::npos || (group > 0 && pgrp == group)))
            out.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return out;
}

}  // namespace page_test
