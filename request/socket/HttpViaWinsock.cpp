#include "HttpViaWinsock.h"

#include <afxsock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteCount.h"
#include "ConnectionProbe.h"
#include "HttpSocket.h"
#include "PullwireRes.h"
#include "SocketErrorText.h"
#include "SocketUrl.h"

namespace {

// Status codes of the transport's stages.
enum : LONG {
    statusConnecting = 20,
    statusConnected = 21,
    statusSending = 30,
    statusSent = 31,
    statusResponseReceived = 41,
};

const DWORD kSocketTimeoutMs = 30000;
const UINT kHttpPort = 80;

// The number after "Content-Length:" as "%d" reads it (white space, sign,
// digits); a number that does not fit in 32 bits counts as none.
BOOL ParseContentLength(LPCSTR pszText, int* pnLength) {
    while (*pszText == ' ' || (*pszText >= '\t' && *pszText <= '\r'))
        ++pszText;
    LPCSTR p = pszText;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return FALSE;
    long long llValue = 0;
    BOOL bNegative = *pszText == '-';
    for (; *p >= '0' && *p <= '9'; ++p) {
        llValue = llValue * 10 + (*p - '0');
        if (llValue > 0x80000000LL)
            return FALSE;
    }
    if (bNegative)
        llValue = -llValue;
    if (llValue > 0x7FFFFFFFLL || llValue < -0x80000000LL)
        return FALSE;
    *pnLength = static_cast<int>(llValue);
    return TRUE;
}

// The header block's Content-Length, read once, at its first
// "Content-Length:". *pnTotal (the progress total) gets the number "%d"
// reads there and stays as it was without one. *pnFraming gets the length
// that frames the body when that place begins a header line and holds
// decimal digits alone (blanks around them allowed) that fit in 32 bits,
// else -1: a value any looser frames nothing, and the close ends the body.
void ReadContentLength(const CString& strHeaders, int* pnTotal, int* pnFraming) {
    *pnFraming = -1;
    int nFound = strHeaders.Find("Content-Length:");
    if (nFound < 0)
        return;
    LPCSTR pszValue = static_cast<LPCSTR>(strHeaders) + nFound + 15;
    int nLength = 0;
    if (!ParseContentLength(pszValue, &nLength))
        return;
    *pnTotal = nLength;
    if (nFound < 2 || strHeaders[nFound - 1] != '\n' || nLength < 0)
        return;
    LPCSTR p = pszValue;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return;
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p[0] == '\r' && p[1] == '\n')
        *pnFraming = nLength;
}

// Whether a response of this status line may carry a body: not 1xx, 204 or
// 304, whose Content-Length describes a body they never send.
BOOL MayHaveBody(const CString& strHeaders) {
    int nCode = 0;
    if (std::sscanf(strHeaders, "HTTP/%*d.%*d %3d", &nCode) != 1)
        return TRUE;
    return !(nCode >= 100 && nCode < 200) && nCode != 204 && nCode != 304;
}

// Offset of the first CR LF CR LF in the chunk read as text (a NUL ends the
// search); -1 when there is none.
int FindHeaderEnd(const BYTE* pChunk, int nLength) {
    for (int i = 0; i + 3 < nLength; ++i) {
        if (pChunk[i] == 0)
            return -1;
        if (pChunk[i] == '\r' && pChunk[i + 1] == '\n' && pChunk[i + 2] == '\r' && pChunk[i + 3] == '\n')
            return i;
    }
    return -1;
}

}  // namespace

IMPLEMENT_DYNAMIC(CHttpViaWinsock, CHttp)

CHttpViaWinsock::CHttpViaWinsock(CPullwireCtrl* pCtrl)
    : CHttp(pCtrl), m_pSocket(NULL), m_nContentLength(0), m_nBytesSent(0), m_nExpectedLength(-1) {
    AfxSocketInit();
}

CHttpViaWinsock::~CHttpViaWinsock() {
    ReleaseSocket();
}

void CHttpViaWinsock::Poll() {}

void CHttpViaWinsock::OnNotification(WPARAM) {}

BOOL CHttpViaWinsock::CheckConnection() {
    return ProbeConnection(g_probeUrls, 5);
}

void CHttpViaWinsock::ReleaseSocket() {
    if (m_pSocket == NULL)
        return;
    CHttpSocket* pSocket = m_pSocket;
    m_pSocket = NULL;
    pSocket->Close();
    delete pSocket;
}

BOOL CHttpViaWinsock::Start(LPCSTR pszUrl) {
    // 1. Clear the state of an earlier run.
    m_lError = 0;
    m_nBytesSent = 0;
    m_nContentLength = 0;
    m_nExpectedLength = -1;
    m_strError.Empty();
    if (pszUrl != NULL)
        m_strUrl = pszUrl;
    m_strResponseHeaders.Empty();
    m_response.Empty();

    // 2. Host and request target of a URL the transport may send.
    CString strHost;
    CString strTarget;
    if (!SplitRequestUrl(&strHost, &strTarget))
        return FALSE;

    // 3. Progress 0 of 100.
    if (!OnProgress(0, 100))
        return FALSE;

    // 4. The dotted address. A host that names a port is never one, and
    // the text says why the server cannot be reached.
    CString strPort = HostPort(strHost);
    CString strAddress = strPort.IsEmpty() ? ResolveHostAddress(strHost) : CString();
    if (strAddress.IsEmpty()) {
        SetError(SOCKET_ERROR_NO_SERVER);
        if (!strPort.IsEmpty())
            m_strError += LoadSocketNote(IDS_SOCKET_PORT_NOTE, strPort);
        return FALSE;
    }

    // 5. The request bytes: request text, then the body. A request that
    // does not fit in one send buffer fails here, as one that memory
    // cannot hold does.
    if (!BuildSendBuffer(m_request.GetSize() > 0 ? "POST" : "GET", strHost, strTarget)) {
        SetError(WSAENOBUFS);
        return FALSE;
    }

    // 6. A fresh connection object.
    ReleaseSocket();
    m_pSocket = new CHttpSocket(this);

    // 7. The socket, with every notification.
    if (!m_pSocket->Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                           NULL)) {
        SetError(0);
        return FALSE;
    }

    // 8. Time-outs; an idle connection then ends with 10060.
    DWORD dwTimeout = kSocketTimeoutMs;
    m_pSocket->SetSockOpt(SO_RCVTIMEO, &dwTimeout, sizeof dwTimeout, SOL_SOCKET);
    m_pSocket->SetSockOpt(SO_SNDTIMEO, &dwTimeout, sizeof dwTimeout, SOL_SOCKET);

    // 9. Status 20.
    if (!OnStatus(statusConnecting))
        return FALSE;

    // 10. Connect; "would block" means under way.
    if (m_pSocket->Connect(strAddress, kHttpPort) || CAsyncSocket::GetLastError() == WSAEWOULDBLOCK)
        return TRUE;
    SetError(0);
    return FALSE;
}

BOOL CHttpViaWinsock::SplitRequestUrl(CString* pstrHost, CString* pstrTarget) {
    if (HasControlByte(m_strUrl)) {
        SetError(SOCKET_ERROR_BAD_URL);
        return FALSE;
    }
    CString strScheme;
    CString strPath;
    SplitUrl(WithoutFragment(m_strUrl), &strScheme, pstrHost, &strPath);
    if (!IsPlainHttpPrefix(strScheme)) {
        SetError(SOCKET_ERROR_NOT_HTTP);
        return FALSE;
    }
    *pstrTarget = RequestTarget(strPath);
    return TRUE;
}

BOOL CHttpViaWinsock::BuildSendBuffer(LPCSTR pszMethod, LPCSTR pszHost, LPCSTR pszPath) {
    // The request line, the Host line name-based servers pick their site
    // by (unless the caller gave one, or there is no host), the caller's
    // header text and the empty line, each up to its first NUL, piece by
    // piece: the sum of their lengths is checked before anything is made.
    const BOOL bHostLine = *pszHost != 0 && !HasHeaderLine(m_strHeaders, "Host");
    const LPCSTR rgpszText[] = {pszMethod,
                                " ",
                                pszPath,
                                " HTTP/1.0\r\n",
                                bHostLine ? "Host: " : "",
                                bHostLine ? pszHost : "",
                                bHostLine ? "\r\n" : "",
                                m_strHeaders,
                                "\r\n"};
    INT_PTR nTotal = m_request.GetSize();
    for (LPCSTR pszPiece : rgpszText)
        nTotal = AddByteCounts(nTotal, static_cast<INT_PTR>(std::strlen(pszPiece)));
    m_sendBuffer.SetSize(0);
    if (nTotal < 0)
        return FALSE;
    try {
        m_sendBuffer.SetSize(nTotal);
    } catch (CMemoryException* e) {
        e->Delete();
        return FALSE;
    }
    BYTE* pOut = m_sendBuffer.GetData();
    for (LPCSTR pszPiece : rgpszText) {
        size_t nPiece = std::strlen(pszPiece);
        std::memcpy(pOut, pszPiece, nPiece);
        pOut += nPiece;
    }
    if (m_request.GetSize() > 0)
        std::memcpy(pOut, m_request.GetData(), static_cast<size_t>(m_request.GetSize()));
    return TRUE;
}

void CHttpViaWinsock::OnSocketConnect(int nErrorCode) {
    if (nErrorCode != 0) {
        Fail(nErrorCode);
        return;
    }
    if (!OnStatus(statusConnected))
        return;
    OnSocketSend(0);
}

void CHttpViaWinsock::OnSocketSend(int nErrorCode) {
    if (nErrorCode != 0) {
        Fail(nErrorCode);
        return;
    }
    if (!OnStatus(statusSending))
        return;
    // Sends until everything is out or the socket would block; the socket
    // layer notifies again only after a send has blocked.
    while (m_nBytesSent < m_sendBuffer.GetSize()) {
        int nSent = m_pSocket->Send(m_sendBuffer.GetData() + m_nBytesSent,
                                    static_cast<int>(m_sendBuffer.GetSize() - m_nBytesSent), 0);
        if (nSent == SOCKET_ERROR) {
            if (CAsyncSocket::GetLastError() == WSAEWOULDBLOCK)
                break;
            Fail(0);
            return;
        }
        if (nSent == 0)
            break;
        m_nBytesSent += nSent;
    }
    OnStatus(statusSent);
}

void CHttpViaWinsock::OnSocketOutOfBandData(int) {}

void CHttpViaWinsock::OnSocketAccept(int nErrorCode) {
    if (nErrorCode != 0)
        Fail(nErrorCode);
}

CHttpViaWinsock::ReadResult CHttpViaWinsock::ReadOnce(BOOL bFinalRead) {
    BYTE* pBuffer = static_cast<BYTE*>(std::malloc(nReceiveBufferSize));
    if (pBuffer == NULL) {
        Fail(WSAENOBUFS);
        return readGone;
    }
    int n = m_pSocket->Receive(pBuffer, nReceiveBufferSize, 0);
    if (n == SOCKET_ERROR) {
        std::free(pBuffer);
        // In the final read, "would block" only means that nothing more
        // waits; any other error fails the request, so no cut-short body is
        // ever reported as complete.
        if (bFinalRead && CAsyncSocket::GetLastError() == WSAEWOULDBLOCK)
            return readEnd;
        Fail(0);
        return readGone;
    }
    if (n == 0) {
        std::free(pBuffer);
        return readEnd;
    }
    // The buffer is the caller's own, so it outlives a request that the
    // step's reports delete.
    ReadResult result = TakeReceived(pBuffer, n);
    std::free(pBuffer);
    return result;
}

CHttpViaWinsock::ReadResult CHttpViaWinsock::TakeReceived(const BYTE* pData, int nLength) {
    const BYTE* pChunk = pData;
    int nChunk = nLength;
    // Header phase: only until the first read that returned data.
    if (m_strResponseHeaders.IsEmpty() && m_response.GetLength() == 0) {
        if (!OnStatus(statusResponseReceived))
            return readGone;
        int nEnd = FindHeaderEnd(pChunk, nChunk);
        if (nEnd >= 0) {
            m_strResponseHeaders = CString(reinterpret_cast<LPCSTR>(pChunk), nEnd) + "\r\n";
            int nFraming = -1;
            ReadContentLength(m_strResponseHeaders, &m_nContentLength, &nFraming);
            if (m_nContentLength > 0) {
                try {
                    m_response.Reserve(m_nContentLength);
                } catch (CException* e) {
                    // Not fatal: the room then grows with the body.
                    e->Delete();
                }
            }
            if (MayHaveBody(m_strResponseHeaders))
                m_nExpectedLength = nFraming;
            pChunk += nEnd + 4;
            nChunk -= nEnd + 4;
        }
    }
    // Bytes past the announced length are no part of this response.
    if (m_nExpectedLength >= 0 && nChunk > m_nExpectedLength - m_response.GetLength())
        nChunk = static_cast<int>(m_nExpectedLength - m_response.GetLength());
    try {
        m_response.Append(pChunk, nChunk);
    } catch (CException* e) {
        e->Delete();
        Fail(WSAENOBUFS);
        return readGone;
    }
    if (!OnProgress(static_cast<LONG>(m_response.GetLength()), m_nContentLength))
        return readGone;
    return m_nExpectedLength >= 0 && m_response.GetLength() >= m_nExpectedLength ? readEnd : readMore;
}

void CHttpViaWinsock::OnSocketReceive(int nErrorCode, BOOL bFinalRead) {
    if (nErrorCode != 0) {
        Fail(nErrorCode);
        return;
    }
    if (m_pSocket == NULL)
        return;
    if (!bFinalRead) {
        if (ReadOnce(FALSE) == readEnd)
            Finish();
        return;
    }
    // The final read goes on until the socket has nothing more.
    for (;;) {
        ReadResult result = ReadOnce(TRUE);
        if (result == readGone)
            return;
        if (result == readEnd) {
            Finish();
            return;
        }
    }
}

void CHttpViaWinsock::OnSocketClose(int nErrorCode) {
    if (nErrorCode != 0) {
        Fail(nErrorCode);
        return;
    }
    OnSocketReceive(0, TRUE);
}

void CHttpViaWinsock::Finish() {
    if (m_strResponseHeaders.IsEmpty() && m_response.GetLength() == 0) {
        SetError(SOCKET_ERROR_NO_RESPONSE);
        EndFailed();
        return;
    }
    if (m_nExpectedLength >= 0 && m_response.GetLength() < m_nExpectedLength) {
        CString strReceived;
        CString strExpected;
        strReceived.Format("%lld", static_cast<long long>(m_response.GetLength()));
        strExpected.Format("%d", m_nExpectedLength);
        SetError(SOCKET_ERROR_BODY_CUT, strReceived, strExpected);
        EndFailed();
        return;
    }
    Complete();
}

void CHttpViaWinsock::Complete() {
    ReleaseSocket();
    OnDone(TRUE);
}

void CHttpViaWinsock::Fail(int nError) {
    SetError(nError);
    EndFailed();
}

void CHttpViaWinsock::EndFailed() {
    ReleaseSocket();
    OnDone(FALSE);
}

void CHttpViaWinsock::SetError(int nError, LPCSTR pszFirst, LPCSTR pszSecond) {
    if (nError == 0)
        nError = m_pSocket != NULL ? CAsyncSocket::GetLastError() : static_cast<int>(GetLastError());
    m_lError = nError;
    m_strError = MakeSocketErrorText(nError, pszFirst, pszSecond);
}
