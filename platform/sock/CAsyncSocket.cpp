/*
 * Turns the Windows Sockets calls of an asynchronous socket into system calls on one stream
 * descriptor and tells a shared SocketState what each call did. Create or a listening socket's
 * Accept makes that state; Bind, Listen, Connect, Send and Receive then work through its
 * descriptor and fail with WSAENOTSOCK while there is none. The phase kept in the state decides
 * whether Listen, Accept and Connect are allowed. Results the state must know of, such as a
 * blocked send or a finished accept, are passed on before the call returns, since notifications
 * depend on them. Close and the destructor detach the state before letting go of it.
 */
#include "sock/CAsyncSocket.h"

#include <cstring>

#include "base/LastError.h"
#include "sock/PosixNet.h"
#include "sock/SockFail.h"
#include "sock/SocketState.h"

using vt::sock::FailCount;
using vt::sock::FailWith;
using vt::sock::SocketState;
namespace os = vt::sock::os;

IMPLEMENT_DYNAMIC(CAsyncSocket, CObject)

namespace {

// A dotted address or a name looked up (blocking); 0 or the lookup error.
int ResolveAddress(LPCTSTR text, std::uint32_t* addr) {
    if (!text)
        return WSAEFAULT;
    // Tried first so that a dotted address never costs a blocking lookup.
    if (os::ParseDotted(text, addr))
        return 0;
    os::HostEntry entry;
    // Of several addresses found, just the first is used; the others are not tried later.
    if (int err = os::LookupHost(text, &entry); err != 0)
        return err;
    *addr = entry.addrs.front();
    return 0;
}

// Address and port stay in network byte order in both directions between SOCKADDR_IN and Endpoint,
// so no conversion may be added here. The length is checked before the family is read, so a short
// buffer is never read past its end.
int EndpointFromSockAddr(const SOCKADDR* sa, int len, os::Endpoint* at) {
    if (!sa || len < static_cast<int>(sizeof(SOCKADDR_IN)))
        return WSAEFAULT;
    SOCKADDR_IN in;
    // Copied rather than cast, because the caller's buffer need not be aligned for SOCKADDR_IN.
    std::memcpy(&in, sa, sizeof in);
    if (in.sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    *at = os::Endpoint{in.sin_addr.s_addr, in.sin_port};
    return 0;
}

// *len is the room on entry and the bytes written on return. When the room is too small, both the
// buffer and *len are left as they were.
int SockAddrFromEndpoint(os::Endpoint at, SOCKADDR* sa, int* len) {
    if (!sa || !len || *len < static_cast<int>(sizeof(SOCKADDR_IN)))
        return WSAEFAULT;
    // Zeroed first so that the padding in sin_zero reaches the caller as zeros, not as stack
    // contents.
    SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    in.sin_port = at.port;
    in.sin_addr.s_addr = at.addr;
    std::memcpy(sa, &in, sizeof in);
    *len = sizeof in;
    return 0;
}

}  // namespace

BOOL AfxSocketInit(WSADATA* lpwsaData) {
    WSADATA data;
    // WSAStartup gets a local block when the caller wants no data back.
    if (WSAStartup(MAKEWORD(2, 2), lpwsaData ? lpwsaData : &data) != 0)
        return FALSE;
    return TRUE;
}

CAsyncSocket::CAsyncSocket() : m_hSocket(INVALID_SOCKET) {}

CAsyncSocket::~CAsyncSocket() {
    // Detach must come before the reset: a callback in flight or a waiting CSocket call may hold
    // another reference, so the state can outlive this object and must know that its owner is
    // gone.
    if (m_state)
        m_state->Detach();
    m_state.reset();
}

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, LONG lEvent, LPCTSTR lpszSocketAddress) {
    if (m_state)
        return FailWith(WSAEINVAL);
    if (nSocketType != SOCK_STREAM)
        return FailWith(WSAESOCKTNOSUPPORT);
    os::Result made = os::OpenStream();
    if (!made.Ok())
        return FailWith(made.error);
    const int fd = static_cast<int>(made.value);
    m_state = std::make_shared<SocketState>(this, fd, lEvent);
    m_hSocket = static_cast<SOCKET>(fd);
    // With port 0 and no address the socket stays unbound. A failed Bind undoes the whole Create,
    // so the object can be created again.
    if ((nSocketPort != 0 || lpszSocketAddress) && !Bind(nSocketPort, lpszSocketAddress)) {
        // Saved across Close, which may overwrite the last error; the caller should see why Bind
        // failed.
        const DWORD err = ::GetLastError();
        Close();
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(LONG lEvent) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    m_state->Select(lEvent);
    return TRUE;
}

BOOL CAsyncSocket::Bind(UINT nSocketPort, LPCTSTR lpszSocketAddress) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    // Stays 0, the any-interface address, when no text is given. Names are not looked up here, so
    // "localhost" gives WSAEINVAL.
    std::uint32_t addr = 0;
    if (lpszSocketAddress && !os::ParseDotted(lpszSocketAddress, &addr))
        return FailWith(WSAEINVAL);
    os::Result r = os::Bind(m_state->Fd(), os::Endpoint{addr, htons(static_cast<u_short>(nSocketPort))});
    if (!r.Ok())
        return FailWith(r.error);
    return TRUE;
}

BOOL CAsyncSocket::Bind(const SOCKADDR* lpSockAddr, int nSockAddrLen) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    os::Endpoint at;
    if (int err = EndpointFromSockAddr(lpSockAddr, nSockAddrLen, &at); err != 0)
        return FailWith(err);
    os::Result r = os::Bind(m_state->Fd(), at);
    if (!r.Ok())
        return FailWith(r.error);
    return TRUE;
}

BOOL CAsyncSocket::Listen(int nConnectionBacklog) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    // A second Listen on a listening socket is let through and hands the new backlog to the
    // system.
    if (m_state->CurrentPhase() != SocketState::Phase::Open &&
        m_state->CurrentPhase() != SocketState::Phase::Listening)
        return FailWith(WSAEISCONN);
    os::Result r = os::Listen(m_state->Fd(), nConnectionBacklog);
    if (!r.Ok())
        return FailWith(r.error);
    m_state->MarkListening();
    return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    if (m_state->CurrentPhase() != SocketState::Phase::Listening || rConnectedSocket.m_state)
        return FailWith(WSAEINVAL);
    os::Endpoint peer;
    os::Result r = os::Accept(m_state->Fd(), &peer);
    // Told before the result is looked at, so an Accept that found no connection also counts as
    // the Accept that the next OnAccept waits for.
    m_state->Accepted();
    if (!r.Ok())
        return FailWith(r.error);
    const int fd = static_cast<int>(r.value);
    if (lpSockAddr) {
        if (int err = SockAddrFromEndpoint(peer, lpSockAddr, lpSockAddrLen); err != 0) {
            // No object owns the new descriptor yet, so it has to be closed here or it would leak.
            // The peer's connection is lost in that case.
            os::Close(fd);
            return FailWith(err);
        }
    }
    // The new state names rConnectedSocket as its owner, so its notifications go there, with this
    // socket's mask.
    rConnectedSocket.m_state = std::make_shared<SocketState>(&rConnectedSocket, fd, m_state->Mask());
    rConnectedSocket.m_hSocket = static_cast<SOCKET>(fd);
    // An accepted socket skips the connecting phase; from here on Connect on it fails with
    // WSAEISCONN.
    rConnectedSocket.m_state->MarkConnected();
    return TRUE;
}

BOOL CAsyncSocket::Connect(LPCTSTR lpszHostAddress, UINT nHostPort) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    std::uint32_t addr = 0;
    if (int err = ResolveAddress(lpszHostAddress, &addr); err != 0)
        return FailWith(err);
    SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<u_short>(nHostPort));
    in.sin_addr.s_addr = addr;
    return Connect(reinterpret_cast<const SOCKADDR*>(&in), sizeof in);
}

BOOL CAsyncSocket::Connect(const SOCKADDR* lpSockAddr, int nSockAddrLen) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    // Only a socket in the Open phase may start an attempt.
    switch (m_state->CurrentPhase()) {
        case SocketState::Phase::Connecting:
            return FailWith(WSAEALREADY);
        case SocketState::Phase::Connected:
        case SocketState::Phase::Ended:
            return FailWith(WSAEISCONN);
        case SocketState::Phase::Listening:
            return FailWith(WSAEINVAL);
        case SocketState::Phase::Open:
            break;
    }
    os::Endpoint to;
    if (int err = EndpointFromSockAddr(lpSockAddr, nSockAddrLen, &to); err != 0)
        return FailWith(err);
    os::Result r = os::Connect(m_state->Fd(), to);
    const int result = r.Ok() ? 0 : r.error;
    // Errors split in two: those that OnConnect reports go on to ConnectStarted like a success,
    // the rest fail here at once and leave the phase alone.
    if (result != 0 && result != WSAEWOULDBLOCK && !vt::sock::ReportedByConnectNotification(result))
        return FailWith(result);
    // An attempt that is already decided still returns WSAEWOULDBLOCK. The caller thus has one
    // path to handle, and the result comes through OnConnect, never from inside Connect.
    m_state->ConnectStarted(result);
    return FailWith(WSAEWOULDBLOCK);
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    if (!m_state)
        return FailCount(WSAENOTSOCK);
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return FailCount(WSAEFAULT);
    const auto* bytes = static_cast<const char*>(lpBuf);
    int sent = 0;
    int error = 0;
    // Take as much as the system accepts now, so that a short count always
    // means a send would block and OnSend is armed.
    while (sent < nBufLen || nBufLen == 0) {
        os::Result r =
            os::Send(m_state->Fd(), bytes + sent, static_cast<std::size_t>(nBufLen - sent), nFlags);
        if (!r.Ok()) {
            error = r.error;
            break;
        }
        sent += static_cast<int>(r.value);
        // An empty send makes one system call, so that errors still show, and must leave here
        // because the loop condition would stay true.
        if (nBufLen == 0)
            break;
    }
    // WSAESHUTDOWN is kept only when this side has shut its sending; otherwise the connection was
    // broken from outside and is reported as reset.
    if (error == WSAESHUTDOWN && !m_state->SendShut())
        error = WSAECONNRESET;
    // Arms OnSend also after a partial send. Of 10000 bytes with 6000 taken, the call returns 6000
    // and OnSend tells when to offer the other 4000.
    if (error == WSAEWOULDBLOCK)
        m_state->SendBlocked();
    if (error != 0 && sent == 0)
        return FailCount(error);
    return sent;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    if (!m_state)
        return FailCount(WSAENOTSOCK);
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return FailCount(WSAEFAULT);
    // Read through the state and not straight from the descriptor, because the state can hold
    // bytes already taken from the system (see Buffered in IOCtl).
    os::Result r = m_state->Receive(lpBuf, static_cast<std::size_t>(nBufLen), nFlags);
    // Called for every outcome, since any Receive allows the next OnReceive. The flag is true only
    // when bytes came; the end of the stream (0) and errors pass false.
    m_state->Received(r.Ok() && r.value > 0);
    if (!r.Ok())
        return FailCount(r.error);
    return static_cast<int>(r.value);
}

BOOL CAsyncSocket::ShutDown(int nHow) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    os::Result r = os::Shutdown(m_state->Fd(), nHow);
    if (!r.Ok())
        return FailWith(r.error);
    // Remembered for Send, which uses it to tell its own shutdown from a broken connection. Set
    // only after the system call succeeded.
    if (nHow == sends || nHow == both)
        m_state->ShutSend();
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_state)
        m_state->Detach();
    m_state.reset();
    m_hSocket = INVALID_SOCKET;
}

BOOL CAsyncSocket::SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    // The time-outs are kept in the state and not given to the system: the descriptor never
    // blocks, so the system would have nothing to bound.
    if (nLevel == SOL_SOCKET && (nOptionName == SO_RCVTIMEO || nOptionName == SO_SNDTIMEO)) {
        if (!lpOptionValue || nOptionLen < static_cast<int>(sizeof(DWORD)))
            return FailWith(WSAEFAULT);
        DWORD ms;
        std::memcpy(&ms, lpOptionValue, sizeof ms);
        m_state->SetTimeout(nOptionName == SO_RCVTIMEO, ms);
        return TRUE;
    }
    os::Result r = os::SetOption(m_state->Fd(), nLevel, nOptionName, lpOptionValue, nOptionLen);
    if (!r.Ok())
        return FailWith(r.error);
    return TRUE;
}

BOOL CAsyncSocket::GetSockOpt(int nOptionName, void* lpOptionValue, int* lpOptionLen, int nLevel) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    if (nLevel == SOL_SOCKET && (nOptionName == SO_RCVTIMEO || nOptionName == SO_SNDTIMEO)) {
        // *lpOptionLen is the room on entry and is set to the size of a DWORD on success.
        if (!lpOptionValue || !lpOptionLen || *lpOptionLen < static_cast<int>(sizeof(DWORD)))
            return FailWith(WSAEFAULT);
        const DWORD ms = m_state->Timeout(nOptionName == SO_RCVTIMEO);
        std::memcpy(lpOptionValue, &ms, sizeof ms);
        *lpOptionLen = sizeof ms;
        return TRUE;
    }
    os::Result r = os::GetOption(m_state->Fd(), nLevel, nOptionName, lpOptionValue, lpOptionLen);
    if (!r.Ok())
        return FailWith(r.error);
    return TRUE;
}

BOOL CAsyncSocket::IOCtl(LONG lCommand, DWORD* lpArgument) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    if (!lpArgument)
        return FailWith(WSAEFAULT);
    // Accepted whatever the argument says; a 0 does not make the socket blocking.
    if (lCommand == static_cast<LONG>(FIONBIO))
        return TRUE;
    if (lCommand != static_cast<LONG>(FIONREAD))
        return FailWith(WSAEINVAL);
    // The count adds what the system holds and what the state has buffered: 100 and 20 give 120.
    // Leaving out the second part would hide bytes that Receive can return.
    os::Result r = os::BytesWaiting(m_state->Fd());
    if (!r.Ok())
        return FailWith(r.error);
    *lpArgument = static_cast<DWORD>(static_cast<std::size_t>(r.value) + m_state->Buffered());
    return TRUE;
}

BOOL CAsyncSocket::GetSockName(SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    os::Endpoint at;
    os::Result r = os::LocalName(m_state->Fd(), &at);
    if (!r.Ok())
        return FailWith(r.error);
    if (int err = SockAddrFromEndpoint(at, lpSockAddr, lpSockAddrLen); err != 0)
        return FailWith(err);
    return TRUE;
}

BOOL CAsyncSocket::GetPeerName(SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    os::Endpoint at;
    os::Result r = os::PeerName(m_state->Fd(), &at);
    if (!r.Ok())
        return FailWith(r.error);
    if (int err = SockAddrFromEndpoint(at, lpSockAddr, lpSockAddrLen); err != 0)
        return FailWith(err);
    return TRUE;
}

int PASCAL CAsyncSocket::GetLastError() {
    return WSAGetLastError();
}

// The default handlers ignore the event. With this OnReceive nobody calls Receive, so a derived
// class that selects FD_READ has to override it to get further read notifications.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
