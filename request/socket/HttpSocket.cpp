#include "HttpSocket.h"

#include <afxctl.h>

#include "HttpViaWinsock.h"

// The notifications come from the thread's loop, outside any call into the
// control: each makes the module's own state current, so the module's
// string table is the one that status and error texts come from.

CHttpSocket::CHttpSocket(CHttpViaWinsock* pOwner) : m_pOwner(pOwner) {}

void CHttpSocket::OnReceive(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketReceive(nErrorCode, FALSE);
}

void CHttpSocket::OnSend(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketSend(nErrorCode);
}

void CHttpSocket::OnOutOfBandData(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketOutOfBandData(nErrorCode);
}

void CHttpSocket::OnAccept(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketAccept(nErrorCode);
}

void CHttpSocket::OnConnect(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketConnect(nErrorCode);
}

void CHttpSocket::OnClose(int nErrorCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pOwner->OnSocketClose(nErrorCode);
}
