// CAsyncSocket: a non-blocking socket whose events arrive as calls of its
// virtual handlers, dispatched by the message loop of the thread that created
// it (the loop runs them from GetMessageA / PeekMessageA).
//
// Order and rules of the notifications (FD_* bits chosen at Create or with
// AsyncSelect):
// - OnConnect comes once per Connect, with 0 or the error of the attempt
//   (WSAECONNREFUSED, WSAETIMEDOUT, ...). Connect itself returns FALSE with
//   WSAEWOULDBLOCK while the attempt runs, also when it ends at once.
// - OnSend comes after a successful connect and then again only after a Send
//   has returned WSAEWOULDBLOCK (or taken less than it was given).
// - OnReceive comes while data waits; after one it comes again only once the
//   handler (or anyone) has called Receive.
// - OnClose comes once, when the peer has closed the connection and every
//   byte before the close has been read: data still waiting is announced by
//   OnReceive first, so a final Receive inside OnClose finds nothing lost. A
//   reset connection gives OnClose with WSAECONNRESET.
// - OnAccept comes while a connection waits on a listening socket, again
//   after each Accept.
// - OnOutOfBandData is never called: urgent data is not reported apart.
// A handler that takes OnReceive and never calls Receive gets no further
// notification for reading, OnClose included, until it does.
//
// A connect attempt that failed (or timed out) leaves the socket unconnected
// and usable for another Connect; the system socket under the handle is then
// a fresh one, so options and a binding made before the attempt are gone
// (the time-outs stay).
//
// Idle time-outs: SO_RCVTIMEO and SO_SNDTIMEO (milliseconds, DWORD) also bound
// an asynchronous socket. A connect attempt is bounded by the smaller
// non-zero of the two and then gets OnConnect(WSAETIMEDOUT). A connected
// socket that waits for data (OnReceive is due) and gets no byte for
// SO_RCVTIMEO gets OnReceive(WSAETIMEDOUT); one that waits for room to send
// after a would-block Send and gets none for SO_SNDTIMEO gets
// OnSend(WSAETIMEDOUT). A time-out notification follows the rules above: the
// next one needs Receive (or a blocked Send) again and a full period.
//
// Handlers may call anything here, including Close() and `delete this`; the
// dispatch touches nothing of a socket that went away in its handler. They
// may also create and connect other sockets.
//
// Threads: a socket is used on the thread that created it; its notifications
// run on that thread only. Different sockets may live on different threads.
#pragma once

#include <memory>

#include "afx/Object.h"
#include "base/WinTypes.h"
#include "sock/WinSockApi.h"

namespace vt::sock {
class SocketState;
}

// Starts the socket layer for the calling thread. Always succeeds here; fills
// *lpwsaData like WSAStartup when given.
BOOL AfxSocketInit(WSADATA* lpwsaData = NULL);

class CAsyncSocket : public CObject {
    DECLARE_DYNAMIC(CAsyncSocket)
public:
    CAsyncSocket();
    ~CAsyncSocket() override;

    // Makes the socket (only SOCK_STREAM over IPv4), binds it when a port or
    // an address is given (a client with neither is bound by Connect), and
    // selects the notifications of lEvent.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM,
                LONG lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                LPCTSTR lpszSocketAddress = NULL);
    BOOL AsyncSelect(LONG lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);

    BOOL Bind(UINT nSocketPort, LPCTSTR lpszSocketAddress = NULL);
    BOOL Bind(const SOCKADDR* lpSockAddr, int nSockAddrLen);
    BOOL Listen(int nConnectionBacklog = 5);
    // rConnectedSocket must not have been created; it gets the same
    // notification mask as this socket.
    virtual BOOL Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr = NULL,
                        int* lpSockAddrLen = NULL);

    // lpszHostAddress is a dotted address or a name (looked up, blocking).
    BOOL Connect(LPCTSTR lpszHostAddress, UINT nHostPort);
    BOOL Connect(const SOCKADDR* lpSockAddr, int nSockAddrLen);

    // One non-blocking transfer. Send takes as much as the system accepts
    // now; Receive returns 0 once the peer has closed and everything is read.
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);

    BOOL ShutDown(int nHow = sends);
    // Closes the socket; no notification runs for it afterwards. Safe to call
    // twice and from inside its own handlers.
    virtual void Close();

    BOOL SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel = SOL_SOCKET);
    BOOL GetSockOpt(int nOptionName, void* lpOptionValue, int* lpOptionLen, int nLevel = SOL_SOCKET);
    // FIONREAD (bytes waiting) and FIONBIO (accepted, the socket stays
    // non-blocking: asynchronous sockets always are).
    BOOL IOCtl(LONG lCommand, DWORD* lpArgument);

    BOOL GetSockName(SOCKADDR* lpSockAddr, int* lpSockAddrLen);
    BOOL GetPeerName(SOCKADDR* lpSockAddr, int* lpSockAddrLen);

    static int PASCAL GetLastError();

    operator SOCKET() const { return m_hSocket; }

    enum { receives = 0, sends = 1, both = 2 };

    // The handle of the socket (the system descriptor), INVALID_SOCKET when
    // none. There is no Attach/Detach: a socket is made by Create or Accept.
    SOCKET m_hSocket;

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

private:
    friend class vt::sock::SocketState;
    friend class CSocket;

    // Everything the notification engine keeps for this socket; shared with
    // callbacks in flight so that a socket deleted in its handler is noticed.
    std::shared_ptr<vt::sock::SocketState> m_state;
};
