/*
 * Implements the peer side with blocking descriptors, using poll before accept and most reads to
 * put a limit on the wait. A Listener binds to port 0, learns the port it was given and hands out
 * accepted descriptors, which the caller then owns and passes to the send, receive and close
 * functions. Failure shows as -1, false or a short string, never as an exception of its own.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace socktest {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// True also when poll reports a hang-up or an error, so the caller's next recv returns at once and
// reveals which. A descriptor of -1 is ignored by poll and ends as a time-out.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

}  // namespace

Listener::Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    // Evaluation stops at the first failing step. A failed listener keeps port 0, and its Accept
    // returns -1 immediately.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, backlog) != 0) {
        Close();
        return;
    }
    port_ = BoundPort(fd_);
}

Listener::~Listener() {
    Close();
}

int Listener::Accept(int timeoutMs) {
    if (fd_ < 0 || !WaitReadable(fd_, timeoutMs))
        return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void Listener::Close() {
    if (fd_ >= 0)
        close(fd_);
    // Resetting to -1 lets the destructor run after an explicit Close without closing a descriptor
    // number that may have been reused.
    fd_ = -1;
}

int ConnectTo(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool SendAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string RecvExact(int fd, std::size_t n, int timeoutMs) {
    std::string out;
    char buf[65536];
    while (out.size() < n && WaitReadable(fd, timeoutMs)) {
        // The request is capped at what is still missing: with n = 18 and 10 bytes held, it asks
        // for 8, so later bytes stay in the socket.
        ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

std::string RecvAll(int fd, int timeoutMs) {
    std::string out;
    char buf[65536];
    // The time-out restarts with each wait, so it limits idle time and not the whole transfer.
    while (WaitReadable(fd, timeoutMs)) {
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

std::size_t DrainCount(int fd, std::size_t chunk) {
    std::string buf(chunk, '\0');
    std::size_t total = 0;
    for (;;) {
        ssize_t got = recv(fd, buf.data(), chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return total;
        total += static_cast<std::size_t>(got);
    }
}

bool AwaitClose(int fd, int timeoutMs) {
    char buf[4096];
    while (WaitReadable(fd, timeoutMs)) {
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Data that arrives is thrown away, and an error such as a reset counts as a close too.
        if (got <= 0)
            return true;
    }
    return false;
}

void CloseFd(int fd) {
    if (fd >= 0)
        close(fd);
}

void ResetFd(int fd) {
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset
    // instead of the normal shutdown.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

void ShrinkReceiveBuffer(int fd) {
    int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The descriptor is created on the first call and kept for the life of the process, so all calls
// return the same port.
std::uint16_t ClosedPort() {
    // Bound but never listening: connections to it are refused, and no one
    // else gets the port while the socket stays open.
    static int keeper = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        return fd;
    }();
    return BoundPort(keeper);
}

}  // namespace socktest
