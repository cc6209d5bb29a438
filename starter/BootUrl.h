// CBootUrl: the URLs an update run asks for its boot file. A fragment
// ("#..."), a name for a place inside a document, is never sent: the boot
// file is requested without it. Its signature sits beside it on the server:
// the path with ".sig" appended, the query kept after it, so
// http://host/APP/BOOT.INF?v=1 is signed by http://host/APP/BOOT.INF.sig?v=1
// and a boot URL that names no path (http://host) by http://host/.sig.
//
// Threads: any; no state.
#pragma once

#include <afx.h>

class CBootUrl {
public:
    // The URL up to its first "#".
    static CString WithoutFragment(LPCSTR pszUrl);
    // The URL of the signature of the boot file at pszUrl (its fragment
    // dropped).
    static CString SignatureUrl(LPCSTR pszUrl, LPCSTR pszSuffix);
};
