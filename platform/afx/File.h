// CFile: a binary file on the platform's file system. Names are Windows paths
// (either slash, optional drive letter) translated to host paths by the
// platform; files created with an executable extension (.EXE, .COM, .BAT,
// .CMD) get execute permission.
//
// Failures throw CFileException* with the Windows error number in m_lOsError,
// except Open, which reports through its optional CFileException instead. The
// share flags are accepted and not enforced. The handle is closed on every
// path: the destructor closes a file still open and ignores errors.
//
// One CFile belongs to one thread at a time.
#pragma once

#include "afx/FileException.h"
#include "afx/Object.h"
#include "afx/String.h"

class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = static_cast<int>(0x8000)
    };
    enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };

    static constexpr UINT hFileNull = 0xFFFFFFFFu;

    CFile();
    // Opens or throws CFileException*.
    CFile(LPCSTR lpszFileName, UINT nOpenFlags);
    ~CFile() override;

    // modeCreate creates the file or truncates it (kept as it is with
    // modeNoTruncate). Returns FALSE on failure, filling *pError when given;
    // never throws for an open failure. A directory cannot be opened.
    virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);

    // Reads up to nCount bytes; returns how many were read (0 at the end).
    virtual UINT Read(void* lpBuf, UINT nCount);
    // Writes all nCount bytes or throws.
    virtual void Write(const void* lpBuf, UINT nCount);
    virtual LONG Seek(LONG lOff, UINT nFrom);
    void SeekToBegin();
    DWORD SeekToEnd();
    virtual DWORD GetPosition() const;
    // Throws when the length does not fit in 32 bits.
    virtual DWORD GetLength() const;
    // Truncates or extends (with zeros) the file.
    virtual void SetLength(DWORD dwNewLen);
    virtual void Flush();
    // Closes the file; throws if the system reports an error on closing. The
    // handle is released in any case.
    virtual void Close();
    // Closes without throwing.
    virtual void Abort();

    // The name as passed to Open.
    CString GetFilePath() const;
    // The part of the name after the last separator.
    CString GetFileName() const;

    // Deletes a file; throws CFileException* on failure.
    static void PASCAL Remove(LPCSTR lpszFileName);

    // The host descriptor while open, hFileNull otherwise.
    UINT m_hFile;

protected:
    CString m_strFileName;
};
