/*
 * Checks the Winsock-style calls and CAsyncSocket against fixed expected values, without
 * connecting to a peer. The cases cover address text, byte order, name lookup, startup versions,
 * errno translation, socket options and the failures of misused sockets. Many checks come in
 * pairs: a call's result, then WSAGetLastError. That error is shared state which the next call may
 * replace, so it has to be read straight after the call under test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "afxsock.h"
#include "sock/PosixNet.h"

namespace {

TEST(WinSockApi, InetAddr_ReadsDottedFormsInNetworkOrder) {
    struct Case {
        const char* text;
        unsigned long expected;  // network byte order, as the bytes a.b.c.d
    };
    const Case kCases[] = {
        {"127.0.0.1", 0x0100007fUL},       {"10.1.2.3", 0x0302010aUL},    {"0.0.0.0", 0x00000000UL},
        {"255.255.255.255", 0xffffffffUL}, {"10.258", 0x0201000aUL},  // a.b: b fills the last three bytes
        {"0x7f.1", 0x0100007fUL},                                     // hexadecimal part
        {"010.0.0.1", 0x01000008UL},                                  // octal part
        {"1.2.3.4:80", INADDR_NONE},                                  // a port is not part of an address
        {"1.2.3.256", INADDR_NONE},        {"host.example", INADDR_NONE}, {"", INADDR_NONE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inet_addr(c.text), c.expected);
    }
}

TEST(WinSockApi, InetNtoa_WritesDottedAddress) {
    in_addr a{};
    a.s_addr = static_cast<ULONG>(inet_addr("192.168.0.254"));
    EXPECT_STREQ(inet_ntoa(a), "192.168.0.254");
    // Writing the byte view changes the same storage as s_addr, so the first byte must print
    // first.
    a.S_un.S_un_b = {1, 2, 3, 4};
    EXPECT_STREQ(inet_ntoa(a), "1.2.3.4");
}

// The expected values hold only on a little-endian host, where 0x1234 becomes 0x3412.
TEST(WinSockApi, ByteOrder_SwapsOnThisHost) {
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(0x3412), 0x1234);
    EXPECT_EQ(htonl(0x7f000001u), 0x0100007fu);
    EXPECT_EQ(ntohl(0x0100007fu), 0x7f000001u);
}

TEST(WinSockApi, GetHostByName_ResolvesDottedAndLocalNames) {
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        hostent* h = gethostbyname(name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->h_addrtype, AF_INET);
        EXPECT_EQ(h->h_length, 4);
        ASSERT_NE(h->h_addr_list[0], nullptr);
        in_addr first;
        // The list entry is a char pointer to four raw address bytes, already in network order;
        // copying them avoids alignment assumptions.
        std::memcpy(&first, h->h_addr_list[0], 4);
        EXPECT_STREQ(inet_ntoa(first), "127.0.0.1");
        ASSERT_NE(h->h_aliases, nullptr);
    }
}

TEST(WinSockApi, GetHostByName_EmptyNameIsNotFound) {
    // Clearing the error first proves that the failed lookup itself sets WSAHOST_NOT_FOUND.
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname(""), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(gethostbyname(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// Socket errors and platform errors share one slot, so the test writes through either name and
// reads through the other.
TEST(WinSockApi, LastError_IsThePlatformLastError) {
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNRESET));
    SetLastError(WSAETIMEDOUT);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAETIMEDOUT);
}

TEST(WinSockApi, Startup_GrantsTwoTwoFromOneOne) {
    struct Case {
        WORD requested;
        int result;
    };
    // MAKEWORD puts the major version in the low byte. A request for 1.1 is still granted 2.2,
    // while 1.0 is refused and therefore gets no matching WSACleanup.
    const Case kCases[] = {{MAKEWORD(1, 1), 0}, {MAKEWORD(2, 2), 0}, {MAKEWORD(1, 0), WSAVERNOTSUPPORTED}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.requested);
        WSADATA data;
        ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
        if (c.result == 0) {
            EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
            EXPECT_EQ(WSACleanup(), 0);
        }
    }
    EXPECT_TRUE(AfxSocketInit());
}

TEST(WinSockErrors, ErrnoMapsToWindowsSocketsNumbers) {
    struct Case {
        int err;
        int wsa;
    };
    // EWOULDBLOCK and EINPROGRESS both become 10035, so callers test one code for any operation
    // still pending.
    const Case kCases[] = {
        {ECONNREFUSED, 10061}, {ECONNRESET, 10054},    {ETIMEDOUT, 10060},   {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10035},  {ECONNABORTED, 10053},  {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {EADDRINUSE, 10048},   {EPIPE, 10058},         {ENOTCONN, 10057},    {EMFILE, 10024},
        {EINVAL, 10022},       {EADDRNOTAVAIL, 10049}, {EISCONN, 10056},     {EALREADY, 10037},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(vt::sock::os::WsaFromErrno(c.err), c.wsa);
    }
}

TEST(CAsyncSocketOptions, TimeoutsAndSystemOptionsRoundTrip) {
    CAsyncSocket s;
    // 63 is the sum of the six event bits from FD_READ (1) to FD_CLOSE (32).
    ASSERT_TRUE(s.Create(0, SOCK_STREAM, 63, NULL));
    struct Case {
        int name;
        DWORD value;
        DWORD expected;
    };
    // The rows run in order on one socket, so the last one proves that SO_REUSEADDR can be turned
    // off again after being set.
    const Case kCases[] = {
        {SO_RCVTIMEO, 30000, 30000}, {SO_SNDTIMEO, 1500, 1500},
        {SO_REUSEADDR, 1, 1},        {SO_KEEPALIVE, 7, 1},  // flags read back as 0 or 1
        {SO_REUSEADDR, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s.SetSockOpt(c.name, &c.value, sizeof c.value));
        // The starting value matches no expected result, so a call that succeeds without writing
        // is caught.
        DWORD got = 12345;
        int len = sizeof got;
        ASSERT_TRUE(s.GetSockOpt(c.name, &got, &len));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(len, static_cast<int>(sizeof got));
    }
    LINGER l{1, 5};
    ASSERT_TRUE(s.SetSockOpt(SO_LINGER, &l, sizeof l));
    LINGER back{};
    int len = sizeof back;
    ASSERT_TRUE(s.GetSockOpt(SO_LINGER, &back, &len));
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 5);

    DWORD v = 1;
    EXPECT_FALSE(s.SetSockOpt(0x7777, &v, sizeof v));
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    // Two bytes are too few for a DWORD timeout, which is reported as WSAEFAULT rather than as an
    // unknown option.
    EXPECT_FALSE(s.SetSockOpt(SO_RCVTIMEO, &v, 2));
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(CAsyncSocketErrors, CallsWithoutASocketOrWithWrongArgumentsFail) {
    CAsyncSocket none;
    char buf[4];
    EXPECT_EQ(none.Send(buf, 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(none.Receive(buf, 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_FALSE(none.Connect("127.0.0.1", 80));
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(none.m_hSocket, INVALID_SOCKET);

    CAsyncSocket dgram;
    EXPECT_FALSE(dgram.Create(0, SOCK_DGRAM));
    EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);

    CAsyncSocket s;
    ASSERT_TRUE(s.Create());
    EXPECT_NE(s.m_hSocket, INVALID_SOCKET);
    // A second Create on an open socket must fail with WSAEINVAL.
    EXPECT_FALSE(s.Create());
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(s.Receive(buf, 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_FALSE(s.Bind(0, "not an address"));
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    s.Close();
    // Closing twice is allowed and leaves the handle at INVALID_SOCKET.
    s.Close();
    EXPECT_EQ(s.m_hSocket, INVALID_SOCKET);
}

}  // namespace
