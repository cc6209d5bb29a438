/*
 * Builds blocking calls on the non-blocking ones of CAsyncSocket. Send, Receive and Accept try the
 * base call first and, on WSAEWOULDBLOCK, go to Wait and try again; Connect starts the attempt
 * itself and waits for its end. Wait registers a slot with the SocketState and runs the thread's
 * messages until the slot is ready, cancelled or timed out. Handlers run in that time may close or
 * delete the socket, so the calls hold their own reference to the state and return on a Wait error
 * without touching the object. One wait at a time is allowed per socket.
 */
#include "sock/CSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/LastError.h"
#include "sock/PosixNet.h"
#include "sock/SockFail.h"
#include "sock/SocketState.h"
#include "user/LoopWatch.h"
#include "user/Pump.h"
#include "user/WinUser.h"

using vt::sock::Clock;
using vt::sock::FailCount;
using vt::sock::FailWith;
using vt::sock::SocketState;
namespace os = vt::sock::os;

IMPLEMENT_DYNAMIC(CSocket, CAsyncSocket)

namespace {

constexpr LONG kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

}  // namespace

CSocket::CSocket() = default;

CSocket::~CSocket() {
    // Ends a Wait still on the stack below this destructor; the base destructor then detaches the
    // state.
    if (m_state)
        m_state->CancelWait();
}

BOOL CSocket::Create(UINT nSocketPort, int nSocketType, LPCTSTR lpszSocketAddress) {
    return CAsyncSocket::Create(nSocketPort, nSocketType, kAllEvents, lpszSocketAddress);
}

BOOL CSocket::Create(UINT nSocketPort, int nSocketType, LONG lEvent, LPCTSTR lpszSocketAddress) {
    return CAsyncSocket::Create(nSocketPort, nSocketType, lEvent, lpszSocketAddress);
}

BOOL CSocket::IsBlocking() {
    return m_state && m_state->Waiting();
}

void CSocket::CancelBlockingCall() {
    if (m_state)
        m_state->CancelWait();
}

BOOL CSocket::OnMessagePending() {
    MSG msg;
    if (!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        return FALSE;
    if (msg.message == WM_QUIT) {
        // The quit belongs to the loop outside this call.
        PostQuitMessage(static_cast<int>(msg.wParam));
        // Without the cancel, Wait would fetch the reposted quit again and again and never return.
        CancelBlockingCall();
        return TRUE;
    }
    TranslateMessage(&msg);
    // May run a handler that deletes this socket, so no member is used after it.
    DispatchMessageA(&msg);
    return TRUE;
}

int CSocket::Wait(unsigned interest, DWORD timeoutMs) {
    // This reference keeps the state alive when a handler destroys the socket; the loop below
    // reads the state and the slot only.
    std::shared_ptr<SocketState> state = m_state;
    if (!state)
        return WSAENOTSOCK;
    if (state->Waiting())
        return WSAEINPROGRESS;
    // Lives in this frame while the state holds its address, so EndWait has to run before a return
    // with the owner still there.
    SocketState::WaitSlot slot;
    slot.interest = interest;
    state->BeginWait(&slot);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A bound of 0 means none. A passed bound is latched in the slot, but readiness is looked at
    // first on the way out, so a socket that is both ready and late counts as ready.
    auto done = [&] {
        if (timeoutMs != 0 && !slot.timedOut && Clock::now() >= deadline)
            slot.timedOut = true;
        return slot.ready || slot.cancelled || slot.timedOut || !state->Owner();
    };
    // `this` may be destroyed by a handler run from the pump; the state's
    // owner tells, and nothing of `this` is touched once it is gone.
    while (!done()) {
        if (OnMessagePending())
            continue;
        if (done())
            break;
        // Sleep until one message, callback or the bound: the pump checks
        // the predicate before it waits and again after the first event.
        bool first = true;
        // Rounded up and at least 1 ms: 12.3 ms left sleeps 13. Rounding down would wake before
        // the deadline and spin through the rest, and the deadline may already have passed since
        // the last check.
        const DWORD left =
            timeoutMs == 0
                ? INFINITE
                : static_cast<DWORD>(std::max<std::int64_t>(
                      1, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        VtPumpUntil(
            [&] {
                if (!first)
                    return true;
                first = false;
                return done();
            },
            left);
    }
    const bool alive = state->Owner() != nullptr;
    if (alive)
        state->EndWait();
    // Cancellation wins over readiness, so a call cancelled by a handler reports WSAEINTR even if
    // data came meanwhile.
    if (!alive || slot.cancelled)
        return WSAEINTR;
    if (slot.ready)
        return 0;
    return WSAETIMEDOUT;
}

BOOL CSocket::Connect(LPCTSTR lpszHostAddress, UINT nHostPort) {
    if (!m_state)
        return FailWith(WSAENOTSOCK);
    std::uint32_t addr = 0;
    if (!os::ParseDotted(lpszHostAddress ? lpszHostAddress : "", &addr)) {
        os::HostEntry entry;
        if (int err = lpszHostAddress ? os::LookupHost(lpszHostAddress, &entry) : WSAEFAULT; err != 0) {
            SetLastError(static_cast<DWORD>(err));
            return FALSE;
        }
        addr = entry.addrs.front();
    }
    SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<u_short>(nHostPort));
    in.sin_addr.s_addr = addr;
    return Connect(reinterpret_cast<const SOCKADDR*>(&in), sizeof in);
}

BOOL CSocket::Connect(const SOCKADDR* lpSockAddr, int nSockAddrLen) {
    std::shared_ptr<SocketState> state = m_state;
    if (!state)
        return FailWith(WSAENOTSOCK);
    if (state->Waiting())
        return FailWith(WSAEINPROGRESS);
    // Unlike the asynchronous form, every phase but Open gives WSAEISCONN, a listening socket
    // included.
    if (state->CurrentPhase() != SocketState::Phase::Open)
        return FailWith(WSAEISCONN);
    if (!lpSockAddr || nSockAddrLen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return FailWith(WSAEFAULT);
    SOCKADDR_IN in;
    std::memcpy(&in, lpSockAddr, sizeof in);
    os::Result r = os::Connect(state->Fd(), os::Endpoint{in.sin_addr.s_addr, in.sin_port});
    int error = r.Ok() ? 0 : r.error;
    if (error == WSAEWOULDBLOCK) {
        error = Wait(vt::loop::kWritable, state->ConnectBound());
        // The owner went away during the wait, so neither the descriptor nor the phase may be
        // touched any more.
        if (!state->Owner())
            return FailWith(WSAEINTR);
        // Writable only means that the attempt has ended; the pending error of the descriptor
        // tells whether it succeeded.
        if (error == 0)
            error = os::PendingError(state->Fd());
    }
    // Reported for success, failure, time-out and cancellation alike, so that the state leaves the
    // attempt behind and raises its phase only on 0.
    state->ConnectFinishedHere(error);
    if (error != 0)
        return FailWith(error);
    return TRUE;
}

BOOL CSocket::Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    std::shared_ptr<SocketState> state = m_state;
    for (;;) {
        if (CAsyncSocket::Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen))
            return TRUE;
        // Without a state the base call fails with WSAENOTSOCK and returns here, so the null state
        // is never used below.
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return FALSE;
        if (int err = Wait(vt::loop::kReadable, state->Timeout(true)); err != 0)
            return FailWith(err);
    }
}

int CSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    std::shared_ptr<SocketState> state = m_state;
    if (!state)
        return FailCount(WSAENOTSOCK);
    if (state->Waiting())
        return FailCount(WSAEINPROGRESS);
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return FailCount(WSAEFAULT);
    const auto* bytes = static_cast<const char*>(lpBuf);
    int sent = 0;
    // A send of 0 bytes returns 0 without a system call. Otherwise each pass offers the rest:
    // after 4096 of 10000 bytes, the next one starts at offset 4096 with 5904.
    while (sent < nBufLen) {
        const int n = CAsyncSocket::Send(bytes + sent, nBufLen - sent, nFlags);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)
            return SOCKET_ERROR;
        // The bound applies to each wait anew, not to the whole call: with 5000 ms, a peer that
        // makes room every 4 seconds never causes a time-out.
        if (int err = Wait(vt::loop::kWritable, state->Timeout(false)); err != 0)
            return FailCount(err);
    }
    return sent;
}

int CSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    std::shared_ptr<SocketState> state = m_state;
    if (!state)
        return FailCount(WSAENOTSOCK);
    if (state->Waiting())
        return FailCount(WSAEINPROGRESS);
    for (;;) {
        const int n = CAsyncSocket::Receive(lpBuf, nBufLen, nFlags);
        // Data, the end of the stream (0) and real errors go straight to the caller; only a
        // would-block leads to a wait.
        if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK)
            return n;
        if (int err = Wait(vt::loop::kReadable, state->Timeout(true)); err != 0)
            return FailCount(err);
    }
}

void CSocket::Close() {
    // Cancelled before the base detaches the state, so a Wait further down the stack ends with
    // WSAEINTR.
    if (m_state)
        m_state->CancelWait();
    CAsyncSocket::Close();
}
