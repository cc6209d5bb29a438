#include "Http.h"

#include <afxctl.h>

#include "PullwireCtrl.h"

namespace {

// The live-request registry: address -> serial number. Built when the module
// loads, before any control exists. Written on the controls' threads, read
// on any thread; the critical section also holds off destruction while a
// caller of LockLiveRequest queues its work.
CCriticalSection g_liveRequestsLock;
CMapPtrToPtr g_liveRequests;
DWORD g_dwLastSerial = 0;

}  // namespace

IMPLEMENT_DYNAMIC(CHttp, CObject)

CHttp::CHttp(CPullwireCtrl* pCtrl) : m_pGuards(NULL) {
    AfxOleLockApp();
    m_pCtrl = pCtrl;
    m_lContext = 0;
    m_lError = 0;
    m_strUrl.Empty();
    m_response.Empty();
    m_request.SetSize(0);
    m_strHeaders.Empty();
    m_strResponseHeaders.Empty();

    g_liveRequestsLock.Lock();
    // Serial 0 means "any" to the lookups, so it is never handed out.
    if (++g_dwLastSerial == 0)
        ++g_dwLastSerial;
    m_dwSerial = g_dwLastSerial;
    try {
        g_liveRequests.SetAt(this, reinterpret_cast<void*>(static_cast<UINT_PTR>(m_dwSerial)));
    } catch (...) {
        g_liveRequestsLock.Unlock();
        AfxOleUnlockApp();
        throw;
    }
    g_liveRequestsLock.Unlock();
}

CHttp::~CHttp() {
    g_liveRequestsLock.Lock();
    g_liveRequests.RemoveKey(this);
    g_liveRequestsLock.Unlock();
    for (CGoneGuard* pGuard = m_pGuards; pGuard != NULL; pGuard = pGuard->m_pOuter)
        pGuard->m_bGone = TRUE;
    AfxOleUnlockApp();
}

void CHttp::Reset() {
    m_lError = 0;
    m_strError.Empty();
    m_strUrl.Empty();
    m_response.Empty();
    m_strResponseHeaders.Empty();
    m_request.SetSize(0);
    m_strHeaders.Empty();
}

BOOL CHttp::OnProgress(LONG lProgress, LONG lProgressMax) {
    CGoneGuard guard(this);
    m_pCtrl->OnRequestProgress(this, lProgress, lProgressMax);
    return !guard.IsGone();
}

BOOL CHttp::OnStatus(LONG lStatus) {
    CGoneGuard guard(this);
    m_pCtrl->OnRequestStatus(this, lStatus);
    return !guard.IsGone();
}

void CHttp::OnDone(BOOL bSuccess) {
    m_pCtrl->OnRequestDone(this, bSuccess);
}

void CHttp::PostNotification(WPARAM wParam) {
    m_pCtrl->PostRequestNotification(this, wParam);
}

BOOL CHttp::IsLiveRequest(const void* pRequest, DWORD dwSerial) {
    if (!LockLiveRequest(pRequest, dwSerial))
        return FALSE;
    UnlockLiveRequests();
    return TRUE;
}

BOOL CHttp::LockLiveRequest(const void* pRequest, DWORD dwSerial) {
    if (pRequest == NULL)
        return FALSE;
    g_liveRequestsLock.Lock();
    void* pValue = NULL;
    BOOL bLive = g_liveRequests.Lookup(const_cast<void*>(pRequest), pValue) &&
                 (dwSerial == 0 || static_cast<DWORD>(reinterpret_cast<UINT_PTR>(pValue)) == dwSerial);
    if (!bLive)
        g_liveRequestsLock.Unlock();
    return bLive;
}

void CHttp::UnlockLiveRequests() {
    g_liveRequestsLock.Unlock();
}

CHttp::CGoneGuard::CGoneGuard(CHttp* pRequest)
    : m_pRequest(pRequest), m_pOuter(pRequest->m_pGuards), m_bGone(FALSE) {
    pRequest->m_pGuards = this;
}

CHttp::CGoneGuard::~CGoneGuard() {
    // Markers are made and dropped in stack order, so this one is the head.
    if (!m_bGone)
        m_pRequest->m_pGuards = m_pOuter;
}
