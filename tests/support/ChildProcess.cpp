#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace vt::test {

bool Accepts(const std::string& address, uint16_t port) {
    sockaddr_storage sa{};
    socklen_t length = 0;
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        length = sizeof *a;
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
            return false;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&sa);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        length = sizeof *a;
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
            return false;
    }
    const int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0;
    close(fd);
    return ok;
}

StartResult WaitUntilAccepting(pid_t* pid, const std::string& address, uint16_t port,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return StartResult::Exited;
        }
        if (Accepts(address, port))
            return StartResult::Accepting;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return StartResult::TimedOut;
}

void KillChild(pid_t* pid) {
    if (*pid <= 0)
        return;
    kill(*pid, SIGKILL);
    int status = 0;
    waitpid(*pid, &status, 0);
    *pid = -1;
}

void StopChild(pid_t* pid) {
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    int status = 0;
    // Bounded: a server that ignores SIGTERM for 5 s is killed.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    KillChild(pid);
}

void StopChildAndRemoveFolder(pid_t* pid, std::filesystem::path* dir) {
    StopChild(pid);
    if (dir->empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    dir->clear();
}

}  // namespace vt::test
