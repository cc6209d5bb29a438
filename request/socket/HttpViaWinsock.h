// CHttpViaWinsock: runs one request as plain HTTP/1.0 over a TCP connection
// of its own to port 80 of the URL's host. Only http URLs (and the
// scheme-less forms) are taken, and none holding a control byte; the
// fragment stays behind and raw spaces go out as %20. The request bytes are
// the request line, a Host line (unless the caller's header text has one),
// the caller's header text unchanged, an empty line and the body; nothing
// else is added. The block up to the first CR LF CR LF of the first read is
// the header text, the rest is body. A response whose header block gives a
// valid Content-Length ends with its last body byte (bytes past it are not
// kept) and fails when the connection closes before it; any other response
// ends when the server closes the connection. A connection that closes
// before any byte came is a failure, not an empty response.
//
// Threads: everything runs on the control's thread, driven by the
// notifications of the request's CHttpSocket from that thread's loop. Every
// report to the control may delete the request (see CHttp): the handlers
// return at once when it did, and Fail and the close step release the
// socket before they report the end.
#pragma once

#include "Http.h"

class CHttpSocket;

class CHttpViaWinsock : public CHttp {
    DECLARE_DYNAMIC(CHttpViaWinsock)

public:
    explicit CHttpViaWinsock(CPullwireCtrl* pCtrl);
    ~CHttpViaWinsock() override;

    void Poll() override;
    void OnNotification(WPARAM wParam) override;
    BOOL Start(LPCSTR pszUrl) override;
    BOOL CheckConnection() override;

    // Ends the request as a failure: error pair from nError (0: the last
    // error), socket released, then OnDone(FALSE).
    virtual void Fail(int nError);

    // Called by the request's own CHttpSocket.
    virtual void OnSocketReceive(int nErrorCode, BOOL bFinalRead);
    virtual void OnSocketSend(int nErrorCode);
    virtual void OnSocketOutOfBandData(int nErrorCode);
    virtual void OnSocketAccept(int nErrorCode);
    virtual void OnSocketConnect(int nErrorCode);
    virtual void OnSocketClose(int nErrorCode);

    // Bytes per read of the response.
    enum { nReceiveBufferSize = 20480 };

protected:
    enum ReadResult { readGone, readMore, readEnd };

    // The read step after the socket's Receive: takes the nLength (> 0)
    // bytes one read returned, through the header phase onto the body, and
    // reports progress. readGone when the request was deleted or has
    // failed meanwhile, else readMore. It touches no socket, so bytes from
    // elsewhere go through the same steps.
    // readEnd when the body has reached the length its header block
    // announced.
    ReadResult TakeReceived(const BYTE* pData, int nLength);
    // The end of the response (the server closed, or the announced length
    // is in): a success, or a failure when nothing came at all or the body
    // is shorter than announced. Like TakeReceived it needs no socket.
    void Finish();

    // Sets the error pair from nError; 0 stands for the socket layer's last
    // error while a socket exists, else for the system's. The inserts fill
    // the detail's %1 and %2.
    void SetError(int nError, LPCSTR pszFirst = NULL, LPCSTR pszSecond = NULL);

    CHttpSocket* m_pSocket;
    int m_nContentLength;
    int m_nBytesSent;
    CByteArray m_sendBuffer;
    // The body length that frames the response: a valid Content-Length of
    // a response that may have a body; -1 when the close ends it.
    int m_nExpectedLength;

private:
    // Step 5 of Start: m_sendBuffer becomes the request text followed by
    // the body. FALSE, with the buffer empty, when the whole passes the
    // longest byte array or memory runs out.
    BOOL BuildSendBuffer(LPCSTR pszMethod, LPCSTR pszHost, LPCSTR pszPath);
    // Step 2 of Start: the URL's host and request target, or FALSE with the
    // error pair set for a URL the transport must not send.
    BOOL SplitRequestUrl(CString* pstrHost, CString* pstrTarget);
    // One Receive and its handling; readGone when the request was deleted
    // (or has ended) meanwhile, readEnd when the server has closed and
    // everything is read.
    ReadResult ReadOnce(BOOL bFinalRead);
    // Closes and deletes the socket, then reports success.
    void Complete();
    // Closes and deletes the socket, then reports the failure whose error
    // pair is set.
    void EndFailed();
    void ReleaseSocket();
};
