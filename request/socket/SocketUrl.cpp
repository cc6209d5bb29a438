#include "SocketUrl.h"

#include <afxsock.h>

#include <cstring>

BOOL SplitUrl(LPCSTR pszUrl, CString* pstrScheme, CString* pstrHost, CString* pstrPath) {
    CString strWork(pszUrl);
    if (pstrScheme != NULL)
        *pstrScheme = "http://";
    int nSlashes = strWork.Find("//");
    if (nSlashes >= 0) {
        if (pstrScheme != NULL)
            *pstrScheme = strWork.Left(nSlashes + 2);
        strWork = strWork.Mid(nSlashes + 2);
    }
    if (strWork.Find('/') < 0)
        strWork += '/';
    int nSlash = strWork.Find('/');
    if (pstrHost != NULL)
        *pstrHost = strWork.Left(nSlash);
    if (pstrPath != NULL)
        *pstrPath = strWork.Mid(nSlash);
    return TRUE;
}

CString ResolveHostAddress(LPCSTR pszHost) {
    in_addr address;
    address.s_addr = static_cast<ULONG>(inet_addr(pszHost));
    if (address.s_addr == INADDR_NONE) {
        hostent* pHost = gethostbyname(pszHost);
        if (pHost == NULL || pHost->h_addr_list == NULL || pHost->h_addr_list[0] == NULL)
            return CString();
        std::memcpy(&address, pHost->h_addr_list[0], sizeof address);
    }
    // inet_ntoa returns a shared buffer, so its text is copied into a CString at once.
    return CString(inet_ntoa(address));
}

namespace {

BOOL IsSchemeChar(char c, BOOL bFirst) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return TRUE;
    return !bFirst && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

BOOL IsPlainHttpPrefix(LPCSTR pszScheme) {
    const size_t nLength = std::strlen(pszScheme);
    // "name://": a scheme; anything else before the "//" is a host or path.
    if (nLength < 4 || std::strcmp(pszScheme + nLength - 3, "://") != 0)
        return TRUE;
    for (size_t i = 0; i + 3 < nLength; ++i)
        if (!IsSchemeChar(pszScheme[i], i == 0))
            return TRUE;
    static const char szHttp[] = "http://";
    if (nLength != sizeof szHttp - 1)
        return FALSE;
    for (size_t i = 0; i < nLength; ++i)
        if (LowerAscii(pszScheme[i]) != szHttp[i])
            return FALSE;
    return TRUE;
}

BOOL HasControlByte(LPCSTR pszText) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return TRUE;
    return FALSE;
}

CString WithoutFragment(LPCSTR pszUrl) {
    CString strUrl(pszUrl);
    int nHash = strUrl.Find('#');
    return nHash < 0 ? strUrl : strUrl.Left(nHash);
}

CString RequestTarget(LPCSTR pszPath) {
    CString strTarget;
    for (LPCSTR p = pszPath; *p != 0; ++p) {
        if (*p == ' ')
            strTarget += "%20";
        else
            strTarget += *p;
    }
    return strTarget;
}

CString HostPort(LPCSTR pszHost) {
    CString strHost(pszHost);
    int nStart = strHost.Find('@') + 1;
    int nClose = strHost.Find(']');
    if (nClose >= nStart)
        nStart = nClose + 1;
    int nColon = strHost.Find(':', nStart);
    return nColon < 0 ? CString() : strHost.Mid(nColon + 1);
}

BOOL HasHeaderLine(LPCSTR pszHeaders, LPCSTR pszName) {
    const size_t nName = std::strlen(pszName);
    for (LPCSTR pLine = pszHeaders; *pLine != 0;) {
        size_t i = 0;
        while (i < nName && pLine[i] != 0 && LowerAscii(pLine[i]) == LowerAscii(pszName[i]))
            ++i;
        if (i == nName && pLine[i] == ':')
            return TRUE;
        LPCSTR pEnd = std::strchr(pLine, '\n');
        if (pEnd == NULL)
            break;
        pLine = pEnd + 1;
    }
    return FALSE;
}
