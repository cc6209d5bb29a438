// The exception of file operations. m_cause is the portable reason, m_lOsError
// the Windows error number (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...)
// that the failing call produced, or -1 when there is none.
#pragma once

#include "afx/Exception.h"
#include "afx/String.h"

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    enum {
        none = 0,
        generic = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14
    };

    explicit CFileException(int cause = CFileException::none, LONG lOsError = -1);
    ~CFileException() override;

    // The cause that goes with a Windows error number (generic for numbers
    // without a closer one).
    static int PASCAL OsErrorToException(LONG lOsError);
    // Throws a new CFileException for a Windows error number (nothing when it
    // is 0).
    static void PASCAL ThrowOsError(LONG lOsError, LPCSTR lpszFileName = nullptr);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCSTR lpszFileName = nullptr);
