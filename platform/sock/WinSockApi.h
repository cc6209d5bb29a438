// Windows Sockets types, constants and functions under their documented
// names and values (not the Linux ones): SOCKET, SOCKADDR_IN, HOSTENT,
// SOL_SOCKET = 0xFFFF, SO_RCVTIMEO = 0x1006, FD_READ = 1, ...
//
// The runtime names that the C library also defines (inet_addr, inet_ntoa,
// gethostbyname, htons, ...) are bound to the platform's own symbols with
// asm labels, so a module says inet_addr and gets ours while the C library's
// stays untouched for the rest of the process. For the same reason this
// header must never share a translation unit with the system's network
// headers (<sys/socket.h>, <netinet/in.h>, <netdb.h>, <arpa/inet.h>).
//
// Threads: every function may be called from any thread. inet_ntoa and
// gethostbyname return storage that belongs to the calling thread and stays
// valid until that thread's next call of the same function.
#pragma once

#include "base/WinTypes.h"
#include "sock/WinSockError.h"

typedef UINT_PTR SOCKET;
// The C library defines these three with the same types; u_long is left out
// on purpose because the C library's is 64 bits wide and the documented one
// 32: the structures below use ULONG.
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK ((ULONG)0x7f000001)
#define INADDR_NONE 0xffffffffUL

// Socket options (level SOL_SOCKET unless noted).
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001  // level IPPROTO_TCP

// Flags of send/recv.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2

// How of shutdown.
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

// Notification bits of CAsyncSocket::Create / AsyncSelect.
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

// ioctlsocket commands.
#define FIONREAD 0x4004667FL
#define FIONBIO 0x8004667EL

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
};
#define s_addr S_un.S_addr
typedef struct in_addr IN_ADDR, *PIN_ADDR, *LPIN_ADDR;

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    struct in_addr sin_addr;
    char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // null-terminated list of h_length-byte addresses
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;

struct linger {
    u_short l_onoff;
    u_short l_linger;  // seconds
};
typedef struct linger LINGER, *PLINGER, *LPLINGER;

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
} WSADATA, *LPWSADATA;

static_assert(sizeof(in_addr) == 4 && sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

extern "C" {

// Version negotiation: any requested version from 1.1 up is granted as
// 2.2. Start-up is counted but has no other effect; sockets work without it.
int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WINAPI WSACleanup(void);

// The calling thread's last error; the same value as GetLastError.
int WINAPI WSAGetLastError(void);
void WINAPI WSASetLastError(int iError);

// Reads a dotted IPv4 address (a.b.c.d, with the shorter forms a.b.c, a.b and
// a, each part decimal, octal with a leading 0 or hexadecimal with 0x) into
// network byte order; INADDR_NONE when the text is not one.
unsigned long WINAPI inet_addr(const char* cp) __asm__("vt_inet_addr");
// Writes the address in dotted form into the calling thread's buffer.
char* WINAPI inet_ntoa(struct in_addr in) __asm__("vt_inet_ntoa");
// IPv4 lookup of a name (a dotted address is taken as it is). NULL with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA on failure.
struct hostent* WINAPI gethostbyname(const char* name) __asm__("vt_gethostbyname");

u_short WINAPI htons(u_short hostshort) __asm__("vt_htons");
u_short WINAPI ntohs(u_short netshort) __asm__("vt_ntohs");
ULONG WINAPI htonl(ULONG hostlong) __asm__("vt_htonl");
ULONG WINAPI ntohl(ULONG netlong) __asm__("vt_ntohl");

}  // extern "C"
