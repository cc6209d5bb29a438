#include "VersionString.h"

#include <winver.h>

#include <new>

// The module this copy of the function is linked into: common/ is a static
// library, so the address of anything in it lies inside that module.
static HMODULE OwnModule() {
    HMODULE hModule = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnModule), &hModule);
    return hModule;
}

CString GetModuleVersionString(LPCSTR pszValueName, LPCSTR pszModulePath) {
    CString strResult;

    // 1. The path, given or that of our own module.
    char szPath[260];
    if (pszModulePath != NULL) {
        lstrcpynA(szPath, pszModulePath, sizeof(szPath));
    } else if (GetModuleFileNameA(OwnModule(), szPath, sizeof(szPath)) == 0) {
        return strResult;
    }

    // 2. The size of the version block.
    DWORD dwHandle = 0;
    DWORD dwSize = GetFileVersionInfoSizeA(szPath, &dwHandle);
    if (dwSize == 0)
        return strResult;

    // 3. A block of that size.
    BYTE* pBlock = new (std::nothrow) BYTE[dwSize];
    if (pBlock == NULL)
        return strResult;

    // 4. The block itself.
    if (GetFileVersionInfoA(szPath, dwHandle, dwSize, pBlock)) {
        // 5. The first translation: language in the upper word of the key,
        // code page in the lower.
        WORD* pTranslation = NULL;
        UINT uLen = 0;
        if (VerQueryValueA(pBlock, "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&pTranslation),
                           &uLen) &&
            uLen >= 2 * sizeof(WORD)) {
            DWORD dwKey = (static_cast<DWORD>(pTranslation[0]) << 16) | pTranslation[1];

            // 6. The sub-block of the value.
            // The text grows with the name: no fixed buffer for it.
            CString strSubBlock;
            strSubBlock.Format("\\StringFileInfo\\%08lx\\%s", dwKey, pszValueName);

            // 7. and 8. The value, cut to the shorter of its reported and its
            // own length.
            LPSTR pszValue = NULL;
            UINT uValueLen = 0;
            if (VerQueryValueA(pBlock, strSubBlock, reinterpret_cast<LPVOID*>(&pszValue), &uValueLen)) {
                int nLength = lstrlenA(pszValue);
                if (static_cast<UINT>(nLength) > uValueLen)
                    nLength = static_cast<int>(uValueLen);
                strResult = CString(pszValue, nLength);
            }
        }
    }

    // 9. The block goes on every path.
    delete[] pBlock;
    return strResult;
}
