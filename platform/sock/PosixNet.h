// Internal seam between the socket classes and the Linux socket calls. Only
// PosixNet.cpp and SockError.cpp include the system's network headers; the
// rest of platform/sock (which includes WinSockApi.h, whose names clash with
// those headers) talks to the system through these functions.
//
// Addresses and ports are IPv4 in network byte order. Every descriptor is
// non-blocking and close-on-exec. Failures come back as Windows Sockets error
// numbers, never as errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::sock::os {

// A count or descriptor, or the Windows Sockets error that stopped the call.
struct Result {
    std::int64_t value = 0;
    int error = 0;
    bool Ok() const { return error == 0; }
};

struct Endpoint {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
};

// The Windows Sockets number for an errno value (one table, SockError.cpp).
int WsaFromErrno(int err);
// The Windows Sockets number for a getaddrinfo result.
int WsaFromResolver(int gaiError, int err);

Result OpenStream();
void Close(int fd);
// Puts a fresh socket under the same descriptor number, so that a socket
// whose connect attempt failed can try again (Linux refuses a second attempt
// on the same socket once). The caller must have stopped watching fd.
Result Renew(int fd);
Result Bind(int fd, Endpoint at);
Result Listen(int fd, int backlog);
// The new descriptor; `peer` gets the other end.
Result Accept(int fd, Endpoint* peer);
// WSAEWOULDBLOCK while the attempt runs on.
Result Connect(int fd, Endpoint to);
// The error of a finished connect attempt (0 when it succeeded).
int PendingError(int fd);

// flags are the Windows MSG_OOB / MSG_PEEK bits. Send never raises SIGPIPE.
Result Send(int fd, const void* data, std::size_t size, int flags);
Result Receive(int fd, void* data, std::size_t size, int flags);

enum class Waiting { Data, End, Nothing, Failed };
// What a read would find now, without taking anything; `error` is set with
// Failed (a reset connection, for instance).
Waiting Peek(int fd, int* error);
Result BytesWaiting(int fd);

// how: 0 receives, 1 sends, 2 both.
Result Shutdown(int fd, int how);

// Options by their Windows level and name with Windows value layouts
// (BOOL/DWORD/int, LINGER of two u_short). SO_RCVTIMEO and SO_SNDTIMEO are
// kept by the socket classes, not here.
Result SetOption(int fd, int level, int name, const void* value, int size);
Result GetOption(int fd, int level, int name, void* value, int* size);

Result LocalName(int fd, Endpoint* at);
Result PeerName(int fd, Endpoint* at);

// Reads a dotted address in the forms inet_aton knows.
bool ParseDotted(const char* text, std::uint32_t* addr);

struct HostEntry {
    std::string name;
    std::vector<std::uint32_t> addrs;
};
// IPv4 lookup (blocking); 0 or WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY, WSANO_DATA.
int LookupHost(const char* name, HostEntry* out);

}  // namespace vt::sock::os
