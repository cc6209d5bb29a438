#include "FileSteps.h"

#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "MoveIntoPlace.h"

namespace {

const UINT kPathBuffer = 260;

BOOL FileExists(LPCSTR pszPath) {
    return _access(pszPath, 0) == 0;
}

// The system's text for error number dwError, without its line end.
CString SystemErrorText(DWORD dwError) {
    char szText[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0,
                             szText, sizeof szText, NULL);
    CString strText(szText, static_cast<int>(n));
    strText.TrimRight();
    if (strText.IsEmpty())
        strText.Format("error %u", dwError);
    return strText;
}

CString WithBackslash(CString strDir) {
    if (strDir.IsEmpty() || strDir[strDir.GetLength() - 1] != '\\')
        strDir += '\\';
    return strDir;
}

// Whether a new file can be created in pszDir: creates and deletes a
// probe file there.
BOOL CanCreateFileIn(LPCSTR pszDir) {
    char szProbe[kPathBuffer] = "";
    if (GetTempFileNameA(pszDir, "_", 0, szProbe) == 0 || szProbe[0] == '\0')
        return FALSE;
    CFile file;
    if (!file.Open(szProbe, CFile::modeCreate | CFile::modeWrite))
        return FALSE;
    try {
        file.Close();
        CFile::Remove(szProbe);
    } catch (CException* e) {
        e->Delete();
    }
    return TRUE;
}

}  // namespace

BOOL CFileSteps::GetFixedFileInfo(VS_FIXEDFILEINFO* pInfo, LPCSTR pszPath) {
    memset(pInfo, 0, sizeof *pInfo);
    DWORD dwHandle = 0;
    DWORD dwSize = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (dwSize == 0)
        return FALSE;
    BYTE* pBlock = new BYTE[dwSize];
    memset(pBlock, 0, dwSize);
    BOOL bOk = FALSE;
    void* pFixed = NULL;
    UINT nLength = 0;
    if (GetFileVersionInfoA(pszPath, 0, dwSize, pBlock) && VerQueryValueA(pBlock, "\\", &pFixed, &nLength) &&
        pFixed != NULL) {
        memcpy(pInfo, pFixed, nLength < sizeof *pInfo ? nLength : sizeof *pInfo);
        bOk = TRUE;
    }
    delete[] pBlock;
    return bOk;
}

BOOL CFileSteps::CheckFileVersion(LPCSTR pszPath, LPCSTR pszVersion) {
    VS_FIXEDFILEINFO info;
    if (!GetFixedFileInfo(&info, pszPath))
        return FALSE;
    const int fileParts[4] = {
        static_cast<int>(HIWORD(info.dwFileVersionMS)), static_cast<int>(LOWORD(info.dwFileVersionMS)),
        static_cast<int>(HIWORD(info.dwFileVersionLS)), static_cast<int>(LOWORD(info.dwFileVersionLS))};
    // Numbers the text leaves out stay 0.
    int textParts[4] = {0, 0, 0, 0};
    sscanf(pszVersion != NULL ? pszVersion : "", "%d,%d,%d,%d", &textParts[0], &textParts[1], &textParts[2],
           &textParts[3]);
    for (int i = 0; i < 4; ++i)
        if (textParts[i] != fileParts[i])
            return FALSE;
    return TRUE;
}

BOOL CFileSteps::IsFileCurrent(LPCSTR pszPath, int nExpectedSize, LPCSTR pszVersion) {
    if (!FileExists(pszPath) || nExpectedSize == 0)
        return FALSE;
    CFile file;
    if (!file.Open(pszPath, CFile::modeRead | CFile::shareDenyNone))
        return FALSE;
    DWORD dwLength = file.GetLength();
    file.Close();
    if (dwLength != static_cast<DWORD>(nExpectedSize))
        return FALSE;
    if (pszVersion == NULL || pszVersion[0] == '\0')
        return FALSE;
    return CheckFileVersion(pszPath, pszVersion);
}

BOOL CFileSteps::ReleaseAndDelete(LPCSTR pszPath) {
    try {
        // Only a module this process has loaded already is released: looking
        // it up never loads it, so a file is never run just to be unloaded.
        HMODULE hModule = GetModuleHandleA(pszPath);
        for (int i = 0; hModule != NULL && i < 100; ++i)
            if (!FreeLibrary(hModule))
                break;
    } catch (CException* e) {
        e->Delete();
    }
    try {
        if (!FileExists(pszPath))
            return TRUE;
        _chmod(pszPath, _S_IREAD | _S_IWRITE);
        remove(pszPath);
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }
    return !FileExists(pszPath);
}

CString CFileSteps::TemporaryPathFor(LPCSTR pszPath) {
    CString strPath(pszPath);
    int nSlash = strPath.ReverseFind('\\');
    int nOther = strPath.ReverseFind('/');
    if (nOther > nSlash)
        nSlash = nOther;
    return strPath.Left(nSlash + 1) + "~VTNEW~" + strPath.Mid(nSlash + 1);
}

BOOL CFileSteps::StoreFile(LPCSTR pszPath, const CByteArray& data, CString& rstrError) {
    CString strTemp = TemporaryPathFor(pszPath);
    CFile file;
    CFileException error;
    if (!file.Open(strTemp, CFile::modeCreate | CFile::modeWrite, &error)) {
        rstrError = SystemErrorText(static_cast<DWORD>(error.m_lOsError));
        return FALSE;
    }
    try {
        file.Write(data.GetData(), static_cast<UINT>(data.GetSize()));
        file.Close();
    } catch (CFileException* e) {
        rstrError = SystemErrorText(static_cast<DWORD>(e->m_lOsError));
        e->Delete();
        file.Abort();
        remove(strTemp);
        return FALSE;
    }
    ReleaseAndDelete(pszPath);
    if (!MoveIntoPlace(strTemp, pszPath)) {
        rstrError = SystemErrorText(GetLastError());
        remove(strTemp);
        return FALSE;
    }
    return TRUE;
}

CString CFileSteps::ResolveDestDir(LPCSTR pszDestDir, LPCSTR pszWritableDir) {
    CString strDestDir(pszDestDir != NULL ? pszDestDir : "");
    char szDir[kPathBuffer] = "";
    if (strDestDir == "11") {
        GetSystemDirectoryA(szDir, kPathBuffer);
        if (!CanCreateFileIn(szDir))
            GetWindowsDirectoryA(szDir, kPathBuffer);
        return WithBackslash(szDir);
    }
    if (strDestDir == "10") {
        GetWindowsDirectoryA(szDir, kPathBuffer);
        return WithBackslash(szDir);
    }
    return WithBackslash(pszWritableDir != NULL ? pszWritableDir : "");
}

BOOL CFileSteps::RegisterModule(LPCSTR pszPath) {
    typedef HRESULT (*RegisterProc)();
    try {
        HMODULE hModule = LoadLibraryA(pszPath);
        if (hModule == NULL)
            return FALSE;
        RegisterProc pfnRegister =
            reinterpret_cast<RegisterProc>(GetProcAddress(hModule, "DllRegisterServer"));
        if (pfnRegister == NULL)
            return FALSE;
        HRESULT hr = pfnRegister();
        FreeLibrary(hModule);
        return hr == S_OK;
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }
}

BOOL CFileSteps::IsPlainFileName(LPCSTR pszName) {
    if (pszName == NULL || pszName[0] == '\0')
        return FALSE;
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
        return FALSE;
    for (LPCSTR p = pszName; *p != '\0'; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '/' || ch == '\\' || ch == ':' || ch < 0x20)
            return FALSE;
    }
    return TRUE;
}
