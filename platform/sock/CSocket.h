// CSocket: a socket whose calls block until they are done, while the calling
// thread's message loop keeps running: posted messages, timers and the
// notifications of other sockets are dispatched during the wait (see
// OnMessagePending). A handler run during the wait may call
// CancelBlockingCall, which ends the wait with WSAEINTR.
//
// Blocking calls honour SO_RCVTIMEO (Receive, Accept) and SO_SNDTIMEO (Send);
// Connect is bounded by the smaller non-zero of the two. A wait longer than
// its bound fails with WSAETIMEDOUT; without them a wait has no bound of its
// own.
//
// Between blocking calls the notifications selected at Create reach the
// virtual handlers as for CAsyncSocket (OnReceive says a Receive will not
// wait); during a blocking call on this socket none of its own run.
//
// Threads: as CAsyncSocket, the creating thread only.
#pragma once

#include "sock/CAsyncSocket.h"

class CSocket : public CAsyncSocket {
    DECLARE_DYNAMIC(CSocket)
public:
    CSocket();
    ~CSocket() override;

    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM, LPCTSTR lpszSocketAddress = NULL);
    // The notification-mask form; all four arguments are needed so that
    // Create(0, SOCK_STREAM, NULL) stays unambiguous.
    BOOL Create(UINT nSocketPort, int nSocketType, LONG lEvent, LPCTSTR lpszSocketAddress);

    // Connects and returns once connected (TRUE) or failed (FALSE, the error
    // in GetLastError). A socket whose attempt failed may connect again.
    BOOL Connect(LPCTSTR lpszHostAddress, UINT nHostPort);
    BOOL Connect(const SOCKADDR* lpSockAddr, int nSockAddrLen);

    // Waits for a connection.
    BOOL Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr = NULL,
                int* lpSockAddrLen = NULL) override;
    // Returns once every byte is sent (nBufLen) or on an error.
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    // Waits until data is there and returns what came (1..nBufLen bytes), 0
    // once the peer has closed and everything is read.
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
    void Close() override;

    // TRUE while a blocking call of this socket waits.
    BOOL IsBlocking();
    // Ends the waiting call of this socket with WSAEINTR (no effect when none
    // waits).
    void CancelBlockingCall();

protected:
    // Called while a blocking call waits, before each sleep. The default
    // dispatches one message of the thread's queue (PeekMessageA with
    // PM_REMOVE, TranslateMessage, DispatchMessageA), which also runs due
    // socket notifications and loop timers, and returns TRUE when there was
    // one. WM_QUIT is put back with PostQuitMessage and cancels the blocking
    // call. When it returns FALSE the wait sleeps until the next message,
    // callback or its bound; messages that arrive then are dispatched by the
    // pump directly.
    virtual BOOL OnMessagePending();

private:
    friend class vt::sock::SocketState;
    // Waits until the socket is ready for `interest` (vt::loop::Ready bits),
    // the bound passes or the call is cancelled; returns 0 when ready or the
    // Windows Sockets error that ended the wait.
    int Wait(unsigned interest, DWORD timeoutMs);
};
