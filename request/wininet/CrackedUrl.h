// CCrackedUrl: one split of a URL through the bound InternetCrackUrlA, into
// buffers of its own (host name, user name, password, URL path and extra
// info, 260 bytes each). A component that does not fit makes the split fail.
// Short-lived: each split uses a new object. Threads: one at a time.
#pragma once

#include <afx.h>
#include <wininet.h>

class CDynamicDll;

class CCrackedUrl {
public:
    enum { nBufferSize = 260 };

    CCrackedUrl();
    CCrackedUrl(const CCrackedUrl&) = delete;
    CCrackedUrl& operator=(const CCrackedUrl&) = delete;

    // The filled components, or NULL when the split failed (the last error
    // says why) or pDll is NULL. Exceptions of the binding pass through.
    URL_COMPONENTSA* Crack(CDynamicDll* pDll, LPCSTR pszUrl, DWORD dwFlags);

    URL_COMPONENTSA m_components;
    char m_szHostName[nBufferSize];
    char m_szUserName[nBufferSize];
    char m_szPassword[nBufferSize];
    char m_szUrlPath[nBufferSize];
    char m_szExtraInfo[nBufferSize];
};
