#include "HttpSocket.h"

#include "HttpViaWinsock.h"

CHttpSocket::CHttpSocket(CHttpViaWinsock* pOwner) : m_pOwner(pOwner) {}

void CHttpSocket::OnReceive(int nErrorCode) {
    m_pOwner->OnSocketReceive(nErrorCode, FALSE);
}

void CHttpSocket::OnSend(int nErrorCode) {
    m_pOwner->OnSocketSend(nErrorCode);
}

void CHttpSocket::OnOutOfBandData(int nErrorCode) {
    m_pOwner->OnSocketOutOfBandData(nErrorCode);
}

void CHttpSocket::OnAccept(int nErrorCode) {
    m_pOwner->OnSocketAccept(nErrorCode);
}

void CHttpSocket::OnConnect(int nErrorCode) {
    m_pOwner->OnSocketConnect(nErrorCode);
}

void CHttpSocket::OnClose(int nErrorCode) {
    m_pOwner->OnSocketClose(nErrorCode);
}
