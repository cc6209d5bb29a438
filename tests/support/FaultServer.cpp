#include "support/FaultServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VT_SOURCE_DIR
// The fallback makes Load look for scenarios relative to the current directory.
#define VT_SOURCE_DIR "."
#endif

namespace vt::test {

namespace {

// Turns the escapes of a raw block into bytes and copies the rest unchanged. The line number
// serves only the error messages.
std::string Decode(std::string_view text, int lineNo) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == text.size())
            throw std::runtime_error("line " + std::to_string(lineNo) + ": dangling backslash");
        switch (text[i]) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x': {
                // Both hex digits must lie inside the text: \x41 has size 4 with i at 1, so 3 < 4
                // passes, while \x4 has size 3 and throws.
                if (i + 2 >= text.size())
                    throw std::runtime_error("line " + std::to_string(lineNo) + ": short \\x escape");
                out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
                break;
            }
            default:
                throw std::runtime_error("line " + std::to_string(lineNo) + ": unknown escape");
        }
    }
    return out;
}

// Searching resumes behind the inserted text, so a replacement that contained the pattern would
// not be replaced again.
void Replace(std::string& s, std::string_view from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

}  // namespace

// Reads the script line by line. The current block decides whether a text line joins the expected
// request or the data to send, and a directive line switches blocks or adds steps.
FaultScenario FaultScenario::Parse(std::string_view text) {
    FaultScenario scenario;
    enum class Block { None, Request, RequestRaw, Send, SendRaw } block = Block::None;
    int lineNo = 0;
    std::istringstream in{std::string(text)};
    std::string line;
    // Data that follows a send step directly is joined to it, so pacing cuts its chunks across
    // script lines. After any other step a new send step begins.
    auto send = [&](std::string data) {
        if (!scenario.steps.empty() && scenario.steps.back().kind == FaultStep::Kind::Send) {
            scenario.steps.back().data += data;
        } else {
            scenario.steps.push_back({FaultStep::Kind::Send, std::move(data), 0, 0});
        }
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // A script saved with CR LF line ends parses like one with LF alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // No directive returns to Block::None, so after the first block a line starting with # is
        // payload.
        if (line.starts_with('#') && block == Block::None)
            continue;
        // This holds inside blocks too: a payload line that begins with @ has to be written in a
        // raw block as \x40.
        if (line.starts_with('@')) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            auto number = [&] {
                int v = -1;
                if (!(words >> v) || v < 0)
                    throw std::runtime_error("line " + std::to_string(lineNo) + ": " + word +
                                             " needs a number");
                return v;
            };
            // Block directives open a block; @pace, @fill and @pause leave the
            // current one open, so text may follow them in the same block.
            if (word == "@request")
                block = Block::Request;
            else if (word == "@request-raw")
                block = Block::RequestRaw;
            else if (word == "@send")
                block = Block::Send;
            else if (word == "@send-raw")
                block = Block::SendRaw;
            else if (word == "@pace") {
                // Chunk size first, then the milliseconds between chunks. A chunk size of 0 turns
                // pacing off again.
                int bytes = number();
                int ms = number();
                scenario.steps.push_back({FaultStep::Kind::Pace, {}, bytes, ms});
            } else if (word == "@fill") {
                // The alphabet repeats, so @fill 28 gives a to z and then ab. No line end is
                // added.
                int n = number();
                std::string data(static_cast<size_t>(n), 'a');
                for (int i = 0; i < n; ++i)
                    data[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
                send(std::move(data));
            } else if (word == "@pause")
                scenario.steps.push_back({FaultStep::Kind::Pause, {}, 0, number()});
            else if (word == "@reset")
                scenario.steps.push_back({FaultStep::Kind::Reset, {}, 0, 0});
            else if (word == "@close")
                scenario.steps.push_back({FaultStep::Kind::Close, {}, 0, 0});
            else if (word == "@hang")
                scenario.steps.push_back({FaultStep::Kind::Hang, {}, 0, 0});
            else
                throw std::runtime_error("line " + std::to_string(lineNo) + ": unknown directive " + word);
            continue;
        }
        switch (block) {
            case Block::None:
                if (!line.empty())
                    throw std::runtime_error("line " + std::to_string(lineNo) + ": text outside a block");
                break;
            case Block::Request:
                // Each script line gets its CR LF here, so an empty line in the block becomes the
                // blank line that ends a head.
                scenario.expectedRequest += line + "\r\n";
                break;
            case Block::RequestRaw:
                // Raw lines are joined without a line end; one that is wanted must be spelled
                // \r\n.
                scenario.expectedRequest += Decode(line, lineNo);
                break;
            case Block::Send:
                send(line + "\r\n");
                break;
            case Block::SendRaw:
                send(Decode(line, lineNo));
                break;
        }
    }
    return scenario;
}

// A bare name such as slow means tests/data/faults/slow.txt under the source directory. An
// absolute path is taken as it is, with no suffix added.
FaultScenario FaultScenario::Load(const std::filesystem::path& nameOrPath) {
    std::filesystem::path path = nameOrPath;
    if (!path.is_absolute())
        path = std::filesystem::path(VT_SOURCE_DIR) / "tests/data/faults" / (path.string() + ".txt");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read fault scenario " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Parse(text);
}

// Throws if the pipe or the listening socket cannot be set up. Once it returns the socket is
// listening, so a client may connect at once.
FaultServer::FaultServer(FaultScenario scenario, std::string address, uint16_t port)
    : scenario_(std::move(scenario)), address_(std::move(address)) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A colon occurs only in IPv6 addresses, which is enough to choose the family.
    const bool v6 = address_.find(':') != std::string::npos;
    sockaddr_storage sa{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&sa);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    listenFd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier server linger in TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        listen(listenFd_, 64) != 0) {
        throw std::runtime_error("fault server cannot listen on " + address_ + ": " + std::strerror(errno));
    }
    // With port 0 the system picks a free port at bind; this reads back the real one for url and
    // expectedRequest.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    // Started last, because run uses the pipe and the listening socket straight away.
    thread_ = std::thread([this] { run(); });
}

// The thread must be joined before the descriptors are closed, since it still polls them until it
// sees the stop byte.
FaultServer::~FaultServer() {
    char byte = 1;
    (void)!write(stopPipe_[1], &byte, 1);
    if (thread_.joinable())
        thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::string FaultServer::url(std::string_view path) const {
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return "http://" + host + ":" + std::to_string(port_) + std::string(path);
}

std::string FaultServer::expectedRequest() const {
    std::string s = scenario_.expectedRequest;
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    Replace(s, "{host}", host + ":" + std::to_string(port_));
    Replace(s, "{port}", std::to_string(port_));
    return s;
}

// Empty until the first connection's request has been read, and it stays empty if that client sent
// nothing.
std::string FaultServer::firstRequest() const {
    std::lock_guard lock(mutex_);
    return firstRequest_;
}

std::vector<std::string> FaultServer::requestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
}

// Counts connections whose steps have ended, not merely accepted ones. Returns false if the
// timeout passes first.
bool FaultServer::waitServed(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return served_ >= count; });
}

int FaultServer::connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// A sleep that stopping cuts short: true means the server is stopping, false that the time ran
// out.
bool FaultServer::waitStop(std::chrono::milliseconds ms) {
    pollfd p{stopPipe_[0], POLLIN, 0};
    return poll(&p, 1, static_cast<int>(ms.count())) > 0;
}

// While one connection is served, others wait in the listen backlog, so a hanging scenario holds
// up later clients.
void FaultServer::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            // The lock covers only the counter. Held across serve, it would block the callers'
            // getters and deadlock with the lock taken there.
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        serve(fd);
        {
            std::lock_guard lock(mutex_);
            ++served_;
        }
        cv_.notify_all();
    }
}

// With 10 bytes and a pace of 4 it sends 4, 4 and 2, waiting twice and not after the last chunk.
// False means the connection failed or the server is stopping.
bool FaultServer::sendPaced(int fd, std::string_view data, int paceBytes, int paceMs) {
    while (!data.empty()) {
        size_t n = paceBytes > 0 ? std::min(data.size(), static_cast<size_t>(paceBytes)) : data.size();
        // Without MSG_NOSIGNAL, a client that has gone away would raise SIGPIPE and could end the
        // whole test process. A short write is fine: only the bytes taken are removed.
        ssize_t w = ::send(fd, data.data(), n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(w));
        if (paceBytes > 0 && !data.empty() && waitStop(std::chrono::milliseconds(paceMs)))
            return false;
    }
    return true;
}

void FaultServer::serve(int fd) {
    // The request: the head up to CR LF CR LF, then Content-Length bytes.
    std::string request;
    size_t need = std::string::npos;
    char buffer[65536];
    while (need == std::string::npos || request.size() < need) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0 || fds[1].revents)
            break;
        ssize_t r = recv(fd, buffer, sizeof buffer, 0);
        if (r <= 0)
            break;
        request.append(buffer, static_cast<size_t>(r));
        if (need == std::string::npos) {
            size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            size_t body = 0;
            std::string head = request.substr(0, end);
            for (auto& c : head)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (size_t cl = head.find("\r\ncontent-length:"); cl != std::string::npos) {
                body = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
            }
            need = end + 4 + body;
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (served_ == 0 && firstRequest_.empty())
            firstRequest_ = request;
        requestLines_.push_back(request.substr(0, request.find("\r\n")));
    }
    cv_.notify_all();
    int paceBytes = 0;
    int paceMs = 0;
    bool open = true;
    for (const auto& step : scenario_.steps) {
        if (!open)
            break;
        switch (step.kind) {
            case FaultStep::Kind::Send:
                open = sendPaced(fd, step.data, paceBytes, paceMs);
                break;
            case FaultStep::Kind::Pace:
                paceBytes = step.bytes;
                paceMs = step.ms;
                break;
            case FaultStep::Kind::Pause:
                open = !waitStop(std::chrono::milliseconds(step.ms));
                break;
            case FaultStep::Kind::Reset: {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                open = false;
                break;
            }
            case FaultStep::Kind::Close:
                open = false;
                break;
            case FaultStep::Kind::Hang: {
                // Until the client goes away or the server stops.
                for (;;) {
                    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
                    if (poll(fds, 2, -1) < 0)
                        continue;
                    if (fds[1].revents)
                        break;
                    if (recv(fd, buffer, sizeof buffer, 0) <= 0)
                        break;
                }
                open = false;
                break;
            }
        }
    }
    close(fd);
}

}  // namespace vt::test
