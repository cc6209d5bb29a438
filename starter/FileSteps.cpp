#include "FileSteps.h"

#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "Sha256.h"
#include "vtplatform.h"

namespace {

const UINT kPathBuffer = 260;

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
// probe file there, under a temporary name no listed file can have.
BOOL CanCreateFileIn(LPCSTR pszDir) {
    CString strProbe = CFileSteps::TemporaryPathFor(WithBackslash(pszDir) + "PROBE");
    HANDLE hFile = CreateFileA(strProbe, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(hFile);
    DeleteFileA(strProbe);
    return TRUE;
}

// Temporary names: kTemporaryPrefix, the process id, its start time (so
// that a later process with the same id is told apart), a number unique in
// the process, and the final name's extension.
const char kTemporaryPrefix[] = ":VTNEW:";
const char kTemporaryFormat[] = ":VTNEW:%u:%16[0-9A-F]:%u";

// The start time of a process as 16 hexadecimal digits; "0" when the
// system does not tell it.
CString ProcessStartText(HANDLE hProcess) {
    FILETIME created = {0, 0};
    if (!GetProcessTimes(hProcess, &created, NULL, NULL, NULL))
        return "0";
    CString strText;
    strText.Format("%08X%08X", created.dwHighDateTime, created.dwLowDateTime);
    return strText;
}

// The directory part of pszPath, up to and with its last separator.
CString DirectoryOf(LPCSTR pszPath) {
    CString strPath(pszPath);
    int nSlash = strPath.ReverseFind('\\');
    int nOther = strPath.ReverseFind('/');
    return strPath.Left((nOther > nSlash ? nOther : nSlash) + 1);
}

// Whether the process that made a temporary file name still runs: its id
// names a running process with the start time the name records. When
// either start time is unknown ("0") the owner counts as running.
BOOL IsOwnerRunning(DWORD dwProcessId, LPCSTR pszStart) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == NULL)
        return FALSE;
    CString strStart = ProcessStartText(hProcess);
    CloseHandle(hProcess);
    return strStart == "0" || strcmp(pszStart, "0") == 0 || strStart == pszStart;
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

BOOL CFileSteps::IsFileCurrent(LPCSTR pszPath, int nExpectedSize, LPCSTR pszVersion, LPCSTR pszSha256) {
    if (nExpectedSize == 0)
        return FALSE;
    // Opening refuses a link and any file that is not regular, without
    // waiting on a FIFO: such a name is never current and gets replaced.
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD dwHigh = 0;
    DWORD dwLength = GetFileSize(hFile, &dwHigh);
    CloseHandle(hFile);
    if (dwHigh != 0 || dwLength != static_cast<DWORD>(nExpectedSize))
        return FALSE;
    if (pszVersion == NULL || pszVersion[0] == '\0')
        return FALSE;
    if (!CheckFileVersion(pszPath, pszVersion))
        return FALSE;
    return pszSha256 == NULL || pszSha256[0] == '\0' || FileMatchesSha256(pszPath, pszSha256);
}

BOOL CFileSteps::ReleaseModule(LPCSTR pszPath) {
    typedef HRESULT (*CanUnloadProc)();
    BOOL bReleased = FALSE;
    try {
        // Only a regular file at the name is looked up: a link names another
        // file (which stays as it is), and the lookup would wait on a FIFO.
        DWORD dwAttributes = GetFileAttributesA(pszPath);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES ||
            (dwAttributes &
             (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            return FALSE;
        // Looking the module up never loads it, so a file is never run just
        // to be unloaded.
        HMODULE hModule = GetModuleHandleA(pszPath);
        HMODULE hSelf = NULL;
        GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ReleaseModule), &hSelf);
        if (hModule == NULL || hModule == hSelf)
            return FALSE;
        CanUnloadProc pfnCanUnload =
            reinterpret_cast<CanUnloadProc>(GetProcAddress(hModule, "DllCanUnloadNow"));
        if (pfnCanUnload == NULL || pfnCanUnload() != S_OK)
            return FALSE;
        for (int i = 0; i < 100; ++i) {
            if (!FreeLibrary(hModule))
                break;
            bReleased = TRUE;
        }
    } catch (CException* e) {
        e->Delete();
    }
    return bReleased;
}

BOOL CFileSteps::ReleaseAndDelete(LPCSTR pszPath) {
    ReleaseModule(pszPath);
    try {
        DWORD dwAttributes = GetFileAttributesA(pszPath);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES)
            return TRUE;
        // A link is deleted itself; only a regular file's mode is changed,
        // never that of a link's target.
        if ((dwAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            _chmod(pszPath, _S_IREAD | _S_IWRITE);
        DeleteFileA(pszPath);
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }
    return GetFileAttributesA(pszPath) == INVALID_FILE_ATTRIBUTES;
}

CString CFileSteps::TemporaryPathFor(LPCSTR pszPath) {
    static DWORD dwLastNumber = 0;
    static CString strProcessStart;
    if (strProcessStart.IsEmpty())
        strProcessStart = ProcessStartText(GetCurrentProcess());
    CString strPath(pszPath);
    CString strDir = DirectoryOf(strPath);
    CString strName = strPath.Mid(strDir.GetLength());
    // The extension, when it is a short one.
    int nDot = strName.ReverseFind('.');
    CString strExtension = nDot >= 0 && strName.GetLength() - nDot <= 5 ? strName.Mid(nDot) : CString();
    CString strTemp;
    strTemp.Format("%s%u:%s:%u%s", kTemporaryPrefix, GetCurrentProcessId(),
                   static_cast<LPCSTR>(strProcessStart), ++dwLastNumber, static_cast<LPCSTR>(strExtension));
    return strDir + strTemp;
}

BOOL CFileSteps::IsTemporaryName(LPCSTR pszName) {
    unsigned int nProcess = 0;
    unsigned int nNumber = 0;
    char szStart[17] = "";
    return pszName != NULL && strncmp(pszName, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0 &&
           sscanf(pszName, kTemporaryFormat, &nProcess, szStart, &nNumber) == 3;
}

void CFileSteps::RemoveStaleTemporaries(LPCSTR pszDir) {
    CString strDir = WithBackslash(pszDir != NULL ? pszDir : "");
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(strDir + kTemporaryPrefix + "*", &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        unsigned int nProcess = 0;
        unsigned int nNumber = 0;
        char szStart[17] = "";
        if (sscanf(found.cFileName, kTemporaryFormat, &nProcess, szStart, &nNumber) != 3)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        if (!IsOwnerRunning(nProcess, szStart))
            DeleteFileA(strDir + found.cFileName);
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
}

BOOL CFileSteps::StoreFile(LPCSTR pszPath, const CByteArray& data, CString& rstrError) {
    CStoreInProgress store;
    return BeginStore(pszPath, data, store, rstrError) && FinishStore(store, TRUE, rstrError);
}

BOOL CFileSteps::BeginStore(LPCSTR pszPath, const CByteArray& data, CStoreInProgress& rStore,
                            CString& rstrError) {
    // A name taken already (by anything, a link included) is passed over
    // for the next one.
    CString strTemp;
    HANDLE hFile = INVALID_HANDLE_VALUE;
    for (int nTry = 0; nTry < 16 && hFile == INVALID_HANDLE_VALUE; ++nTry) {
        strTemp = TemporaryPathFor(pszPath);
        hFile = CreateFileA(strTemp, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (hFile == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (hFile == INVALID_HANDLE_VALUE) {
        rstrError = SystemErrorText(GetLastError());
        return FALSE;
    }
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, data.GetData(), static_cast<DWORD>(data.GetSize()), &dwWritten, NULL) ||
        !VtBeginFlush(hFile)) {
        rstrError = SystemErrorText(GetLastError());
        CloseHandle(hFile);
        DeleteFileA(strTemp);
        return FALSE;
    }
    rStore.strPath = pszPath;
    rStore.strTemp = strTemp;
    rStore.hFile = hFile;
    return TRUE;
}

BOOL CFileSteps::FlushStore(CStoreInProgress& rStore, CString& rstrError) {
    HANDLE hFile = rStore.hFile;
    rStore.hFile = INVALID_HANDLE_VALUE;
    BOOL bWritten = FlushFileBuffers(hFile);
    DWORD dwError = bWritten ? 0 : GetLastError();
    if (!CloseHandle(hFile) && bWritten) {
        bWritten = FALSE;
        dwError = GetLastError();
    }
    if (!bWritten) {
        rstrError = SystemErrorText(dwError);
        AbandonStore(rStore);
        return FALSE;
    }
    return TRUE;
}

BOOL CFileSteps::FlushStores(CStoreInProgress* const* ppStores, INT_PTR nStores, INT_PTR& rnFailed,
                             CString& rstrError) {
    std::vector<HANDLE> handles(static_cast<size_t>(nStores));
    std::vector<DWORD> errors(static_cast<size_t>(nStores));
    for (INT_PTR i = 0; i < nStores; ++i) {
        handles[i] = ppStores[i]->hFile;
        ppStores[i]->hFile = INVALID_HANDLE_VALUE;
    }
    VtFlushFiles(handles.data(), static_cast<DWORD>(nStores), errors.data());
    rnFailed = -1;
    for (INT_PTR i = 0; i < nStores; ++i) {
        DWORD dwError = errors[i];
        if (!CloseHandle(handles[i]) && dwError == 0)
            dwError = GetLastError();
        if (dwError != 0 && rnFailed < 0) {
            rnFailed = i;
            rstrError = SystemErrorText(dwError);
            AbandonStore(*ppStores[i]);
        }
    }
    return rnFailed < 0;
}

BOOL CFileSteps::PlaceStore(CStoreInProgress& rStore, BOOL bWriteThrough, CString& rstrError) {
    CStoreInProgress store = rStore;
    rStore = CStoreInProgress();
    ReleaseModule(store.strPath);
    // A read-only old file is replaced like any other; a link at the name
    // is replaced itself, its target's mode stays.
    DWORD dwAttributes = GetFileAttributesA(store.strPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0)
        _chmod(store.strPath, _S_IREAD | _S_IWRITE);
    DWORD dwFlags = MOVEFILE_REPLACE_EXISTING | (bWriteThrough ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExA(store.strTemp, store.strPath, dwFlags)) {
        rstrError = SystemErrorText(GetLastError());
        DeleteFileA(store.strTemp);
        return FALSE;
    }
    return TRUE;
}

BOOL CFileSteps::FinishStore(CStoreInProgress& rStore, BOOL bWriteThrough, CString& rstrError) {
    return FlushStore(rStore, rstrError) && PlaceStore(rStore, bWriteThrough, rstrError);
}

BOOL CFileSteps::FlushFolderOf(LPCSTR pszPath, CString& rstrError) {
    if (VtFlushFolderOf(pszPath))
        return TRUE;
    rstrError = SystemErrorText(GetLastError());
    return FALSE;
}

void CFileSteps::AbandonStore(CStoreInProgress& rStore) {
    if (rStore.hFile != INVALID_HANDLE_VALUE)
        CloseHandle(rStore.hFile);
    if (!rStore.strTemp.IsEmpty())
        DeleteFileA(rStore.strTemp);
    rStore = CStoreInProgress();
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
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0 ||
        strlen(pszName) > static_cast<size_t>(kMaxNameLength))
        return FALSE;
    for (LPCSTR p = pszName; *p != '\0'; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '/' || ch == '\\' || ch == ':' || ch < 0x20)
            return FALSE;
    }
    return TRUE;
}
