// The Windows Sockets functions of WinSockApi.h. The C-library names are
// exported under the vt_ symbols their asm labels give them.
#include "sock/WinSockApi.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/LastError.h"
#include "sock/PosixNet.h"

namespace {

// Counts start-ups not yet matched by WSACleanup. It is atomic because both functions may be
// called from any thread.
std::atomic<int> g_startups{0};

// What gethostbyname hands out, kept per thread until its next call.
struct HostStorage {
    // Owns the name and the address bytes; addrList and host only point into it, so they must be
    // rebuilt whenever it is replaced.
    vt::sock::os::HostEntry entry;
    std::vector<char*> addrList;
    // A lone null pointer, which a caller walking h_aliases reads as an empty list.
    char* aliases[1] = {nullptr};
    hostent host{};
};

std::uint16_t Swap16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}
std::uint32_t Swap32(std::uint32_t v) {
    return __builtin_bswap32(v);
}

}  // namespace

extern "C" {

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    const BYTE major = LOBYTE(wVersionRequested);
    const BYTE minor = HIBYTE(wVersionRequested);
    // The major version is the low byte: 0x0101 (1.1) passes, while 0x0001 (1.0) is refused.
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (!lpWSAData)
        return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = MAKEWORD(2, 2);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "Vantorel platform sockets");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 0xffff;
    ++g_startups;
    return 0;
}

int WINAPI WSACleanup(void) {
    int count = g_startups.load();
    // A failed exchange reloads count, so the loop tests the fresh value each time and the counter
    // can't drop below zero when threads clean up together.
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WINAPI WSAGetLastError(void) {
    return static_cast<int>(GetLastError());
}

void WINAPI WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

unsigned long WINAPI inet_addr(const char* cp) {
    std::uint32_t addr;
    if (!vt::sock::os::ParseDotted(cp, &addr))
        return INADDR_NONE;
    return addr;
}

char* WINAPI inet_ntoa(struct in_addr in) {
    thread_local char text[16];
    const auto& b = in.S_un.S_un_b;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b.s_b1, b.s_b2, b.s_b3, b.s_b4);
    return text;
}

struct hostent* WINAPI gethostbyname(const char* name) {
    thread_local HostStorage storage;
    if (!name) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    // The lookup fills a local entry, so a failed one leaves the thread's previous result
    // untouched.
    vt::sock::os::HostEntry entry;
    if (int err = vt::sock::os::LookupHost(name, &entry); err != 0) {
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    storage.entry = std::move(entry);
    storage.addrList.clear();
    // These pointers are taken after the move, since moving the entry may relocate what they refer
    // to.
    for (auto& addr : storage.entry.addrs)
        storage.addrList.push_back(reinterpret_cast<char*>(&addr));
    storage.addrList.push_back(nullptr);
    storage.host.h_name = storage.entry.name.data();
    storage.host.h_aliases = storage.aliases;
    storage.host.h_addrtype = AF_INET;
    storage.host.h_length = 4;
    // Taken after the last push_back, because growth of the vector would move the array.
    storage.host.h_addr_list = storage.addrList.data();
    return &storage.host;
}

u_short WINAPI htons(u_short hostshort) {
    // Swapping is its own inverse, so both directions share it: port 80 is 0x0050 and becomes
    // 0x5000.
    return Swap16(hostshort);
}
u_short WINAPI ntohs(u_short netshort) {
    return Swap16(netshort);
}
ULONG WINAPI htonl(ULONG hostlong) {
    return Swap32(hostlong);
}
ULONG WINAPI ntohl(ULONG netlong) {
    return Swap32(netlong);
}

}  // extern "C"
