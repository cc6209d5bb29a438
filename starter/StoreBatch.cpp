#include "StoreBatch.h"

#include <windows.h>

#include <vector>

CStoreBatch::~CStoreBatch() {
    Abandon();
}

BOOL CStoreBatch::Add(LPCSTR pszPath, LPCSTR pszEntry, const CByteArray& data, CString& rstrError) {
    CEntry* pEntry = new CEntry;
    if (!CFileSteps::BeginStore(pszPath, data, pEntry->store, rstrError)) {
        delete pEntry;
        return FALSE;
    }
    pEntry->strEntry = pszEntry;
    if (m_stores.IsEmpty())
        m_dwFirstAdded = GetTickCount();
    m_stores.AddTail(pEntry);
    return TRUE;
}

BOOL CStoreBatch::IsFull() const {
    if (m_stores.IsEmpty())
        return FALSE;
    return m_stores.GetCount() >= kMaxFiles || GetTickCount() - m_dwFirstAdded >= kMaxWaitMs;
}

BOOL CStoreBatch::Finish(CString& rstrEntry, CString& rstrError, CMapStringToString* pPlaced) {
    // Every file is made durable before any is renamed: a rename changes
    // what the next file's flush would then have to write again. They are
    // flushed together.
    std::vector<CFileSteps::CStoreInProgress*> stores;
    std::vector<const CString*> entries;
    for (POSITION pos = m_stores.GetHeadPosition(); pos != NULL;) {
        CEntry* pEntry = static_cast<CEntry*>(m_stores.GetNext(pos));
        stores.push_back(&pEntry->store);
        entries.push_back(&pEntry->strEntry);
    }
    INT_PTR nGood = static_cast<INT_PTR>(stores.size());  // the files before the first failure
    INT_PTR nFailed = -1;
    BOOL bOk = CFileSteps::FlushStores(stores.data(), nGood, nFailed, rstrError);
    if (!bOk) {
        nGood = nFailed;
        rstrEntry = *entries[static_cast<size_t>(nFailed)];
    }
    // A path stored into each folder that got a file, to flush each folder
    // once at the end.
    CMapStringToString placed;
    for (INT_PTR i = 0; !m_stores.IsEmpty(); ++i) {
        CEntry* pEntry = static_cast<CEntry*>(m_stores.RemoveHead());
        if (i < nGood) {
            CString strPath = pEntry->store.strPath;
            CString strError;
            if (CFileSteps::PlaceStore(pEntry->store, FALSE, strError)) {
                int nSlash = strPath.ReverseFind('\\');
                placed.SetAt(nSlash >= 0 ? strPath.Left(nSlash + 1) : CString(), pEntry->strEntry);
                if (pPlaced != NULL)
                    pPlaced->SetAt(strPath, pEntry->strEntry);
            } else {
                // This file and the ones after it are not stored.
                rstrEntry = pEntry->strEntry;
                rstrError = strError;
                bOk = FALSE;
                nGood = i;
            }
        }
        // Nothing for a file in place; the temporary file of any other.
        CFileSteps::AbandonStore(pEntry->store);
        delete pEntry;
    }
    // The renames are durable once their folder is flushed; a folder that
    // cannot be flushed fails the batch like a store (its files are in
    // place, but might not survive a crash).
    for (POSITION pos = placed.GetStartPosition(); pos != NULL;) {
        CString strFolder;
        CString strEntry;
        placed.GetNextAssoc(pos, strFolder, strEntry);
        CString strError;
        if (!CFileSteps::FlushFolderOf(strFolder + strEntry, strError) && bOk) {
            rstrEntry = strEntry;
            rstrError = strError;
            bOk = FALSE;
        }
    }
    return bOk;
}

void CStoreBatch::Abandon() {
    while (!m_stores.IsEmpty()) {
        CEntry* pEntry = static_cast<CEntry*>(m_stores.RemoveHead());
        CFileSteps::AbandonStore(pEntry->store);
        delete pEntry;
    }
}

BOOL CStoreBatch::Holds(LPCSTR pszPath) const {
    for (POSITION pos = m_stores.GetHeadPosition(); pos != NULL;) {
        const CEntry* pEntry = static_cast<const CEntry*>(m_stores.GetNext(pos));
        if (pEntry->store.strPath.CompareNoCase(pszPath) == 0)
            return TRUE;
    }
    return FALSE;
}
