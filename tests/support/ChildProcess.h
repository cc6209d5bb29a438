// The life of a server run as a child process by a test fixture: waiting
// (bounded) until it accepts connections, and ending it. Shared by the
// nginx fixture and the fixture of the other servers. Used from the thread
// that started the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vt::test {

// Whether something accepts TCP connections on address:port (IPv4 or IPv6).
bool Accepts(const std::string& address, uint16_t port);

enum class StartResult {
    Accepting,  // the child accepts on address:port
    Exited,     // the child ended first; it is reaped and *pid is -1
    TimedOut,   // neither within the limit; the child still runs
};

// Waits until the child *pid accepts on address:port or exits, at most limit.
StartResult WaitUntilAccepting(pid_t* pid, const std::string& address, uint16_t port,
                               std::chrono::milliseconds limit);

// Ends the child at once (SIGKILL) and reaps it; *pid becomes -1. Nothing
// for a pid of -1.
void KillChild(pid_t* pid);

// Asks the child to stop (SIGTERM), gives it 5 s, then kills it; reaped,
// *pid becomes -1. Nothing for a pid of -1.
void StopChild(pid_t* pid);

// StopChild, then removes the child's own folder *dir (its configuration,
// logs and sockets); *dir becomes empty. Nothing for an empty *dir.
void StopChildAndRemoveFolder(pid_t* pid, std::filesystem::path* dir);

}  // namespace vt::test
