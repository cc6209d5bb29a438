/*
 * Cuts a URL into pieces by plain text search and turns the host piece into a dotted IPv4 address,
 * with a name lookup when it is not one already.
 */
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
