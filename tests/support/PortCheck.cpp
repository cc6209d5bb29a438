// Kept apart from the platform headers: this file uses the C library's own
// socket functions.
#include "support/PortCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::test {

bool CanBindPort80() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    addr.sin_addr.s_addr = htonl(0x7F00FE01);  // 127.0.254.1
    int one = 1;
    // Lets several test processes probe at once, as none of these sockets listens.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

Offline RunOffline(const std::function<void()>& body) {
    // unshare moves only the calling thread, so the thread's own entry is opened; the descriptor
    // is the way back for setns.
    int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0)
        return Offline::Unavailable;
    if (unshare(CLONE_NEWNET) != 0) {
        close(original);
        return Offline::Unavailable;
    }
    body();
    bool back = setns(original, CLONE_NEWNET) == 0;
    close(original);
    return back ? Offline::Ran : Offline::NotRestored;
}

}  // namespace vt::test
