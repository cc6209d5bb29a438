#include "HttpViaWinInet.h"

#include <afxctl.h>

#include <cstdlib>
#include <cstring>

#include "ByteCount.h"
#include "CrackedUrl.h"
#include "PullwireCtrl.h"
#include "VersionString.h"

namespace {

const char kWinInetName[] = "wininet.dll";

// Every time-out set on the root handle, in milliseconds.
const DWORD kTimeoutMs = 30000;
// The time-out options, in the order they are set.
const DWORD kTimeoutOptions[] = {
    INTERNET_OPTION_CONNECT_TIMEOUT,   INTERNET_OPTION_RECEIVE_TIMEOUT,      INTERNET_OPTION_SEND_TIMEOUT,
    INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT,
};
const DWORD kRequestFlags =
    INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;
// First size of the buffer for the raw header block.
const DWORD kHeaderBufferSize = 2048;
const DWORD kMessageBufferSize = 1024;
const DWORD kMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;

// Signatures of the bound functions.
typedef HINTERNET(WINAPI* PFN_INTERNETOPENA)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
typedef INTERNET_STATUS_CALLBACK(WINAPI* PFN_INTERNETSETSTATUSCALLBACK)(HINTERNET, INTERNET_STATUS_CALLBACK);
typedef BOOL(WINAPI* PFN_INTERNETSETOPTIONA)(HINTERNET, DWORD, LPVOID, DWORD);
typedef BOOL(WINAPI* PFN_INTERNETQUERYOPTIONA)(HINTERNET, DWORD, LPVOID, LPDWORD);
typedef HINTERNET(WINAPI* PFN_INTERNETCONNECTA)(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD,
                                                DWORD, DWORD_PTR);
typedef HINTERNET(WINAPI* PFN_HTTPOPENREQUESTA)(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR*, DWORD,
                                                DWORD_PTR);
typedef BOOL(WINAPI* PFN_HTTPSENDREQUESTA)(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD);
typedef BOOL(WINAPI* PFN_HTTPQUERYINFOA)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
typedef BOOL(WINAPI* PFN_INTERNETQUERYDATAAVAILABLE)(HINTERNET, LPDWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* PFN_INTERNETREADFILE)(HINTERNET, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* PFN_INTERNETCLOSEHANDLE)(HINTERNET);
typedef BOOL(WINAPI* PFN_INTERNETGETLASTRESPONSEINFOA)(LPDWORD, LPSTR, LPDWORD);
typedef BOOL(WINAPI* PFN_INTERNETGETCONNECTEDSTATE)(LPDWORD, DWORD);
typedef BOOL(WINAPI* PFN_INTERNETAUTODIAL)(DWORD, HWND);
typedef DWORD(WINAPI* PFN_INTERNETATTEMPTCONNECT)(DWORD);

// A handle as the 32 bits a record keeps of it.
HINTERNET HandleFromRecord(DWORD dwValue) {
    return reinterpret_cast<HINTERNET>(static_cast<DWORD_PTR>(dwValue));
}

// Closes hHandle through rDll; FALSE when the binding raised (the handle is
// then left as it was).
BOOL CloseThroughBinding(CDynamicDll& rDll, HINTERNET hHandle) {
    try {
        GetDllFunction<PFN_INTERNETCLOSEHANDLE>(rDll, "InternetCloseHandle")(hHandle);
        return TRUE;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return FALSE;
}

}  // namespace

IMPLEMENT_DYNAMIC(CHttpViaWinInet, CHttp)

// ---- the status callback (any thread) ----

void CALLBACK WinInetStatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                    LPVOID lpvStatusInformation, DWORD dwStatusInformationLength) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (dwContext == 0)
        return;
    CHttp* pRequest = reinterpret_cast<CHttp*>(dwContext);
    // Held until the record is queued: the request cannot be destroyed
    // meanwhile.
    if (!CHttp::LockLiveRequest(pRequest))
        return;
    if (pRequest->IsKindOf(RUNTIME_CLASS(CHttpViaWinInet))) {
        WinInetNotification notification = {dwInternetStatus, {0, 0}};
        if (lpvStatusInformation != NULL &&
            (dwInternetStatus == INTERNET_STATUS_HANDLE_CREATED ||
             dwInternetStatus == INTERNET_STATUS_REQUEST_COMPLETE) &&
            dwStatusInformationLength >= sizeof(INTERNET_ASYNC_RESULT)) {
            const INTERNET_ASYNC_RESULT* pResult =
                static_cast<const INTERNET_ASYNC_RESULT*>(lpvStatusInformation);
            notification.dwInfo[0] = static_cast<DWORD>(pResult->dwResult);
            notification.dwInfo[1] = pResult->dwError;
        } else if (lpvStatusInformation != NULL) {
            DWORD dwCopy = dwStatusInformationLength < sizeof(notification.dwInfo)
                               ? dwStatusInformationLength
                               : sizeof(notification.dwInfo);
            std::memcpy(notification.dwInfo, lpvStatusInformation, dwCopy);
        }
        try {
            static_cast<CHttpViaWinInet*>(pRequest)->QueueNotification(notification);
        } catch (CException* e) {
            e->Delete();
        } catch (...) {
        }
    }
    CHttp::UnlockLiveRequests();
}

void CHttpViaWinInet::QueueNotification(const WinInetNotification& notification) {
    CQueued* pQueued = new CQueued;
    pQueued->notification = notification;
    DWORD dwNumber = 0;
    m_csNotify.Lock();
    if (m_pNotifyList != NULL && !m_bClosing) {
        dwNumber = m_dwNextNumber;
        if (++m_dwNextNumber == 0)
            m_dwNextNumber = 1;
        pQueued->dwNumber = dwNumber;
        try {
            m_pNotifyList->AddTail(pQueued);
            pQueued = NULL;
        } catch (CException* e) {
            e->Delete();
            dwNumber = 0;
        }
    }
    m_csNotify.Unlock();
    delete pQueued;
    // A message with number 0 finds nothing in OnNotification.
    if (dwNumber != 0)
        PostNotification(dwNumber);
}

// ---- construction and destruction ----

CHttpViaWinInet::CHttpViaWinInet(CPullwireCtrl* pCtrl)
    : CHttp(pCtrl),
      m_pNotifyList(NULL),
      m_hInternet(NULL),
      m_hConnect(NULL),
      m_hRequest(NULL),
      m_dwContentLength(0),
      m_bReading(FALSE),
      m_bResponseReceived(FALSE),
      m_WinInet(kWinInetName),
      m_dwNextNumber(1),
      m_bClosing(FALSE) {
    m_pNotifyList = new CPtrList;
    try {
        m_hInternet = GetDllFunction<PFN_INTERNETOPENA>(m_WinInet, "InternetOpenA")(
            NULL, INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, INTERNET_FLAG_ASYNC);
        if (m_hInternet == NULL) {
            SetError(0);
            return;
        }
        GetDllFunction<PFN_INTERNETSETSTATUSCALLBACK>(m_WinInet, "InternetSetStatusCallback")(
            m_hInternet, WinInetStatusCallback);
        for (DWORD dwOption : kTimeoutOptions) {
            DWORD dwValue = kTimeoutMs;
            GetDllFunction<PFN_INTERNETSETOPTIONA>(m_WinInet, "InternetSetOptionA")(
                m_hInternet, dwOption, &dwValue, sizeof(dwValue));
        }
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

CHttpViaWinInet::~CHttpViaWinInet() {
    // From here on callbacks drop their records. Taking the registry lock
    // waits for a callback that is queuing right now.
    if (LockLiveRequest(this)) {
        m_csNotify.Lock();
        m_bClosing = TRUE;
        m_csNotify.Unlock();
        UnlockLiveRequests();
    }
    Reset();
    if (m_hInternet != NULL)
        CloseThroughBinding(m_WinInet, m_hInternet);
    m_hInternet = NULL;
    if (m_pNotifyList != NULL) {
        m_csNotify.Lock();
        while (!m_pNotifyList->IsEmpty())
            delete static_cast<CQueued*>(m_pNotifyList->RemoveHead());
        delete m_pNotifyList;
        m_pNotifyList = NULL;
        m_csNotify.Unlock();
    }
}

void CHttpViaWinInet::Reset() {
    CHttp::Reset();
    CloseHandles();
}

void CHttpViaWinInet::CloseHandles() {
    m_bResponseReceived = FALSE;
    if (m_hRequest != NULL && CloseThroughBinding(m_WinInet, m_hRequest))
        m_hRequest = NULL;
    if (m_hConnect != NULL && CloseThroughBinding(m_WinInet, m_hConnect))
        m_hConnect = NULL;
}

// ---- starting, opening and sending ----

BOOL CHttpViaWinInet::Start(LPCSTR pszUrl) {
    // 1. A clean slate.
    m_lError = 0;
    m_strError.Empty();
    if (pszUrl != NULL)
        m_strUrl = pszUrl;
    m_strResponseHeaders.Empty();
    m_bResponseReceived = FALSE;
    m_response.Empty();

    // 2.-3. A library, and a connection to the network.
    if (m_hInternet == NULL || !CheckConnection()) {
        SetError(ERROR_INTERNET_CANNOT_CONNECT);
        return FALSE;
    }

    // 4.-6. A library that lacks one of the functions cannot connect.
    try {
        return Connect();
    } catch (CNotSupportedException* e) {
        e->Delete();
        SetError(ERROR_INTERNET_CANNOT_CONNECT);
        return FALSE;
    }
}

BOOL CHttpViaWinInet::Connect() {
    // 4. The host and port.
    CCrackedUrl url;
    URL_COMPONENTSA* pParts = url.Crack(&m_WinInet, m_strUrl, 0);
    if (pParts == NULL) {
        SetError(0);
        return FALSE;
    }

    // 5.-6. The connection; its handle is announced through the callback.
    // User name and password of the URL are not passed on.
    m_hConnect = GetDllFunction<PFN_INTERNETCONNECTA>(m_WinInet, "InternetConnectA")(
        m_hInternet, pParts->lpszHostName, pParts->nPort, NULL, NULL, INTERNET_SERVICE_HTTP, 0,
        reinterpret_cast<DWORD_PTR>(this));
    if (m_hConnect != NULL || GetLastError() == ERROR_IO_PENDING)
        return TRUE;
    SetError(0);
    return FALSE;
}

void CHttpViaWinInet::OpenRequest(const WinInetNotification& notification) {
    m_hConnect = HandleFromRecord(notification.dwInfo[0]);
    if (m_hConnect == NULL) {
        Fail(0);
        return;
    }
    CCrackedUrl url;
    URL_COMPONENTSA* pParts = url.Crack(&m_WinInet, m_strUrl, 0);
    if (pParts == NULL) {
        Fail(0);
        return;
    }
    LPCSTR pszVerb = m_request.GetSize() > 0 ? "POST" : "GET";
    CString strObject(pParts->lpszUrlPath);
    strObject += pParts->lpszExtraInfo;
    LPCSTR rgpszAcceptTypes[] = {"*/*", NULL};
    // An https URL goes over TLS; everything else of the flags is fixed.
    DWORD dwFlags = kRequestFlags;
    if (pParts->nScheme == INTERNET_SCHEME_HTTPS)
        dwFlags |= INTERNET_FLAG_SECURE;
    m_hRequest = GetDllFunction<PFN_HTTPOPENREQUESTA>(m_WinInet, "HttpOpenRequestA")(
        m_hConnect, pszVerb, strObject, NULL, NULL, rgpszAcceptTypes, dwFlags,
        reinterpret_cast<DWORD_PTR>(this));
    if (m_hRequest != NULL || GetLastError() == ERROR_IO_PENDING)
        return;
    Fail(0);
}

void CHttpViaWinInet::SendHttpRequest(const WinInetNotification& notification) {
    m_hRequest = HandleFromRecord(notification.dwInfo[0]);
    if (m_hRequest == NULL) {
        Fail(0);
        return;
    }
    // The caller's header text goes as given; nothing is added.
    BOOL bSent = GetDllFunction<PFN_HTTPSENDREQUESTA>(m_WinInet, "HttpSendRequestA")(
        m_hRequest, m_strHeaders, static_cast<DWORD>(m_strHeaders.GetLength()),
        m_request.GetSize() > 0 ? m_request.GetData() : NULL, static_cast<DWORD>(m_request.GetSize()));
    if (bSent || GetLastError() == ERROR_IO_PENDING)
        return;
    Fail(0);
}

// ---- the error pair and the end of a failed request ----

void CHttpViaWinInet::SetError(DWORD dwError) {
    // 1. The number.
    if (dwError == 0)
        dwError = GetLastError();
    m_lError = static_cast<LONG>(dwError);
    m_strError.Empty();

    // 2.-3. The message text, from the library's table first.
    CDynamicDll winInet(kWinInetName);
    CString strMessage;
    try {
        char szMessage[kMessageBufferSize] = {};
        if (FormatMessageA(kMessageFlags, winInet.m_hInstance, dwError, 0, szMessage, kMessageBufferSize,
                           NULL) > 0)
            strMessage = szMessage;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }

    // 4. For an extended error, the server's own words.
    CString strResponse;
    if (dwError == ERROR_INTERNET_EXTENDED_ERROR) {
        try {
            // The library keeps the details for the thread that a failed
            // call told, which for a failure announced on its own thread is
            // not this one: asking the request again tells this thread.
            if (m_hRequest != NULL) {
                DWORD dwAvailable = 0;
                GetDllFunction<PFN_INTERNETQUERYDATAAVAILABLE>(m_WinInet, "InternetQueryDataAvailable")(
                    m_hRequest, &dwAvailable, 0, 0);
            }
            PFN_INTERNETGETLASTRESPONSEINFOA pfnInfo =
                GetDllFunction<PFN_INTERNETGETLASTRESPONSEINFOA>(winInet, "InternetGetLastResponseInfoA");
            DWORD dwResponseError = 0;
            DWORD dwLength = 0;
            pfnInfo(&dwResponseError, NULL, &dwLength);
            if (dwResponseError != 0 && dwLength > 0 && dwLength < static_cast<DWORD>(nMaxByteCount)) {
                DWORD dwBufferLength = dwLength + 1;
                LPSTR pszBuffer = strResponse.GetBuffer(static_cast<int>(dwBufferLength));
                if (!pfnInfo(&dwResponseError, pszBuffer, &dwBufferLength))
                    pszBuffer[0] = '\0';
                strResponse.ReleaseBuffer();
            }
        } catch (CException* e) {
            e->Delete();
        } catch (...) {
        }
    }

    // 5. Both, without a separator.
    m_strError = strMessage + strResponse;
}

void CHttpViaWinInet::Fail(DWORD dwError) {
    SetError(dwError);
    CloseHandles();
    OnDone(FALSE);
}

// ---- notifications (control's thread) ----

void CHttpViaWinInet::OnNotification(WPARAM wParam) {
    if (!IsLiveRequest(this, GetSerial()))
        return;
    DWORD dwNumber = static_cast<DWORD>(wParam);
    WinInetNotification notification = {};
    BOOL bFound = FALSE;
    m_csNotify.Lock();
    if (m_pNotifyList != NULL) {
        // Records arrive in order, so the one asked for is normally the head.
        POSITION pos = m_pNotifyList->GetHeadPosition();
        while (pos != NULL) {
            POSITION posThis = pos;
            CQueued* pQueued = static_cast<CQueued*>(m_pNotifyList->GetNext(pos));
            if (pQueued->dwNumber == dwNumber) {
                notification = pQueued->notification;
                m_pNotifyList->RemoveAt(posThis);
                delete pQueued;
                bFound = TRUE;
                break;
            }
        }
    }
    m_csNotify.Unlock();
    if (!bFound)
        return;

    if (!OnStatus(static_cast<LONG>(notification.dwStatus)))
        return;
    // Every step binds what it calls before it reports anything, so a
    // missing function ends a request that is still whole.
    try {
        switch (notification.dwStatus) {
            case INTERNET_STATUS_RESPONSE_RECEIVED:
                OnResponseReceived();
                break;
            case INTERNET_STATUS_HANDLE_CREATED:
                OnHandleCreated(notification);
                break;
            case INTERNET_STATUS_REQUEST_COMPLETE:
                OnRequestComplete(notification);
                break;
            default:
                break;
        }
    } catch (CNotSupportedException* e) {
        e->Delete();
        Fail(ERROR_INTERNET_CANNOT_CONNECT);
    }
}

void CHttpViaWinInet::OnHandleCreated(const WinInetNotification& notification) {
    DWORD dwType = 0;
    DWORD dwLength = sizeof(dwType);
    if (!GetDllFunction<PFN_INTERNETQUERYOPTIONA>(m_WinInet, "InternetQueryOptionA")(
            HandleFromRecord(notification.dwInfo[0]), INTERNET_OPTION_HANDLE_TYPE, &dwType, &dwLength))
        return;
    switch (dwType) {
        case INTERNET_HANDLE_TYPE_CONNECT_HTTP:
            OpenRequest(notification);
            break;
        case INTERNET_HANDLE_TYPE_HTTP_REQUEST:
            SendHttpRequest(notification);
            break;
        default:
            break;
    }
}

void CHttpViaWinInet::OnResponseReceived() {
    if (!m_strResponseHeaders.IsEmpty())
        return;
    PFN_HTTPQUERYINFOA pfnQuery = GetDllFunction<PFN_HTTPQUERYINFOA>(m_WinInet, "HttpQueryInfoA");
    // The raw block; when it does not fit, the query says how much room it
    // needs, and is asked once more with that (when a text can be that
    // long: a larger size would wrap the buffer's length).
    DWORD dwLength = kHeaderBufferSize;
    LPSTR pszHeaders = m_strResponseHeaders.GetBuffer(static_cast<int>(dwLength));
    BOOL bRead = pfnQuery(m_hRequest, HTTP_QUERY_RAW_HEADERS_CRLF, pszHeaders, &dwLength, NULL);
    if (!bRead && GetLastError() == ERROR_INSUFFICIENT_BUFFER && dwLength > kHeaderBufferSize &&
        dwLength <= static_cast<DWORD>(nMaxByteCount)) {
        m_strResponseHeaders.ReleaseBuffer(0);
        pszHeaders = m_strResponseHeaders.GetBuffer(static_cast<int>(dwLength));
        bRead = pfnQuery(m_hRequest, HTTP_QUERY_RAW_HEADERS_CRLF, pszHeaders, &dwLength, NULL);
    }
    m_strResponseHeaders.ReleaseBuffer(bRead ? static_cast<int>(dwLength) : 0);

    DWORD dwContentLength = 0;
    DWORD dwSize = sizeof(dwContentLength);
    DWORD dwIndex = 0;
    if (!pfnQuery(m_hRequest, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &dwContentLength, &dwSize,
                  &dwIndex))
        dwContentLength = 0;
    m_dwContentLength = dwContentLength;
    // Room for the announced length (address space only, up to the text's
    // bound on trust), so that the text never holds spare room past the
    // body whose pages the helpers have mapped ahead.
    if (dwContentLength > 0) {
        try {
            m_response.Reserve(static_cast<INT_PTR>(dwContentLength));
        } catch (CException* e) {
            // Not fatal: the room then grows with the body.
            e->Delete();
        }
    }
    m_bResponseReceived = TRUE;
}

void CHttpViaWinInet::OnRequestComplete(const WinInetNotification& notification) {
    if (notification.dwInfo[1] != 0)
        Fail(notification.dwInfo[1]);
}

// ---- reading (control's timer) ----

void CHttpViaWinInet::Poll() {
    // 1. Only once the headers are in, and never inside another poll.
    if (!m_bResponseReceived || m_hRequest == NULL || m_bReading)
        return;
    // Bound first, so a missing export cannot leave the request marked as
    // reading; without them the response can never be read, so the request
    // ends instead of being polled for ever.
    PFN_INTERNETQUERYDATAAVAILABLE pfnAvailable = NULL;
    PFN_INTERNETREADFILE pfnRead = NULL;
    try {
        pfnAvailable =
            GetDllFunction<PFN_INTERNETQUERYDATAAVAILABLE>(m_WinInet, "InternetQueryDataAvailable");
        pfnRead = GetDllFunction<PFN_INTERNETREADFILE>(m_WinInet, "InternetReadFile");
    } catch (CNotSupportedException* e) {
        e->Delete();
        Fail(ERROR_INTERNET_CANNOT_CONNECT);
        return;
    }

    // 2.-5., again while the library has more: it buffers only a bounded
    // part of a large body and takes the rest as that part is read, so one
    // tick reads on as long as the bytes keep coming.
    // Once a tick has read a large amount, the library was full and takes
    // more as it is read: a moment with nothing buffered is then only the
    // gap before its next bytes, and waiting a little for them
    // (nWaitForMoreMs at most per gap, in steps of 1 ms) costs less than
    // the rest of the tick. Where bytes come slower than that, the tick
    // ends at the first gap.
    m_bReading = TRUE;
    DWORD dwRead = 0;
    int nWaitedMs = 0;
    for (BOOL bFirst = TRUE;; bFirst = FALSE) {
        DWORD dwAvailable = 0;
        if (!pfnAvailable(m_hRequest, &dwAvailable, 0, 0)) {
            DWORD dwError = GetLastError();
            // Nothing buffered yet: the next tick asks again.
            if (dwError != ERROR_IO_PENDING) {
                m_bReading = FALSE;
                Fail(dwError);
                return;
            }
            if (bFirst) {
                m_bReading = FALSE;
                return;
            }
            if (dwRead < DWORD{nLargeBatch} || nWaitedMs >= nWaitForMoreMs)
                break;
            Sleep(1);
            ++nWaitedMs;
            continue;
        }
        if (!bFirst && dwAvailable == 0)
            break;  // the end, which the next tick reads as such
        DWORD dwPiecesRead = 0;
        if (!ReadAvailable(pfnRead, dwAvailable, &dwPiecesRead))
            return;
        dwRead += dwPiecesRead;
        nWaitedMs = 0;
        if (dwPiecesRead == 0)
            break;
        // 6. The report, for each batch as a tick of its own would give it:
        // a caller that stops the request on a Progress (a bound on what it
        // takes) stops it before the next batch is read.
        if (!OnProgress(static_cast<LONG>(m_response.GetLength()), static_cast<LONG>(m_dwContentLength)))
            return;
    }

    // 6. A tick that read nothing reports too.
    if (dwRead == 0 &&
        !OnProgress(static_cast<LONG>(m_response.GetLength()), static_cast<LONG>(m_dwContentLength)))
        return;

    // 7. A read of nothing is the end.
    if (dwRead == 0) {
        CloseHandles();
        OnDone(TRUE);
        return;
    }
    // 8.
    m_bReading = FALSE;
}

// 4.-5. Reads dwAvailable bytes at the end of the body. The bytes pass
// through a small buffer, piece by piece, and are converted onto the end
// of the text as they come: a large amount ready at once never exists
// twice. Room for all of it at once, its memory mapped ahead while the
// pieces are converted. FALSE when the request has failed (and is no
// longer reading).
BOOL CHttpViaWinInet::ReadAvailable(PFN_READFILE pfnRead, DWORD dwAvailable, DWORD* pdwRead) {
    m_response.Expect(static_cast<INT_PTR>(dwAvailable));
    DWORD dwRead = 0;
    BYTE* pBuffer = NULL;
    if (dwAvailable > 0) {
        pBuffer = static_cast<BYTE*>(
            std::malloc(dwAvailable < DWORD{nReadPiece} ? dwAvailable : DWORD{nReadPiece}));
        if (pBuffer == NULL) {
            m_bReading = FALSE;
            Fail(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    for (;;) {
        DWORD dwWanted = dwAvailable - dwRead;
        if (dwWanted > DWORD{nReadPiece})
            dwWanted = nReadPiece;
        DWORD dwPiece = 0;
        if (!pfnRead(m_hRequest, pBuffer, dwWanted, &dwPiece)) {
            std::free(pBuffer);
            m_bReading = FALSE;
            Fail(0);
            return FALSE;
        }
        if (dwPiece > dwWanted)
            dwPiece = dwWanted;
        try {
            m_response.Append(pBuffer, dwPiece);
        } catch (CException* e) {
            // The bytes are read and cannot be asked for again: the
            // request fails rather than go on with a hole in the body.
            e->Delete();
            std::free(pBuffer);
            m_bReading = FALSE;
            Fail(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        dwRead += dwPiece;
        if (dwPiece == 0 || dwRead >= dwAvailable)
            break;
    }
    std::free(pBuffer);
    *pdwRead = dwRead;
    return TRUE;
}

// ---- the connection check ----

BOOL CHttpViaWinInet::CheckConnection() {
    // 1. Online already?
    try {
        DWORD dwFlags = 0;
        if (GetDllFunction<PFN_INTERNETGETCONNECTEDSTATE>(m_WinInet, "InternetGetConnectedState")(&dwFlags,
                                                                                                  0))
            return TRUE;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    // 2. Dial; its answer is final unless the function is missing.
    try {
        return GetDllFunction<PFN_INTERNETAUTODIAL>(m_WinInet, "InternetAutodial")(
                   INTERNET_AUTODIAL_FORCE_ONLINE, NULL)
                   ? TRUE
                   : FALSE;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    // 3. The last resort.
    try {
        return GetDllFunction<PFN_INTERNETATTEMPTCONNECT>(m_WinInet, "InternetAttemptConnect")(0) ==
                       ERROR_SUCCESS
                   ? TRUE
                   : FALSE;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return FALSE;
}

// ---- the library's version ----

CString CHttpViaWinInet::GetWinInetVersion() {
    CString strPath;
    try {
        CDynamicDll winInet(kWinInetName);
        if (winInet.m_hInstance == NULL)
            return CString();
        char szPath[MAX_PATH] = {};
        DWORD dwLength = GetModuleFileNameA(winInet.m_hInstance, szPath, MAX_PATH);
        if (dwLength > 0 && dwLength < MAX_PATH)
            strPath = szPath;
    } catch (CException* e) {
        e->Delete();
        return CString();
    } catch (...) {
        return CString();
    }
    if (strPath.IsEmpty())
        return CString();
    return GetModuleVersionString("ProductVersion", strPath);
}
