#include "page/DevToolsPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "page/Cbor.h"

namespace vthost::page {

namespace {

// Environment that must not reach the browser: a sanitizer's preloads and
// options are meant for vthost, and Chromium does not run under them.
const char* const kDroppedEnvironment[] = {"LD_PRELOAD",   "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                           "LSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS"};

// The document an app window opens with. An app window is one window of one
// page without tabs, address bar or back and forward; Chromium opens one only
// for a URL that it can show as a page (about:blank gives a tabbed window
// with a new-tab page instead). An empty data: document loads nothing from
// the network, and the host navigates the page to the start URL once its
// bridge is set up.
const char kAppStartUrl[] = "data:text/html,";

// An explicit path wins over VT_CHROMIUM, and an empty variable counts as unset. The bare name at
// the end is looked up on PATH by execvp.
std::string FindExecutable(const std::string& given) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VT_CHROMIUM"); env != nullptr && *env != '\0')
        return env;
    return "chromium";
}

// Whether uid 0 here is an ordinary user outside: the root of a user
// namespace that user made (unshare -r), whose uid 0 maps to that user's.
bool RootOfAnOrdinaryUser() {
    std::FILE* map = std::fopen("/proc/self/uid_map", "r");
    if (map == nullptr)
        return false;
    unsigned long inside = 0, outside = 0, count = 0;
    const bool mapped =
        std::fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 && outside != 0;
    std::fclose(map);
    return mapped;
}

}  // namespace

DevToolsPipe::~DevToolsPipe() {
    // Must come before RemoveProfile: it waits for the browser or kills it, and a living browser
    // would still be writing into the directory being deleted.
    Close();
    RemoveProfile();
}

bool DevToolsPipe::Start(const BrowserOptions& options, std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vthost-page.XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        *why = std::string("cannot make a profile directory: ") + std::strerror(errno);
        return false;
    }
    profile_ = dir.data();
    log_ = profile_ + "/chromium.log";

    std::vector<std::string> args = {
        FindExecutable(options.executable),
        "--remote-debugging-pipe=cbor",
        "--user-data-dir=" + profile_,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-dev-shm-usage",
        "--password-store=basic",
        "--no-proxy-server",
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height)};
    // Chromium refuses to start as uid 0 with its sandbox: as the machine's
    // root it should not have one, and inside a user namespace it cannot
    // make the namespaces its sandbox nests in this one.
    if (geteuid() == 0) {
        // Chromium would warn about --no-sandbox in an infobar across the
        // top of the page; --test-type keeps that bar away (the flag has no
        // other effect a page can see), and the warning is ours to give.
        args.push_back("--no-sandbox");
        args.push_back("--test-type");
        std::fputs(
            RootOfAnOrdinaryUser()
                ? "vthost page: inside a user namespace of an ordinary user (uid 0 there only), where "
                  "Chromium's sandbox cannot nest its own namespaces: Chromium runs without it "
                  "(--no-sandbox)\n"
                : "vthost page: running as root, so Chromium runs without its sandbox (--no-sandbox)\n",
            stderr);
    }
    if (options.headless) {
        args.push_back("--headless");
        args.push_back("about:blank");
    } else {
        args.push_back(std::string("--app=") + kAppStartUrl);
    }

    int toPipe[2], fromPipe[2];
    if (pipe2(toPipe, O_CLOEXEC) != 0)
        return *why = std::string("pipe: ") + std::strerror(errno), false;
    if (pipe2(fromPipe, O_CLOEXEC) != 0) {
        close(toPipe[0]);
        close(toPipe[1]);
        return *why = std::string("pipe: ") + std::strerror(errno), false;
    }
    // The child reports a failed exec through this descriptor.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        for (int fd : {toPipe[0], toPipe[1], fromPipe[0], fromPipe[1]})
            close(fd);
        return *why = std::string("pipe: ") + std::strerror(errno), false;
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int logFd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        for (int fd : {toPipe[0], toPipe[1], fromPipe[0], fromPipe[1], execPipe[0], execPipe[1], logFd})
            if (fd >= 0)
                close(fd);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so that every process of the browser can be
        // ended together; and it ends when vthost does.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        // fds 3 and 4 are what --remote-debugging-pipe reads and writes.
        int in = fcntl(toPipe[0], F_DUPFD, 10);
        int out = fcntl(fromPipe[1], F_DUPFD, 10);
        if (devnull < 0 || in < 0 || out < 0 || dup2(devnull, 0) < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
            _exit(127);
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        for (const char* name : kDroppedEnvironment)
            unsetenv(name);
        execvp(argv[0], argv.data());
        int err = errno;
        ssize_t ignored = write(execPipe[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(toPipe[0]);
    close(fromPipe[1]);
    close(execPipe[1]);
    if (logFd >= 0)
        close(logFd);
    pid_ = pid;
    setpgid(pid, pid);
    int err = 0;
    ssize_t got;
    do {
        got = read(execPipe[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(execPipe[0]);
    if (got == sizeof err) {
        *why = "cannot run " + args[0] + ": " + std::strerror(err) + " (install it with scripts/deps.sh)";
        close(toPipe[1]);
        close(fromPipe[0]);
        Reap(false);
        return false;
    }
    toBrowser_ = toPipe[1];
    fromBrowser_ = fromPipe[0];
    fcntl(toBrowser_, F_SETFL, fcntl(toBrowser_, F_GETFL) | O_NONBLOCK);
    fcntl(fromBrowser_, F_SETFL, fcntl(fromBrowser_, F_GETFL) | O_NONBLOCK);
    readWatch_ = VtWatchDescriptor(fromBrowser_, VT_WATCH_READABLE, [this](DWORD) { OnReadable(); });
    writeWatch_ = VtWatchDescriptor(toBrowser_, 0, [this](DWORD) { OnWritable(); });
    return true;
}

void DevToolsPipe::Send(const std::string& method, Json params, const std::string& sessionId, ReplyFn reply) {
    if (!BeginMessage(method, sessionId, std::move(reply)))
        return;
    cbor::Append(params, &out_);
    EndMessage();
}

void DevToolsPipe::SendWithBinary(const std::string& method, const Json& params, const std::string& field,
                                  std::string_view bytes, const std::string& sessionId, ReplyFn reply) {
    if (!BeginMessage(method, sessionId, std::move(reply)))
        return;
    const size_t opened = cbor::OpenMap(&out_);
    for (auto it = params.begin(); it != params.end(); ++it) {
        cbor::AppendText(it.key(), &out_);
        cbor::Append(it.value(), &out_);
    }
    cbor::AppendText(field, &out_);
    cbor::AppendBinary(bytes, &out_);
    cbor::CloseMap(opened, &out_);
    EndMessage();
}

bool DevToolsPipe::BeginMessage(const std::string& method, const std::string& sessionId, ReplyFn reply) {
    if (closed_) {
        if (reply)
            reply(Json::object(), Json{{"message", "the browser has gone"}});
        return false;
    }
    int id = nextId_++;
    if (reply)
        replies_[id] = std::move(reply);
    if (outPos_ > 0 && outPos_ == out_.size()) {
        out_.clear();
        outPos_ = 0;
    }
    message_ = cbor::OpenMap(&out_);
    cbor::AppendText("id", &out_);
    cbor::Append(id, &out_);
    cbor::AppendText("method", &out_);
    cbor::AppendText(method, &out_);
    if (!sessionId.empty()) {
        cbor::AppendText("sessionId", &out_);
        cbor::AppendText(sessionId, &out_);
    }
    cbor::AppendText("params", &out_);
    return true;
}

void DevToolsPipe::EndMessage() {
    cbor::CloseMap(message_, &out_);
    OnWritable();
}

void DevToolsPipe::OnWritable() {
    while (outPos_ < out_.size()) {
        ssize_t n = write(toBrowser_, out_.data() + outPos_, out_.size() - outPos_);
        if (n > 0) {
            outPos_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            VtSetWatchInterest(writeWatch_, VT_WATCH_WRITABLE);
            return;
        }
        Fail("the browser closed its end of the pipe");
        return;
    }
    out_.clear();
    outPos_ = 0;
    if (writeWatch_ != 0)
        VtSetWatchInterest(writeWatch_, 0);
    if (onDrained_)
        onDrained_();
}

void DevToolsPipe::OnReadable() {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            // Hand over each complete message; each says its size up front,
            // so a large one is not rescanned as its bytes arrive.
            size_t from = 0;
            for (;;) {
                const size_t size = cbor::MessageSize(std::string_view(in_).substr(from));
                if (size == std::string_view::npos) {
                    Fail("the browser sent something that is not a message of the protocol");
                    return;
                }
                if (size == 0 || from + size > in_.size())
                    break;
                // A copy: a handler may pump the loop, which reads into in_.
                const std::string text = in_.substr(from, size);
                from += size;
                Handle(text);
                if (closed_)
                    return;
            }
            in_.erase(0, from);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        Fail("the browser closed its end of the pipe");
        return;
    }
}

void DevToolsPipe::Handle(std::string_view text) {
    Json message = cbor::Parse(text);
    if (message.is_discarded() || !message.is_object())
        return;
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        auto it = replies_.find(id->get<int>());
        if (it == replies_.end())
            return;
        ReplyFn fn = std::move(it->second);
        replies_.erase(it);
        Json none;
        fn(message.contains("result") ? message["result"] : Json::object(),
           message.contains("error") ? message["error"] : none);
        return;
    }
    if (!onEvent_ || !message.contains("method"))
        return;
    std::string session = message.value("sessionId", "");
    onEvent_(message["method"].get<std::string>(), message.value("params", Json::object()), session);
}

void DevToolsPipe::Fail(const std::string& reason) {
    if (closed_)
        return;
    // A browser that closed its pipe is usually on its way out: give it a
    // moment, so the reason can say how it ended.
    int status = 0;
    bool ended = false;
    // Polls for about one second at most: 100 tries, 10 ms apart.
    for (int i = 0; pid_ > 0 && i < 100 && !(ended = waitpid(pid_, &status, WNOHANG) == pid_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended) {
        // The process is already reaped, so Reap must find no pid; the number could by now belong
        // to another process.
        pid_ = -1;
        if (WIFSIGNALED(status))
            closeReason_ = std::string("the browser was killed by signal ") +
                           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        else
            closeReason_ = "the browser exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        closeReason_ = reason;
    }
    Close();
}

void DevToolsPipe::Close() {
    if (!closed_) {
        // Set before the callbacks run, so a Send from one of them is answered with an error at
        // once and a nested Close skips this block.
        closed_ = true;
        if (readWatch_ != 0)
            VtUnwatchDescriptor(readWatch_);
        if (writeWatch_ != 0)
            VtUnwatchDescriptor(writeWatch_);
        readWatch_ = writeWatch_ = 0;
        if (toBrowser_ >= 0)
            close(toBrowser_);
        if (fromBrowser_ >= 0)
            close(fromBrowser_);
        toBrowser_ = fromBrowser_ = -1;
        auto pending = std::move(replies_);
        replies_.clear();
        for (auto& [id, fn] : pending)
            fn(Json::object(), Json{{"message", "the browser has gone"}});
    }
    Reap(true);
}

void DevToolsPipe::Reap(bool kill) {
    if (pid_ <= 0)
        return;
    // With its pipe closed the browser leaves by itself; give it a moment,
    // then end its whole process group so no helper process stays behind.
    int status = 0;
    // With false the deadline is already due, so a process still alive at the first poll is killed
    // at once; with true it gets two seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill ? 2000 : 0);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

void DevToolsPipe::RemoveProfile() {
    if (profile_.empty() || keepProfile_)
        return;
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters because the destructor
    // calls this.
    std::filesystem::remove_all(profile_, ec);
    profile_.clear();
}

}  // namespace vthost::page
