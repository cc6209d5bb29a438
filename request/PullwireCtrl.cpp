/*
 * Owns the HTTP requests a container starts through automation and turns their reports into the
 * Progress, Status and Done events. SendRequest builds a request for the selected transport, lists
 * it in m_requests and starts it; afterwards the window timer and posted keep-alive messages drive
 * it until OnRequestDone, CancelRequest or the destructor removes it. Event handlers can delete
 * requests, so code that resumes after an event checks the address and serial number in the
 * live-request registry before touching the request again. The list itself has no lock; only the
 * window handle used for posting is guarded, because notifications may come from other threads.
 */
#include "PullwireCtrl.h"

#include "BstrText.h"
#include "Http.h"
#include "PullwireIds.h"
#include "PullwireRes.h"
#include "StatusText.h"
#include "UrlCodec.h"
#include "VersionString.h"
#include "socket/HttpViaWinsock.h"
#include "wininet/HttpViaWinInet.h"

// The number is assigned at run time, which is why the message map uses ON_REGISTERED_MESSAGE with
// this variable rather than a constant.
UINT g_nKeepAliveMessage = RegisterWindowMessageA("980728CPullwireCtrlKeepAlive");

namespace {

const UINT_PTR kTimerId = 1;
const UINT kTimerPeriodMs = 300;
const UINT kProgressId = 1;

}  // namespace

IMPLEMENT_DYNCREATE(CPullwireCtrl, COleControl)

BEGIN_MESSAGE_MAP(CPullwireCtrl, COleControl)
ON_WM_SIZE()
ON_WM_CREATE()
ON_WM_DESTROY()
ON_REGISTERED_MESSAGE(g_nKeepAliveMessage, OnKeepAlive)
ON_WM_TIMER()
ON_OLEVERB(AFX_IDS_VERB_PROPERTIES, OnProperties)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CPullwireCtrl, COleControl)
DISP_PROPERTY_EX_ID(CPullwireCtrl, "UseWinsock", dispidUseWinsock, GetUseWinsock, SetUseWinsock, VT_BOOL)
DISP_PROPERTY_EX_ID(CPullwireCtrl, "AutoProgress", dispidAutoProgress, GetAutoProgress, SetAutoProgress,
                    VT_BOOL)
DISP_PROPERTY_EX_ID(CPullwireCtrl, "WinInetVersion", dispidWinInetVersion, GetWinInetVersion, SetNotSupported,
                    VT_BSTR)
DISP_FUNCTION_ID(CPullwireCtrl, "CancelRequest", dispidCancelRequest, CancelRequest, VT_BOOL, VTS_I4)
DISP_FUNCTION_ID(CPullwireCtrl, "FnUrlDecode", dispidFnUrlDecode, FnUrlDecode, VT_BSTR, VTS_PBSTR)
DISP_FUNCTION_ID(CPullwireCtrl, "FnUrlEncode", dispidFnUrlEncode, FnUrlEncode, VT_BSTR, VTS_PBSTR)
DISP_FUNCTION_ID(CPullwireCtrl, "SetProgress", dispidSetProgress, SetProgress, VT_BOOL,
                 VTS_I4 VTS_I4 VTS_PBSTR)
DISP_FUNCTION_ID(CPullwireCtrl, "SendRequest", dispidSendRequest, SendRequest, VT_BOOL,
                 VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4)
DISP_STOCKFUNC_ABOUTBOX()
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CPullwireCtrl, COleControl)
EVENT_CUSTOM_ID("Progress", eventidProgress, FireProgress, VTS_I4 VTS_I4 VTS_I4)
EVENT_CUSTOM_ID("Done", eventidDone, FireDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
EVENT_CUSTOM_ID("Status", eventidStatus, FireStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENT_MAP()

IMPLEMENT_OLECREATE_EX(CPullwireCtrl, PULLWIRE_PROGID, 0x44647156, 0x2375, 0x46F3, 0x93, 0x63, 0xEC, 0x19,
                       0x3D, 0x7B, 0x90, 0x44)
IMPLEMENT_OLETYPELIB(CPullwireCtrl, LIBID_VTPULLWIRELib, 1, 0)
IMPLEMENT_OLECTLTYPE(CPullwireCtrl, IDS_PULLWIRE, PULLWIRE_MISCSTATUS)

BOOL CPullwireCtrl::CPullwireCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // Apartment threading makes COM deliver the calls on a control to the thread of its apartment;
    // m_requests relies on this, having no lock of its own.
    if (bRegister)
        return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_PULLWIRE,
                                          IDB_PULLWIRE, afxRegApartmentThreading, PULLWIRE_MISCSTATUS,
                                          LIBID_VTPULLWIRELib, 1, 0);
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
}

CPullwireCtrl::CPullwireCtrl() {
    InitializeIIDs(&DIID__DPullrope, &DIID__DPullropeEvents);
    m_nTimerId = 0;
    m_hNotifyWnd = NULL;
    m_bAutoProgress = TRUE;
    m_bUseWinsock = TRUE;
    SetModifiedFlag(TRUE);
}

CPullwireCtrl::~CPullwireCtrl() {
    // No event for requests still running. Each is unlinked before it is
    // deleted, so nothing can reach it through the list meanwhile.
    while (!m_requests.IsEmpty())
        DeleteRequest(static_cast<CHttp*>(m_requests.RemoveHead()));
}

// Does not touch m_requests: a request that is listed must be unlinked first, or the list keeps a
// dangling pointer.
void CPullwireCtrl::DeleteRequest(CHttp* pRequest) {
    try {
        delete pRequest;
    } catch (CException* e) {
        e->Delete();
    }
}

// A request that is not in the list is accepted silently.
void CPullwireCtrl::UnlinkRequest(CHttp* pRequest) {
    POSITION pos = m_requests.Find(pRequest);
    if (pos != NULL)
        m_requests.RemoveAt(pos);
}

void CPullwireCtrl::DoPropExchange(CPropExchange* pPX) {
    // The version is packed with the major number in the high word, so 1.0 becomes 0x00010000.
    // UseWinsock and AutoProgress are not exchanged here; they start from the constructor's
    // values.
    ExchangeVersion(pPX, MAKELONG(0, 1));
    COleControl::DoPropExchange(pPX);
}

// Nothing to paint: OnSize stretches the progress window over the whole client area.
void CPullwireCtrl::OnDraw(CDC*, const CRect&, const CRect&) {}

void CPullwireCtrl::AboutBox() {
    CDialog dlgAbout(IDD_ABOUTBOX_PULLWIRE);
    dlgAbout.DoModal();
}

// ---- window set-up and event delivery ----

int CPullwireCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1)
        return -1;
    // Created empty; OnSize gives it its size.
    m_progress.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, kProgressId);
    m_nTimerId = SetTimer(kTimerId, kTimerPeriodMs, NULL);
    // Published last, so other threads can post only once the progress window and the timer have
    // been set up.
    m_csNotifyWnd.Lock();
    m_hNotifyWnd = m_hWnd;
    m_csNotifyWnd.Unlock();
    return 0;
}

void CPullwireCtrl::OnDestroy() {
    // Withdrawn before the base class handles the destruction, so later notifications are dropped
    // instead of posted to a dying window.
    m_csNotifyWnd.Lock();
    m_hNotifyWnd = NULL;
    m_csNotifyWnd.Unlock();
    COleControl::OnDestroy();
}

void CPullwireCtrl::OnSize(UINT nType, int cx, int cy) {
    COleControl::OnSize(nType, cx, cy);
    // The size message can arrive before the progress window exists.
    if (m_progress.GetSafeHwnd() != NULL)
        m_progress.SetWindowPos(&wndTop, 0, 0, cx, cy, 0);
}

// Reads the serial number from the request, so pRequest must still exist during this call. The
// lock covers only the copy of the handle, not the posting. With serial number 5 and wParam 7 the
// message carries 0x0000000500000007.
void CPullwireCtrl::PostRequestNotification(CHttp* pRequest, WPARAM wParam) {
    m_csNotifyWnd.Lock();
    HWND hWnd = m_hNotifyWnd;
    m_csNotifyWnd.Unlock();
    if (hWnd == NULL)
        return;
    // The serial number rides in the upper half, so the handler can tell a
    // later request at the same address from the one that posted.
    WPARAM wTagged = (static_cast<WPARAM>(pRequest->GetSerial()) << 32) | (wParam & 0xFFFFFFFFu);
    ::PostMessageA(hWnd, g_nKeepAliveMessage, wTagged, reinterpret_cast<LPARAM>(pRequest));
}

LRESULT CPullwireCtrl::OnKeepAlive(WPARAM wParam, LPARAM lParam) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (lParam == 0)
        return 0;
    DWORD dwSerial = static_cast<DWORD>(wParam >> 32);
    CHttp* pRequest = reinterpret_cast<CHttp*>(lParam);
    // Serial number 0 would match any request at that address, so it is refused here. The registry
    // is asked before IsKindOf because it compares the address without dereferencing it, while
    // IsKindOf needs a living object.
    if (dwSerial == 0 || !CHttp::IsLiveRequest(pRequest, dwSerial))
        return 0;
    if (!pRequest->IsKindOf(RUNTIME_CLASS(CHttp)))
        return 0;
    pRequest->OnNotification(wParam & 0xFFFFFFFFu);
    return 0;
}

void CPullwireCtrl::OnTimer(UINT_PTR) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A handler run from Poll may end any request, the next one included:
    // walk a snapshot and poll only those that still exist, found by
    // address and serial number.
    INT_PTR nCount = m_requests.GetCount();
    if (nCount == 0)
        return;
    CHttp** ppRequests = NULL;
    DWORD* pSerials = NULL;
    try {
        ppRequests = new CHttp*[static_cast<size_t>(nCount)];
        pSerials = new DWORD[static_cast<size_t>(nCount)];
    } catch (...) {
        // Either allocation may have failed; ppRequests is then NULL or the only array to free.
        // This tick is skipped and the next one tries again.
        delete[] ppRequests;
        return;
    }
    INT_PTR n = 0;
    for (POSITION pos = m_requests.GetHeadPosition(); pos != NULL && n < nCount; ++n) {
        ppRequests[n] = static_cast<CHttp*>(m_requests.GetNext(pos));
        pSerials[n] = ppRequests[n]->GetSerial();
    }
    for (INT_PTR i = 0; i < n; ++i) {
        // The loop uses only local variables, so it stays valid even if a handler releases the
        // control. Requests started by a handler are not in the snapshot and wait for the next
        // tick.
        if (!CHttp::IsLiveRequest(ppRequests[i], pSerials[i]))
            continue;
        try {
            ppRequests[i]->Poll();
        } catch (CException* e) {
            // One request's exception must not keep the others from being polled.
            e->Delete();
        }
    }
    delete[] ppRequests;
    delete[] pSerials;
}

// ---- reports of the requests ----

void CPullwireCtrl::OnRequestProgress(CHttp* pRequest, LONG lProgress, LONG lProgressMax) {
    // A maximum of 0 leaves the bar as it is, but the event still fires with that 0. Nothing
    // follows FireEvent here, since the handler may have deleted the request.
    if (m_bAutoProgress && lProgressMax != 0) {
        m_progress.SetRange(0, lProgressMax);
        m_progress.SetPos(lProgress);
    }
    FireEvent(eventidProgress, EVENT_PARAM(VTS_I4 VTS_I4 VTS_I4), pRequest->m_lContext, lProgress,
              lProgressMax);
}

void CPullwireCtrl::OnRequestStatus(CHttp* pRequest, LONG lStatus) {
    CString strText = GetStatusText(lStatus);
    if (m_bAutoProgress && m_progress.GetSafeHwnd() != NULL)
        m_progress.SetWindowText(strText);
    BSTR bstrStatus = strText.AllocSysString();
    FireEvent(eventidStatus, EVENT_PARAM(VTS_I4 VTS_PBSTR VTS_I4), pRequest->m_lContext, &bstrStatus,
              lStatus);
    // Only locals are used after the event, because pRequest may be gone.
    SysFreeString(bstrStatus);
}

void CPullwireCtrl::OnRequestDone(CHttp* pRequest, BOOL bSuccess) {
    // The body is already text: it changes hands here without a copy.
    BSTR bstrData = pRequest->m_response.Detach();
    BSTR bstrHeaders = pRequest->m_strResponseHeaders.AllocSysString();
    BSTR bstrError = pRequest->m_strError.AllocSysString();
    // A successful request reports 0 even if m_lError was set along the way.
    LONG lError = bSuccess ? 0 : pRequest->m_lError;
    LONG lContext = pRequest->m_lContext;
    // Context and serial number are copied before the event, as pRequest may not be read after it.
    // The serial number also covers a handler that deletes this request and starts another that
    // lands at the same address.
    DWORD dwSerial = pRequest->GetSerial();
    FireEvent(eventidDone, EVENT_PARAM(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4), lContext, &bstrHeaders,
              &bstrData, &bstrError, lError);
    SysFreeString(bstrHeaders);
    SysFreeString(bstrError);
    SysFreeString(bstrData);
    // A handler that cancelled this request (or released the control, which
    // deleted its requests) has already unlinked and deleted it.
    if (!CHttp::IsLiveRequest(pRequest, dwSerial))
        return;
    UnlinkRequest(pRequest);
    DeleteRequest(pRequest);
}

// ---- properties ----

BOOL CPullwireCtrl::GetUseWinsock() {
    return m_bUseWinsock;
}

void CPullwireCtrl::SetUseWinsock(BOOL bNewValue) {
    m_bUseWinsock = bNewValue;
    SetModifiedFlag();
}

BOOL CPullwireCtrl::GetAutoProgress() {
    return m_bAutoProgress;
}

void CPullwireCtrl::SetAutoProgress(BOOL bNewValue) {
    m_bAutoProgress = bNewValue;
    SetModifiedFlag();
}

BSTR CPullwireCtrl::GetWinInetVersion() {
    return CHttpViaWinInet::GetWinInetVersion().AllocSysString();
}

// ---- methods ----

BOOL CPullwireCtrl::CancelRequest(LONG lContext) {
    int nCancelled = 0;
    POSITION pos = m_requests.GetHeadPosition();
    while (pos != NULL) {
        // GetNext moves pos on before the current node is removed, which keeps the walk valid.
        // Several requests may share a context: with contexts 4, 7, 4 a call with 4 deletes the
        // first and third and returns TRUE.
        POSITION posThis = pos;
        CHttp* pRequest = static_cast<CHttp*>(m_requests.GetNext(pos));
        if (pRequest->m_lContext != lContext)
            continue;
        m_requests.RemoveAt(posThis);
        DeleteRequest(pRequest);
        ++nCancelled;
    }
    return nCancelled > 0;
}

BSTR CPullwireCtrl::FnUrlDecode(BSTR* pbstrIn) {
    CString strIn(*pbstrIn);
    // A converted null string would look like an empty one, so null is passed on as NULL.
    LPCSTR pszIn = *pbstrIn != NULL ? static_cast<LPCSTR>(strIn) : NULL;
    DWORD dwCount = 0;
    // Called without a buffer to obtain the size; the second call fills the array allocated from
    // it.
    UrlDecode(pszIn, NULL, &dwCount);
    CByteArray decoded;
    decoded.SetSize(dwCount);
    UrlDecode(pszIn, decoded.GetData(), &dwCount);
    return BytesToBstr(decoded.GetData(), decoded.GetSize());
}

BSTR CPullwireCtrl::FnUrlEncode(BSTR* pbstrIn) {
    CByteArray bytes;
    // Encoding works on bytes with an explicit length, so the call does not depend on a
    // terminator.
    BstrToBytes(*pbstrIn, bytes);
    return UrlEncode(bytes.GetData(), static_cast<int>(bytes.GetSize())).AllocSysString();
}

// Works whatever AutoProgress says; while that is on, the next progress or status report
// overwrites what is set here.
BOOL CPullwireCtrl::SetProgress(LONG lPos, LONG lPosMax, BSTR* pbstrText) {
    if (m_progress.GetSafeHwnd() == NULL)
        return FALSE;
    m_progress.SetRange(0, lPosMax);
    m_progress.SetPos(lPos);
    CString strText(*pbstrText);
    m_progress.SetWindowText(strText);
    m_progress.Invalidate(TRUE);
    return TRUE;
}

BOOL CPullwireCtrl::SendRequest(LONG lContext, BSTR* pbstrUrl, BSTR* pbstrHeaders, BSTR* pbstrData,
                                BSTR* pbstrError, LONG* plError) {
    // 1. Out-parameters start null and 0.
    *pbstrError = NULL;
    *plError = 0;

    // 2. The request of the selected transport.
    CHttp* pRequest = NULL;
    try {
        // The choice is fixed per request: changing UseWinsock later affects only requests sent
        // afterwards.
        if (m_bUseWinsock)
            pRequest = new CHttpViaWinsock(this);
        else
            pRequest = new CHttpViaWinInet(this);
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }

    // 3.-6. The inputs.
    try {
        // A null pointer and a null string both give empty text.
        pRequest->m_strHeaders = CString(pbstrHeaders != NULL ? *pbstrHeaders : NULL);
        pRequest->m_strUrl = CString(pbstrUrl != NULL ? *pbstrUrl : NULL);
        pRequest->m_lContext = lContext;
        if (pbstrData != NULL)
            BstrToBytes(*pbstrData, pRequest->m_request);
        // 7. Listed.
        m_requests.AddTail(pRequest);
    } catch (CException* e) {
        e->Delete();
        // No unlinking is needed: AddTail is the last step that can throw, so on failure the
        // request is not in the list.
        DeleteRequest(pRequest);
        return FALSE;
    }

    // 8. Start; its reports fire before SendRequest returns, and their
    // handlers may cancel the request.
    DWORD dwSerial = pRequest->GetSerial();
    // The URL is already in m_strUrl, hence the NULL argument. The request was listed first so
    // that a handler running inside Start can find it through CancelRequest.
    BOOL bStarted = pRequest->Start(NULL);
    // If the request is gone, the control may be gone too, so only locals are used and the error
    // pair stays null and 0.
    if (!CHttp::IsLiveRequest(pRequest, dwSerial))
        return bStarted;
    // A started request stays listed and outlives this call; OnRequestDone removes it when it
    // finishes.
    if (bStarted)
        return TRUE;

    // 10. A failed start: the error pair, then the request goes.
    *pbstrError = pRequest->m_strError.AllocSysString();
    *plError = pRequest->m_lError;
    // The error text and code were copied out above, since they are members of the request deleted
    // here.
    UnlinkRequest(pRequest);
    DeleteRequest(pRequest);
    return FALSE;
}
