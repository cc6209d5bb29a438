// CStoreBatch: downloads of one update run stored together, so the disk
// writes them while the run fetches the next ones. Add writes a file's
// bytes to its temporary file and starts the write-out; Finish waits for
// them, renames each over its final name in the order they were added, and
// then flushes each folder once. Until Finish a file is not in place and the
// old file, if any, is untouched; after a crash at any moment every final
// name holds its old file or the whole new one (a rename happens only after
// its file is durable), and the temporary files left behind are removed by
// a later run (CFileSteps::RemoveStaleTemporaries).
//
// Threads: one thread at a time.
#pragma once

#include <afx.h>

#include "FileSteps.h"

class CStoreBatch {
public:
    // At most this many files wait for Finish, none of them much longer
    // than kMaxWaitMs: the caller finishes the batch when IsFull answers
    // TRUE.
    static const int kMaxFiles = 64;
    static const DWORD kMaxWaitMs = 2000;

    CStoreBatch() = default;
    CStoreBatch(const CStoreBatch&) = delete;
    CStoreBatch& operator=(const CStoreBatch&) = delete;
    // Abandons what was not finished: the final names keep their old files.
    ~CStoreBatch();

    // Begins storing the bytes at pszPath under the entry name pszEntry.
    // FALSE with the system's text in rstrError when the temporary file
    // cannot be written (nothing of it is left).
    BOOL Add(LPCSTR pszPath, LPCSTR pszEntry, const CByteArray& data, CString& rstrError);
    // Puts every added file in place, first added first. On the first
    // failure the files after it are abandoned and FALSE comes back with the
    // failed entry's name and the system's text; the files before it stay
    // stored. The batch is empty afterwards either way. pPlaced, when
    // given, gets the path of each file put in place, mapped to its entry.
    BOOL Finish(CString& rstrEntry, CString& rstrError, CMapStringToString* pPlaced = NULL);
    // Removes the temporary files of every added file.
    void Abandon();

    BOOL IsEmpty() const { return m_stores.IsEmpty(); }
    // TRUE when kMaxFiles wait, or the first of them was added kMaxWaitMs
    // ago or longer.
    BOOL IsFull() const;
    // TRUE when a file waiting in the batch is to be stored at pszPath.
    BOOL Holds(LPCSTR pszPath) const;

private:
    struct CEntry {
        CString strEntry;
        CFileSteps::CStoreInProgress store;
    };
    CPtrList m_stores;
    // GetTickCount at the first Add since the batch was last empty.
    DWORD m_dwFirstAdded = 0;
};
