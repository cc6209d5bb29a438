// CHttp: one HTTP request of the request control, the base of both
// transports. It holds what the caller asked for and what came back, and
// reports to its control through OnProgress, OnStatus and OnDone.
//
// Lifetime: only the control creates and deletes requests. Every request is
// in the process-wide live-request registry from its construction to its
// destruction, with a serial number of its own, so code that gets a
// request's address back later (a posted message, a callback of another
// thread) can tell whether it still denotes the same request.
//
// Event handlers run inside OnProgress, OnStatus and OnDone and may delete
// the request (CancelRequest, or releasing the control): OnProgress and
// OnStatus therefore return FALSE when the request no longer exists, and the
// transport must then return without touching any member.
//
// Threads: every virtual operation runs on the control's thread.
// IsLiveRequest, LockLiveRequest and PostNotification may be called from any
// thread.
#pragma once

#include <afx.h>

#include "ResponseText.h"

class CPullwireCtrl;

class CHttp : public CObject {
    DECLARE_DYNAMIC(CHttp)

public:
    explicit CHttp(CPullwireCtrl* pCtrl);
    ~CHttp() override;

    // Slot order of the transports' contract.
    virtual void Poll() = 0;
    virtual void OnNotification(WPARAM wParam) = 0;
    virtual void Reset();
    virtual BOOL Start(LPCSTR pszUrl) = 0;
    virtual BOOL CheckConnection() = 0;
    virtual BOOL OnProgress(LONG lProgress, LONG lProgressMax);
    virtual BOOL OnStatus(LONG lStatus);
    // The last thing a transport does with the request: it is deleted (or
    // already gone) when this returns.
    virtual void OnDone(BOOL bSuccess);

    // Posts the control's keep-alive message for this request. wParam must
    // fit in 32 bits: the message carries the request's serial number beside
    // it, so a message still queued for a deleted request never reaches a
    // later request at the same address.
    void PostNotification(WPARAM wParam);

    DWORD GetSerial() const { return m_dwSerial; }

    // Whether pRequest is an existing request (with that serial number when
    // dwSerial is not 0).
    static BOOL IsLiveRequest(const void* pRequest, DWORD dwSerial = 0);
    // Like IsLiveRequest, but on TRUE the registry stays locked until
    // UnlockLiveRequests: no request can be destroyed meanwhile, so a
    // callback thread can finish queuing for the request it found.
    static BOOL LockLiveRequest(const void* pRequest, DWORD dwSerial = 0);
    static void UnlockLiveRequests();

    // A marker on the stack of a call that fires events: the destructor of
    // the request sets IsGone on every marker of the request.
    class CGoneGuard {
    public:
        explicit CGoneGuard(CHttp* pRequest);
        ~CGoneGuard();
        CGoneGuard(const CGoneGuard&) = delete;
        CGoneGuard& operator=(const CGoneGuard&) = delete;
        BOOL IsGone() const { return m_bGone; }

    private:
        friend class CHttp;
        CHttp* m_pRequest;
        CGoneGuard* m_pOuter;
        BOOL m_bGone;
    };

    LONG m_lContext;
    CString m_strUrl;
    // The body so far, already as the text Done delivers.
    CResponseText m_response;
    CString m_strResponseHeaders;
    CByteArray m_request;
    CString m_strHeaders;
    LONG m_lError;
    CString m_strError;
    CPullwireCtrl* m_pCtrl;

private:
    DWORD m_dwSerial;
    CGoneGuard* m_pGuards;
};
