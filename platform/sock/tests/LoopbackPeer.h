// The other end of the connections in the socket tests: plain blocking POSIX
// sockets on 127.0.0.1, driven from a thread of the test. Kept apart from the
// tests themselves because the system's network headers and WinSockApi.h
// cannot share a translation unit. Every wait is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace socktest {

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
public:
    explicit Listener(int backlog = 128);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // A connected descriptor, or -1 when none came within timeoutMs.
    int Accept(int timeoutMs);
    void Close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A blocking connection to 127.0.0.1:port, or -1.
int ConnectTo(std::uint16_t port);
bool SendAll(int fd, const void* data, std::size_t size);
inline bool SendAll(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}
// Exactly n bytes, or fewer when the connection ended or timeoutMs passed
// without a byte.
std::string RecvExact(int fd, std::size_t n, int timeoutMs);
// Everything until the other end closes (or timeoutMs passes idle).
std::string RecvAll(int fd, int timeoutMs);
// Reads with blocking recv calls of `chunk` bytes until the other end closes;
// returns how many bytes came.
std::size_t DrainCount(int fd, std::size_t chunk);
// Waits until the other end closes; false on a time-out.
bool AwaitClose(int fd, int timeoutMs);
void CloseFd(int fd);
// Closes so that the other end sees a reset.
void ResetFd(int fd);
// Makes the receive buffer small, so a sender fills it soon.
void ShrinkReceiveBuffer(int fd);
// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort();

}  // namespace socktest
