#include "CrackedUrl.h"

#include <cstring>

#include "DynamicDll.h"

namespace {

// The size of the component record in its 32-bit layout, which the bound
// library accepts beside its own.
const DWORD kComponentsSize = 60;

typedef BOOL(WINAPI* PFN_INTERNETCRACKURLA)(LPCSTR, DWORD, DWORD, LPURL_COMPONENTSA);

}  // namespace

CCrackedUrl::CCrackedUrl() {
    std::memset(&m_components, 0, sizeof(m_components));
    std::memset(m_szHostName, 0, sizeof(m_szHostName));
    std::memset(m_szUserName, 0, sizeof(m_szUserName));
    std::memset(m_szPassword, 0, sizeof(m_szPassword));
    std::memset(m_szUrlPath, 0, sizeof(m_szUrlPath));
    std::memset(m_szExtraInfo, 0, sizeof(m_szExtraInfo));
    m_components.dwStructSize = kComponentsSize;
    // The scheme text is not asked for; nScheme still says which it is.
    m_components.lpszScheme = NULL;
    m_components.dwSchemeLength = 0;
    m_components.lpszHostName = m_szHostName;
    m_components.dwHostNameLength = nBufferSize;
    m_components.lpszUserName = m_szUserName;
    m_components.dwUserNameLength = nBufferSize;
    m_components.lpszPassword = m_szPassword;
    m_components.dwPasswordLength = nBufferSize;
    m_components.lpszUrlPath = m_szUrlPath;
    m_components.dwUrlPathLength = nBufferSize;
    m_components.lpszExtraInfo = m_szExtraInfo;
    m_components.dwExtraInfoLength = nBufferSize;
}

URL_COMPONENTSA* CCrackedUrl::Crack(CDynamicDll* pDll, LPCSTR pszUrl, DWORD dwFlags) {
    if (pDll == NULL)
        return NULL;
    PFN_INTERNETCRACKURLA pfnCrack = GetDllFunction<PFN_INTERNETCRACKURLA>(*pDll, "InternetCrackUrlA");
    if (!pfnCrack(pszUrl, static_cast<DWORD>(lstrlenA(pszUrl)), dwFlags, &m_components))
        return NULL;
    return &m_components;
}
