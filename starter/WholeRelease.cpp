#include "WholeRelease.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <vector>

namespace {

const char kRecordName[] = ":VTRELEASE";
const char kPreviousPrefix[] = ":VTOLD:";
const char kRecordHeader[] = "VTRELEASE 1";
const char* const kStateNames[] = {"NONE", "COMMIT", "DONE", "ROLLBACK", "BACK"};
// A record is a few lines a file; anything larger is no record of ours.
const DWORD kMaxRecordBytes = 16u << 20;

CString DirectoryOf(const CString& strPath) {
    int nSlash = strPath.ReverseFind('\\');
    return nSlash >= 0 ? strPath.Left(nSlash + 1) : CString();
}

CString WithBackslash(LPCSTR pszDir) {
    CString strDir(pszDir != NULL ? pszDir : "");
    if (!strDir.IsEmpty() && strDir[strDir.GetLength() - 1] != '\\')
        strDir += '\\';
    return strDir;
}

BOOL Exists(LPCSTR pszPath) {
    return GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES;
}

// A pause between the renames of a commit, for tests that stop a process
// in the middle of one: VT_TEST_COMMIT_STEP_MS milliseconds, 0 unless set.
void TestPause() {
    static int nPauseMs = -1;
    if (nPauseMs < 0) {
        const char* pszValue = getenv("VT_TEST_COMMIT_STEP_MS");
        nPauseMs = pszValue != NULL ? atoi(pszValue) : 0;
        if (nPauseMs < 0 || nPauseMs > 10000)
            nPauseMs = 0;
    }
    if (nPauseMs > 0)
        Sleep(static_cast<DWORD>(nPauseMs));
}

CString SystemText(DWORD dwError) {
    char szText[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0, szText,
                   sizeof szText, NULL);
    CString strText(szText);
    strText.TrimRight();
    if (strText.IsEmpty())
        strText.Format("error %lu", static_cast<unsigned long>(dwError));
    return strText;
}

CString NameOf(const CString& strPath) {
    return strPath.Mid(strPath.ReverseFind('\\') + 1);
}

BOOL FlushFolders(const CPtrList& files, CString& rstrError) {
    CMapStringToPtr folders;
    for (POSITION pos = files.GetHeadPosition(); pos != NULL;)
        folders.SetAt(
            DirectoryOf(static_cast<const CWholeRelease::CRecordFile*>(files.GetNext(pos))->strPath), NULL);
    BOOL bOk = TRUE;
    for (POSITION pos = folders.GetStartPosition(); pos != NULL;) {
        CString strFolder;
        void* pValue = NULL;
        folders.GetNextAssoc(pos, strFolder, pValue);
        CString strError;
        if (!CFileSteps::FlushFolderOf(strFolder + "X", strError) && bOk) {
            rstrError = strError;
            bOk = FALSE;
        }
    }
    return bOk;
}

// Renames pszFrom over pszTo, the module at pszTo released first.
BOOL RenameOver(LPCSTR pszFrom, LPCSTR pszTo, CString& rstrError) {
    CFileSteps::ReleaseModule(pszTo);
    if (MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING))
        return TRUE;
    rstrError = SystemText(GetLastError());
    return FALSE;
}

}  // namespace

void CWholeRelease::CRecord::Clear() {
    while (!files.IsEmpty())
        delete static_cast<CRecordFile*>(files.RemoveHead());
    nState = kNone;
    strSerial.Empty();
    strPrevious.Empty();
}

void CWholeRelease::CRecord::Add(LPCSTR pszPath, BOOL bExisted, BOOL bRegistered) {
    CRecordFile* pFile = new CRecordFile;
    pFile->strPath = pszPath;
    pFile->bExisted = bExisted;
    pFile->bRegistered = bRegistered;
    files.AddTail(pFile);
}

CString CWholeRelease::RecordPath(LPCSTR pszDir) {
    return WithBackslash(pszDir) + kRecordName;
}

CString CWholeRelease::PreviousPathFor(LPCSTR pszPath) {
    CString strPath(pszPath);
    CString strDir = DirectoryOf(strPath);
    return strDir + kPreviousPrefix + strPath.Mid(strDir.GetLength());
}

CString CWholeRelease::DescribeRelease(LPCSTR pszSerial) {
    if (pszSerial == NULL || pszSerial[0] == '\0')
        return "an unnumbered release";
    return CString("release ") + pszSerial;
}

BOOL CWholeRelease::ReadRecord(LPCSTR pszDir, CRecord& rRecord, CString& rstrError) {
    rRecord.Clear();
    CString strPath = RecordPath(pszDir);
    HANDLE hFile = CreateFileA(strPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND)
            return TRUE;
        rstrError = "release record: " + SystemText(dwError);
        return FALSE;
    }
    DWORD dwSize = GetFileSize(hFile, NULL);
    BOOL bRead = dwSize != INVALID_FILE_SIZE && dwSize <= kMaxRecordBytes;
    CByteArray bytes;
    if (bRead) {
        bytes.SetSize(dwSize);
        DWORD dwGot = 0;
        bRead = dwSize == 0 || (ReadFile(hFile, bytes.GetData(), dwSize, &dwGot, NULL) && dwGot == dwSize);
    }
    CloseHandle(hFile);
    CString strText(reinterpret_cast<LPCSTR>(bytes.GetData()), static_cast<int>(bytes.GetSize()));
    // Header, state, release, previous release, then the files.
    int nLine = 0;
    BOOL bState = FALSE;
    for (int nAt = 0; bRead && nAt < strText.GetLength(); ++nLine) {
        int nEnd = strText.Find('\n', nAt);
        if (nEnd < 0) {
            // A record ends with a line end: one without was cut short.
            bRead = FALSE;
            break;
        }
        CString strLine = strText.Mid(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (nLine == 0) {
            bRead = strLine == kRecordHeader;
        } else if (strLine.Left(6) == "STATE ") {
            CString strState = strLine.Mid(6);
            bRead = FALSE;
            for (int i = 0; i < static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]); ++i) {
                if (strState == kStateNames[i]) {
                    rRecord.nState = i;
                    bRead = bState = TRUE;
                }
            }
        } else if (strLine.Left(7) == "SERIAL ") {
            rRecord.strSerial = strLine.Mid(7);
        } else if (strLine.Left(9) == "PREVIOUS ") {
            rRecord.strPrevious = strLine.Mid(9);
        } else if (strLine.Left(5) == "FILE " && strLine.GetLength() > 9 && strLine[6] == ' ' &&
                   strLine[8] == ' ') {
            rRecord.Add(strLine.Mid(9), strLine[5] == '1', strLine[7] == '1');
        } else {
            bRead = FALSE;
        }
    }
    if (!bRead || !bState) {
        rRecord.Clear();
        rstrError = "release record " + strPath + " cannot be read";
        return FALSE;
    }
    return TRUE;
}

BOOL CWholeRelease::WriteRecord(LPCSTR pszDir, const CRecord& record, CString& rstrError) {
    CString strText = CString(kRecordHeader) + "\n";
    strText += CString("STATE ") + kStateNames[record.nState] + "\n";
    strText += "SERIAL " + record.strSerial + "\n";
    strText += "PREVIOUS " + record.strPrevious + "\n";
    for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;) {
        const CRecordFile* pFile = static_cast<const CRecordFile*>(record.files.GetNext(pos));
        strText += pFile->bExisted ? "FILE 1 " : "FILE 0 ";
        strText += pFile->bRegistered ? "1 " : "0 ";
        strText += pFile->strPath + "\n";
    }
    CByteArray bytes;
    bytes.SetSize(strText.GetLength());
    memcpy(bytes.GetData(), static_cast<LPCSTR>(strText), static_cast<size_t>(strText.GetLength()));
    CString strPath = RecordPath(pszDir);
    CString strError;
    // Durable before its rename, the rename durable too, the folder flushed.
    if (!CFileSteps::StoreFile(strPath, bytes, strError) || !CFileSteps::FlushFolderOf(strPath, strError)) {
        rstrError = "release record: " + strError;
        return FALSE;
    }
    return TRUE;
}

BOOL CWholeRelease::PutBack(LPCSTR pszDir, const CRecord& record, CMapStringToString& rRegister,
                            CString& rstrError) {
    BOOL bOk = TRUE;
    for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;) {
        const CRecordFile* pFile = static_cast<const CRecordFile*>(record.files.GetNext(pos));
        CString strPrevious = PreviousPathFor(pFile->strPath);
        CString strError;
        if (pFile->bExisted) {
            // No previous copy: the commit never reached this file, so the
            // final name still holds its old file.
            if (Exists(strPrevious) && !RenameOver(strPrevious, pFile->strPath, strError) && bOk) {
                rstrError = pFile->strPath + ": " + strError;
                bOk = FALSE;
            }
        } else if (!CFileSteps::ReleaseAndDelete(pFile->strPath) && bOk) {
            rstrError = pFile->strPath + ": cannot be removed";
            bOk = FALSE;
        }
    }
    CString strError;
    if (bOk && !FlushFolders(record.files, strError)) {
        rstrError = strError;
        bOk = FALSE;
    }
    if (!bOk)
        return FALSE;
    for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;) {
        const CRecordFile* pFile = static_cast<const CRecordFile*>(record.files.GetNext(pos));
        if (pFile->bExisted && pFile->bRegistered)
            rRegister.SetAt(pFile->strPath, NameOf(pFile->strPath));
    }
    CRecord back;
    back.nState = kBack;
    back.strSerial = record.strPrevious;
    return WriteRecord(pszDir, back, rstrError);
}

BOOL CWholeRelease::Recover(LPCSTR pszDir, CMapStringToString& rRegister, CString& rstrError) {
    CRecord record;
    if (!ReadRecord(pszDir, record, rstrError))
        return FALSE;
    if (record.nState != kCommit && record.nState != kRollback)
        return TRUE;
    return PutBack(pszDir, record, rRegister, rstrError);
}

BOOL CWholeRelease::Commit(LPCSTR pszDir, LPCSTR pszSerial, CPtrList& files, CMapStringToString& rRegister,
                           CString& rstrEntry, CString& rstrError) {
    CRecord old;
    if (!ReadRecord(pszDir, old, rstrError)) {
        Abandon(files);
        return FALSE;
    }
    CString strFirst = files.IsEmpty() ? CString() : static_cast<CFile*>(files.GetHead())->strEntry;
    // The staged files durable first, all together: a failure here changes
    // no final name.
    std::vector<CFileSteps::CStoreInProgress*> stores;
    std::vector<const CString*> entries;
    for (POSITION pos = files.GetHeadPosition(); pos != NULL;) {
        CFile* pFile = static_cast<CFile*>(files.GetNext(pos));
        stores.push_back(&pFile->store);
        entries.push_back(&pFile->strEntry);
    }
    INT_PTR nFailed = -1;
    if (!CFileSteps::FlushStores(stores.data(), static_cast<INT_PTR>(stores.size()), nFailed, rstrError)) {
        rstrEntry = *entries[static_cast<size_t>(nFailed)];
        Abandon(files);
        return FALSE;
    }
    // A folder at a final name cannot be replaced by a file (as in a plain
    // run); moving it aside would hide what it holds.
    for (POSITION pos = files.GetHeadPosition(); pos != NULL;) {
        CFile* pFile = static_cast<CFile*>(files.GetNext(pos));
        DWORD dwAttributes = GetFileAttributesA(pFile->strPath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            rstrEntry = pFile->strEntry;
            rstrError = SystemText(ERROR_ACCESS_DENIED) + " (a folder has the name)";
            Abandon(files);
            return FALSE;
        }
    }
    // At most one previous release is kept: the record stops naming the
    // older one before its copies go.
    CRecord commit;
    commit.nState = kCommit;
    commit.strSerial = pszSerial;
    if (old.nState == kDone || old.nState == kBack)
        commit.strPrevious = old.strSerial;
    if (!old.files.IsEmpty()) {
        CRecord none;
        none.nState = kNone;
        none.strSerial = commit.strPrevious;
        if (!WriteRecord(pszDir, none, rstrError)) {
            rstrEntry = strFirst;
            Abandon(files);
            return FALSE;
        }
    }
    for (POSITION pos = old.files.GetHeadPosition(); pos != NULL;)
        DeleteFileA(PreviousPathFor(static_cast<CRecordFile*>(old.files.GetNext(pos))->strPath));
    for (POSITION pos = files.GetHeadPosition(); pos != NULL;) {
        CFile* pFile = static_cast<CFile*>(files.GetNext(pos));
        DeleteFileA(PreviousPathFor(pFile->strPath));
        commit.Add(pFile->strPath, Exists(pFile->strPath), pFile->bRegister);
    }
    if (!WriteRecord(pszDir, commit, rstrError)) {
        rstrEntry = strFirst;
        Abandon(files);
        return FALSE;
    }
    BOOL bOk = TRUE;
    POSITION posRecord = commit.files.GetHeadPosition();
    for (POSITION pos = files.GetHeadPosition(); pos != NULL && bOk;) {
        CFile* pFile = static_cast<CFile*>(files.GetNext(pos));
        const CRecordFile* pRecorded = static_cast<const CRecordFile*>(commit.files.GetNext(posRecord));
        CString strError;
        if (pRecorded->bExisted) {
            TestPause();
            bOk = RenameOver(pFile->strPath, PreviousPathFor(pFile->strPath), strError);
        }
        TestPause();
        if (bOk)
            bOk = RenameOver(pFile->store.strTemp, pFile->strPath, strError);
        if (bOk) {
            pFile->store = CFileSteps::CStoreInProgress();
        } else {
            rstrEntry = pFile->strEntry;
            rstrError = strError;
        }
    }
    CString strError;
    if (bOk && !FlushFolders(commit.files, strError)) {
        rstrEntry = strFirst;
        rstrError = strError;
        bOk = FALSE;
    }
    if (bOk) {
        commit.nState = kDone;
        bOk = WriteRecord(pszDir, commit, rstrError);
        if (!bOk)
            rstrEntry = strFirst;
    }
    Abandon(files);
    if (bOk)
        return TRUE;
    CString strBack;
    if (!PutBack(pszDir, commit, rRegister, strBack))
        rstrError += "; the previous release could not be put back: " + strBack;
    return FALSE;
}

CWholeRelease::RollbackResult CWholeRelease::Rollback(LPCSTR pszDir, CMapStringToString& rRegister,
                                                      CString& rstrText, BOOL bUndo) {
    CRecord record;
    if (!ReadRecord(pszDir, record, rstrText))
        return kRollbackFailed;
    if (record.nState == kNone || record.nState == kBack) {
        rstrText = "no release before " + DescribeRelease(record.strSerial) + " is kept";
        if (record.nState == kNone && record.strSerial.IsEmpty())
            rstrText = "no whole release was installed here";
        return kRollbackNone;
    }
    if (record.nState == kDone) {
        // A release installed into a directory that held none of its files
        // has nothing before it: going back would only remove it.
        BOOL bAnyExisted = FALSE;
        for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;)
            bAnyExisted |= static_cast<const CRecordFile*>(record.files.GetNext(pos))->bExisted;
        if (!bAnyExisted && !bUndo) {
            rstrText = "no release before " + DescribeRelease(record.strSerial) + " is kept";
            return kRollbackNone;
        }
        // Every previous copy must be there, or the way back would leave
        // files of two releases.
        for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;) {
            const CRecordFile* pFile = static_cast<const CRecordFile*>(record.files.GetNext(pos));
            if (pFile->bExisted && !Exists(PreviousPathFor(pFile->strPath))) {
                rstrText = "the previous copy of " + pFile->strPath + " is missing";
                return kRollbackFailed;
            }
        }
        record.nState = kRollback;
        if (!WriteRecord(pszDir, record, rstrText))
            return kRollbackFailed;
    }
    if (!PutBack(pszDir, record, rRegister, rstrText))
        return kRollbackFailed;
    rstrText = DescribeRelease(record.strPrevious);
    return kRollbackDone;
}

BOOL CWholeRelease::HoldsBytes(LPCSTR pszPath, const CByteArray& data) {
    // Opening refuses a link and any file that is not regular, without
    // waiting on a FIFO.
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD dwHigh = 0;
    DWORD dwLength = GetFileSize(hFile, &dwHigh);
    BOOL bSame = dwHigh == 0 && dwLength == static_cast<DWORD>(data.GetSize());
    BYTE buffer[65536];
    for (DWORD dwAt = 0; bSame && dwAt < dwLength;) {
        DWORD dwWant = dwLength - dwAt < sizeof buffer ? dwLength - dwAt : static_cast<DWORD>(sizeof buffer);
        DWORD dwGot = 0;
        bSame = ReadFile(hFile, buffer, dwWant, &dwGot, NULL) && dwGot == dwWant &&
                memcmp(buffer, data.GetData() + dwAt, dwWant) == 0;
        dwAt += dwWant;
    }
    CloseHandle(hFile);
    return bSame;
}

void CWholeRelease::Abandon(CPtrList& files) {
    while (!files.IsEmpty()) {
        CFile* pFile = static_cast<CFile*>(files.RemoveHead());
        CFileSteps::AbandonStore(pFile->store);
        delete pFile;
    }
}
