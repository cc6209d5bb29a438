#include "BootUrl.h"

#include <string.h>

CString CBootUrl::WithoutFragment(LPCSTR pszUrl) {
    CString strUrl(pszUrl != NULL ? pszUrl : "");
    int nHash = strUrl.Find('#');
    return nHash < 0 ? strUrl : strUrl.Left(nHash);
}

CString CBootUrl::SignatureUrl(LPCSTR pszUrl, LPCSTR pszSuffix) {
    CString strUrl = WithoutFragment(pszUrl);
    // The path begins after the authority ("scheme://host:port"); without a
    // "://" the whole text up to the query is the path.
    int nScheme = strUrl.Find("://");
    int nPathStart = nScheme < 0 ? 0 : nScheme + 3;
    int nQuery = strUrl.Find('?');
    if (nQuery < 0)
        nQuery = strUrl.GetLength();
    CString strHead = strUrl.Left(nQuery);
    CString strQuery = strUrl.Mid(nQuery);
    if (nScheme >= 0 && strchr(static_cast<LPCSTR>(strHead) + nPathStart, '/') == NULL)
        strHead += '/';
    return strHead + pszSuffix + strQuery;
}
