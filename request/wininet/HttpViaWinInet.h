// CHttpViaWinInet: runs one HTTP GET or POST through wininet.dll, bound by
// name at run time, in the library's asynchronous mode.
//
// Start opens the connection handle; the library announces each new handle
// through its status callback, and the announcements drive the rest: the
// connection handle opens the request, the request handle sends it. Once
// the response headers are in, the control's 300 ms timer reads what the
// library has buffered (Poll), until a read of 0 bytes ends the request.
//
// Threads: WinInetStatusCallback runs on the library's threads. It queues a
// small record under m_csNotify and posts the control's keep-alive message;
// everything else runs on the control's thread. A report to the control
// (OnStatus, OnProgress, OnDone) may delete the request: every step returns
// at once when it did.
//
// A wininet.dll that lacks a function the request needs ends the request
// with 12029, as a missing library does: at Start (FALSE), or through Fail
// once it is under way; the binding's exception never leaves the transport.
//
// Lifetime of the queue: the destructor first marks the request as closing
// (under the live-request registry's lock, which every callback holds while
// it queues), then closes all handles, after which the library runs no
// callback for them; only then are the queue and its lock freed.
#pragma once

#include <wininet.h>

#include "DynamicDll.h"
#include "Http.h"

// One status callback call for a live request. For codes whose information
// is an INTERNET_ASYNC_RESULT (60, 100) dwInfo[0] holds the low 32 bits of
// dwResult (the library's handles fit in them) and dwInfo[1] dwError; for
// other codes the first (at most 8) bytes of the information.
struct WinInetNotification {
    DWORD dwStatus;
    DWORD dwInfo[2];
};

void CALLBACK WinInetStatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                    LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

class CHttpViaWinInet : public CHttp {
    DECLARE_DYNAMIC(CHttpViaWinInet)

public:
    explicit CHttpViaWinInet(CPullwireCtrl* pCtrl);
    ~CHttpViaWinInet() override;

    void Poll() override;
    // wParam: the record's number in the queue (as posted by the callback).
    void OnNotification(WPARAM wParam) override;
    void Reset() override;
    BOOL Start(LPCSTR pszUrl) override;
    BOOL CheckConnection() override;

    // Ends the request as a failure: error pair from dwError (0: the last
    // error), handles closed, then OnDone(FALSE). The request may be gone
    // when this returns.
    virtual void Fail(DWORD dwError);

    // The error pair from dwError (0: the last error): the number, and the
    // library's (or the system's) message text, followed for 12003 by the
    // server's last response text.
    void SetError(DWORD dwError);
    // Closes the request and connection handles; stops polling.
    void CloseHandles();

    // The ProductVersion of the wininet.dll the loader finds; "" when there
    // is none, or it has no such value.
    static CString GetWinInetVersion();

    // Called by WinInetStatusCallback with the registry locked: queues one
    // record and posts its number. Drops it once the request is closing.
    void QueueNotification(const WinInetNotification& notification);

protected:
    // Steps 4 to 6 of Start: split the URL and open the connection. Raises
    // the binding's not-supported exception for a missing function.
    BOOL Connect();
    void OpenRequest(const WinInetNotification& notification);
    void SendHttpRequest(const WinInetNotification& notification);
    void OnHandleCreated(const WinInetNotification& notification);
    void OnResponseReceived();
    void OnRequestComplete(const WinInetNotification& notification);

    // A poll reads what is ready in pieces of at most this many bytes.
    enum { nReadPiece = 128 * 1024 };
    // Within one tick: this much read means the library was full, and the
    // most a tick waits for its next bytes (see Poll).
    enum { nLargeBatch = 1 << 20, nWaitForMoreMs = 20 };
    // Reads and converts dwAvailable bytes with the library's
    // InternetReadFile; FALSE when the request failed.
    typedef BOOL(WINAPI* PFN_READFILE)(HINTERNET, LPVOID, DWORD, LPDWORD);
    BOOL ReadAvailable(PFN_READFILE pfnRead, DWORD dwAvailable, DWORD* pdwRead);

    // A queued record with its number.
    struct CQueued {
        DWORD dwNumber;
        WinInetNotification notification;
    };

    // Queued CQueued records, owned; NULL once destruction has begun.
    CPtrList* m_pNotifyList;
    // Guards m_pNotifyList, m_dwNextNumber and m_bClosing.
    CCriticalSection m_csNotify;
    HINTERNET m_hInternet;
    HINTERNET m_hConnect;
    HINTERNET m_hRequest;
    DWORD m_dwContentLength;
    BOOL m_bReading;
    BOOL m_bResponseReceived;
    CDynamicDll m_WinInet;

private:
    // Number of the next queued record (never 0).
    DWORD m_dwNextNumber;
    // Set by the destructor before any handle is closed; read by callbacks
    // under the registry lock.
    BOOL m_bClosing;
};
