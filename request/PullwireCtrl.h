// CPullwireCtrl: the request control. It runs any number of HTTP requests at
// once for its container, each through the transport its UseWinsock
// property chose when SendRequest created it, and turns what the requests
// report into the events Progress, Status and Done. Its face is one child
// progress display that follows the requests while AutoProgress is TRUE.
//
// Ownership: the control owns every request in m_requests and deletes it
// after its Done event, in CancelRequest, after a failed start, and in the
// destructor (without events). Event handlers may call SendRequest,
// CancelRequest or SetProgress, or release the control, while an event is
// being fired: the control re-checks that a request still exists (by its
// serial number) after every event before it touches it again.
//
// Threads: apartment; everything runs on the thread that created the
// control. PostRequestNotification alone may be called from any thread.
#pragma once

#include <afxctl.h>

#include "display/LabeledProgressCtrl.h"

class CHttp;

class CPullwireCtrl : public COleControl {
    DECLARE_DYNCREATE(CPullwireCtrl)
    DECLARE_OLECREATE_EX(CPullwireCtrl)
    DECLARE_OLETYPELIB(CPullwireCtrl)
    DECLARE_OLECTLTYPE(CPullwireCtrl)

public:
    CPullwireCtrl();
    ~CPullwireCtrl() override;

    void DoPropExchange(CPropExchange* pPX) override;
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;
    void AboutBox() override;

    // Called by the requests (CHttp) on the control's thread.
    void OnRequestProgress(CHttp* pRequest, LONG lProgress, LONG lProgressMax);
    void OnRequestStatus(CHttp* pRequest, LONG lStatus);
    void OnRequestDone(CHttp* pRequest, BOOL bSuccess);
    // Any thread; never waits beyond a short lock. Dropped while the
    // control has no window.
    void PostRequestNotification(CHttp* pRequest, WPARAM wParam);

    // Every 300 ms: Poll on each request.
    virtual void OnTimer(UINT_PTR nIDEvent);

protected:
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    afx_msg LRESULT OnKeepAlive(WPARAM wParam, LPARAM lParam);

    afx_msg BOOL GetUseWinsock();
    afx_msg void SetUseWinsock(BOOL bNewValue);
    afx_msg BOOL GetAutoProgress();
    afx_msg void SetAutoProgress(BOOL bNewValue);
    afx_msg BSTR GetWinInetVersion();
    afx_msg BOOL CancelRequest(LONG lContext);
    afx_msg BSTR FnUrlDecode(BSTR* pbstrIn);
    afx_msg BSTR FnUrlEncode(BSTR* pbstrIn);
    afx_msg BOOL SetProgress(LONG lPos, LONG lPosMax, BSTR* pbstrText);
    afx_msg BOOL SendRequest(LONG lContext, BSTR* pbstrUrl, BSTR* pbstrHeaders, BSTR* pbstrData,
                             BSTR* pbstrError, LONG* plError);

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()

    CLabeledProgressCtrl m_progress;
    CPtrList m_requests;
    UINT_PTR m_nTimerId;
    BOOL m_bUseWinsock;
    BOOL m_bAutoProgress;

private:
    // The window that notifications are posted to, from OnCreate to
    // OnDestroy: the copy that other threads read, under m_csNotifyWnd,
    // since the window's own handle changes on this thread alone.
    HWND m_hNotifyWnd;
    CCriticalSection m_csNotifyWnd;

    // Deletes a request, swallowing class-library exceptions.
    static void DeleteRequest(CHttp* pRequest);
    // Unlinks pRequest from m_requests when it is still there.
    void UnlinkRequest(CHttp* pRequest);
};

// The number of the keep-alive message, registered while the module loads.
extern UINT g_nKeepAliveMessage;
