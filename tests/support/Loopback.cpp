#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vt::test {

namespace {

// The marker's port: any fixed number works, since the marker's address is
// never used by a server; a high one needs no privileges.
constexpr uint16_t kMarkerPort = 47911;
constexpr int kNetworks = 254;  // N = 1..254; N = 0 is 127.0.0.0/16, shared.

// Binds the marker for network n. The descriptor stays open for the life of
// the process on success; -1 with errno on failure.
int BindMarker(int n) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kMarkerPort);
    address.sin_addr.s_addr = htonl(0x7F000001u | static_cast<uint32_t>(n) << 16);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int ClaimLoopbackNetwork(int first) {
    first %= kNetworks;
    for (int i = 0; i < kNetworks; ++i) {
        const int n = 1 + (first + i) % kNetworks;
        if (BindMarker(n) >= 0)
            return n;
        if (errno != EADDRINUSE)
            break;
    }
    return 1 + first;
}

int OwnLoopbackNetwork() {
    static const int network = ClaimLoopbackNetwork(static_cast<int>(getpid() % kNetworks));
    return network;
}

std::string LoopbackAddress(int group, int host) {
    return "127." + std::to_string(OwnLoopbackNetwork()) + "." + std::to_string(group) + "." +
           std::to_string(host);
}

}  // namespace vt::test
