// CHttpSocket: the connection of one socket request. It hands each of the
// six notifications of its socket, with the socket layer's error code, to
// the request that owns it. Used on the control's thread only.
#pragma once

#include <afxsock.h>

class CHttpViaWinsock;

class CHttpSocket : public CAsyncSocket {
public:
    explicit CHttpSocket(CHttpViaWinsock* pOwner);

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnOutOfBandData(int nErrorCode) override;
    void OnAccept(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    // The request that created this socket; it owns and deletes the socket.
    CHttpViaWinsock* m_pOwner;
};
