/*
 * Answers TCP connections with canned bytes from one background thread. The constructor binds and
 * listens, then starts the thread, which takes one connection at a time, reads its request and
 * sends the armed chunks. The calling thread and the server thread share one State: a mutex guards
 * the chunks, and the counter and stop flag are atomic. EnterPrivateNetwork has to run before a
 * server is made, because a socket stays in the namespace it was created in. Setup errors abort
 * the process, while errors on a single connection only end that connection's work.
 */
#include "ResponseServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vt::fuzz {

namespace {

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "response server: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Owns one descriptor and closes it on scope exit; a negative value means none is held. Copying is
// deleted because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads the request up to its empty line, at most 64 KiB and 5 s.
void ReadRequest(int fd) {
    std::string request;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The size is tested before each recv, so the text can reach 65535 + 4096 = 69631 bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        // The wait is recomputed each round, so a peer that trickles bytes can't stretch the
        // limit: after 2 s, poll gets at most 3000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        Die("cannot make a private network namespace (run as root)");
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.get() < 0)
        Die("socket");
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that setting IFF_UP keeps the others.
    if (ioctl(s.get(), SIOCGIFFLAGS, &request) != 0)
        Die("SIOCGIFFLAGS lo");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(s.get(), SIOCSIFFLAGS, &request) != 0)
        Die("SIOCSIFFLAGS lo");
}

struct ResponseServer::State {
    Fd listener;
    std::mutex lock;
    std::vector<std::string> chunks;
    std::atomic<unsigned> served{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    void Run() {
        while (!stop) {
            pollfd p{listener.get(), POLLIN, 0};
            // The 100 ms timeout lets an idle loop notice stop.
            if (poll(&p, 1, 100) <= 0)
                continue;
            Fd peer(accept(listener.get(), nullptr, nullptr));
            if (peer.get() < 0)
                continue;
            const int one = 1;
            setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ReadRequest(peer.get());
            std::vector<std::string> now;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Copied so that the lock isn't held while sending; Arm affects a connection until
                // this point.
                now = chunks;
            }
            for (size_t i = 0; i < now.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                // MSG_NOSIGNAL turns a peer's early close into an error here instead of a SIGPIPE
                // that would end the process.
                if (send(peer.get(), now[i].data(), now[i].size(), MSG_NOSIGNAL) < 0)
                    break;
            }
            shutdown(peer.get(), SHUT_WR);
            ++served;
        }
    }
};

ResponseServer::ResponseServer(const std::string& address) : state_(std::make_unique<State>()) {
    state_->listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = state_->listener.get();
    if (fd < 0)
        Die("socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(80);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        Die("address");
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        Die("bind port 80");
    if (listen(fd, 16) != 0)
        Die("listen");
    // Started last, once the socket is listening. The raw pointer stays valid because the
    // destructor joins the thread before state_ is freed.
    state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

ResponseServer::~ResponseServer() {
    state_->stop = true;
    state_->thread.join();
}

void ResponseServer::Arm(std::vector<std::string> chunks) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->chunks = std::move(chunks);
}

unsigned ResponseServer::Served() const {
    return state_->served;
}

}  // namespace vt::fuzz
