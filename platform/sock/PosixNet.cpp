// Linux side of the socket layer: the system calls behind PosixNet.h.
#include "sock/PosixNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sock/WinSockError.h"

namespace vt::sock::os {

namespace {

// Callers must pass errno straight after the failing call, because a later library call may
// overwrite it.
Result Fail(int err) {
    return Result{-1, WsaFromErrno(err)};
}
Result Value(std::int64_t value) {
    return Result{value, 0};
}

// Address and port are copied without htonl or htons because an Endpoint already holds network
// byte order; swapping them here would reverse them.
sockaddr_in ToSystem(Endpoint at) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = at.addr;
    sa.sin_port = at.port;
    return sa;
}

// Translates the two Windows flag bits one by one; other bits are dropped and never reach the
// system call.
int SystemFlags(int flags) {
    int out = 0;
    if (flags & 0x1)
        out |= MSG_OOB;
    if (flags & 0x2)
        out |= MSG_PEEK;
    return out;
}

// How one Windows option is stored on this system.
enum class Layout { Flag, Int, Linger, Error };
// One row maps a Windows level and name pair to the system's pair, and the layout tells SetOption
// and GetOption how to convert the value.
struct OptionEntry {
    int winLevel;
    int winName;
    int level;
    int name;
    Layout layout;
};
// Spelled as numbers because SOL_SOCKET in this file is the system's constant, which differs from
// the Windows value callers pass.
constexpr int kWinSolSocket = 0xffff;
constexpr int kWinTcp = 6;
constexpr OptionEntry kOptions[] = {
    {kWinSolSocket, 0x0001, SOL_SOCKET, SO_DEBUG, Layout::Flag},
    {kWinSolSocket, 0x0002, SOL_SOCKET, SO_ACCEPTCONN, Layout::Flag},
    {kWinSolSocket, 0x0004, SOL_SOCKET, SO_REUSEADDR, Layout::Flag},
    {kWinSolSocket, 0x0008, SOL_SOCKET, SO_KEEPALIVE, Layout::Flag},
    {kWinSolSocket, 0x0010, SOL_SOCKET, SO_DONTROUTE, Layout::Flag},
    {kWinSolSocket, 0x0020, SOL_SOCKET, SO_BROADCAST, Layout::Flag},
    {kWinSolSocket, 0x0080, SOL_SOCKET, SO_LINGER, Layout::Linger},
    {kWinSolSocket, 0x0100, SOL_SOCKET, SO_OOBINLINE, Layout::Flag},
    {kWinSolSocket, 0x1001, SOL_SOCKET, SO_SNDBUF, Layout::Int},
    {kWinSolSocket, 0x1002, SOL_SOCKET, SO_RCVBUF, Layout::Int},
    {kWinSolSocket, 0x1007, SOL_SOCKET, SO_ERROR, Layout::Error},
    {kWinSolSocket, 0x1008, SOL_SOCKET, SO_TYPE, Layout::Int},
    {kWinTcp, 0x0001, IPPROTO_TCP, TCP_NODELAY, Layout::Flag},
};

// Both level and name must match, since name 0x0001 appears under two levels: SO_DEBUG for sockets
// and TCP_NODELAY for TCP. Null means the option is not supported.
const OptionEntry* FindOption(int level, int name) {
    for (const auto& entry : kOptions)
        if (entry.winLevel == level && entry.winName == name)
            return &entry;
    return nullptr;
}

// The two u_short halves of a Windows LINGER.
struct WinLinger {
    std::uint16_t onoff;
    std::uint16_t seconds;
};

}  // namespace

Result OpenStream() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    return Value(fd);
}

void Close(int fd) {
    if (fd >= 0)
        close(fd);
}

// dup3 closes the old socket and puts the fresh one under the number fd in one step, so the number
// is never free for another open to take. O_CLOEXEC is given again because a duplicate does not
// inherit it; non-blocking mode belongs to the open socket and carries over.
Result Renew(int fd) {
    int fresh = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fresh < 0)
        return Fail(errno);
    int rc = dup3(fresh, fd, O_CLOEXEC);
    // Saved before close, which may change errno.
    int err = errno;
    close(fresh);
    if (rc < 0)
        return Fail(err);
    return Value(fd);
}

Result Bind(int fd, Endpoint at) {
    sockaddr_in sa = ToSystem(at);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(errno);
    return Value(0);
}

Result Listen(int fd, int backlog) {
    if (listen(fd, backlog) != 0)
        return Fail(errno);
    return Value(0);
}

Result Accept(int fd, Endpoint* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are requested here.
    int nfd = accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nfd < 0)
        return Fail(errno);
    if (peer)
        *peer = Endpoint{sa.sin_addr.s_addr, sa.sin_port};
    return Value(nfd);
}

Result Connect(int fd, Endpoint to) {
    sockaddr_in sa = ToSystem(to);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    // An attempt that is still running also arrives here: EINPROGRESS is mapped to WSAEWOULDBLOCK,
    // which callers must not treat as a failed connection.
    if (rc != 0)
        return Fail(errno);
    return Value(0);
}

// Reading SO_ERROR also clears it, so a second call after a failed attempt can return 0. A failure
// of getsockopt itself is returned in the same way as a connect error.
int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return WsaFromErrno(errno);
    return err == 0 ? 0 : WsaFromErrno(err);
}

Result Send(int fd, const void* data, std::size_t size, int flags) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE, which by
        // default ends the process. The result may be smaller than size when the system's buffer
        // is nearly full.
        n = send(fd, data, size, SystemFlags(flags) | MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return Value(n);
}

// For a nonzero size, a value of 0 means the peer has finished sending; an empty queue is the
// error WSAEWOULDBLOCK instead.
Result Receive(int fd, void* data, std::size_t size, int flags) {
    ssize_t n;
    do {
        n = recv(fd, data, size, SystemFlags(flags) | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return Value(n);
}

// Looks at one byte with MSG_PEEK, which tells data, end of stream and error apart while the byte
// stays queued for the next Receive. The error argument is written only when the result is Failed.
Waiting Peek(int fd, int* error) {
    char byte;
    ssize_t n;
    do {
        n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return Waiting::Data;
    if (n == 0)
        return Waiting::End;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Waiting::Nothing;
    *error = WsaFromErrno(errno);
    return Waiting::Failed;
}

Result BytesWaiting(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0)
        return Fail(errno);
    return Value(count);
}

Result Shutdown(int fd, int how) {
    static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    // The range check must come before the table lookup, since how is used directly as the index.
    if (how < 0 || how > 2)
        return Result{-1, WSAEINVAL};
    if (shutdown(fd, kHow[how]) != 0)
        return Fail(errno);
    return Value(0);
}

Result SetOption(int fd, int level, int name, const void* value, int size) {
    const OptionEntry* entry = FindOption(level, name);
    // Error-layout options can only be read, so setting one is answered like an unknown option.
    if (!entry || entry->layout == Layout::Error)
        return Result{-1, WSAENOPROTOOPT};
    if (!value)
        return Result{-1, WSAEFAULT};
    int rc;
    if (entry->layout == Layout::Linger) {
        if (size < static_cast<int>(sizeof(WinLinger)))
            return Result{-1, WSAEFAULT};
        WinLinger win;
        // Copied rather than cast, because the caller's buffer need not be aligned for the type.
        std::memcpy(&win, value, sizeof win);
        // The Windows form is two 16-bit fields and the system form is two ints, so the fields are
        // converted one by one; passing the caller's bytes through would misread them.
        linger sys{win.onoff != 0, win.seconds};
        rc = setsockopt(fd, entry->level, entry->name, &sys, sizeof sys);
    } else {
        if (size < static_cast<int>(sizeof(int)))
            return Result{-1, WSAEFAULT};
        int v;
        std::memcpy(&v, value, sizeof v);
        // A Windows BOOL may be any nonzero value, so 2 or -1 is stored as 1.
        if (entry->layout == Layout::Flag)
            v = v != 0;
        rc = setsockopt(fd, entry->level, entry->name, &v, sizeof v);
    }
    if (rc != 0)
        return Fail(errno);
    return Value(0);
}

// size is both input and output: it holds the buffer's capacity on entry and the bytes written on
// success. On failure neither value nor size is changed.
Result GetOption(int fd, int level, int name, void* value, int* size) {
    const OptionEntry* entry = FindOption(level, name);
    if (!entry)
        return Result{-1, WSAENOPROTOOPT};
    if (!value || !size)
        return Result{-1, WSAEFAULT};
    if (entry->layout == Layout::Linger) {
        if (*size < static_cast<int>(sizeof(WinLinger)))
            return Result{-1, WSAEFAULT};
        linger sys{};
        socklen_t len = sizeof sys;
        if (getsockopt(fd, entry->level, entry->name, &sys, &len) != 0)
            return Fail(errno);
        WinLinger win{static_cast<std::uint16_t>(sys.l_onoff != 0), static_cast<std::uint16_t>(sys.l_linger)};
        std::memcpy(value, &win, sizeof win);
        *size = sizeof win;
        return Value(0);
    }
    if (*size < static_cast<int>(sizeof(int)))
        return Result{-1, WSAEFAULT};
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(fd, entry->level, entry->name, &v, &len) != 0)
        return Fail(errno);
    // The stored error is an errno value, so it is translated before the caller sees it:
    // ECONNREFUSED comes back as WSAECONNREFUSED. Reading it also clears it on the socket.
    if (entry->layout == Layout::Error && v != 0)
        v = WsaFromErrno(v);
    if (entry->layout == Layout::Flag)
        v = v != 0;
    std::memcpy(value, &v, sizeof v);
    *size = sizeof v;
    return Value(0);
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// getsockname and getpeername share one signature, so the call is passed in. The endpoint is
// written only on success.
Result NameOf(int fd, Endpoint* at, NameCall call) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (call(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return Fail(errno);
    *at = Endpoint{sa.sin_addr.s_addr, sa.sin_port};
    return Value(0);
}

}  // namespace

Result LocalName(int fd, Endpoint* at) {
    return NameOf(fd, at, getsockname);
}

Result PeerName(int fd, Endpoint* at) {
    return NameOf(fd, at, getpeername);
}

bool ParseDotted(const char* text, std::uint32_t* addr) {
    in_addr parsed{};
    if (!text || inet_aton(text, &parsed) == 0)
        return false;
    *addr = parsed.s_addr;
    return true;
}

int LookupHost(const char* name, HostEntry* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // Cleared so that a resolver failure of kind EAI_SYSTEM is not explained by a stale errno;
    // WsaFromResolver treats 0 as no detail.
    errno = 0;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0)
        return WsaFromResolver(rc, errno);
    // The canonical name is given only in the first list entry; without one, the name asked for is
    // used.
    out->name = (list && list->ai_canonname) ? list->ai_canonname : name;
    out->addrs.clear();
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr)
            continue;
        out->addrs.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(list);
    // A lookup that succeeds but leaves no IPv4 address is reported as WSANO_DATA, so a result of
    // 0 guarantees at least one address.
    return out->addrs.empty() ? WSANO_DATA : 0;
}

}  // namespace vt::sock::os
