/*
 * Builds and throws file exceptions. ThrowOsError takes a Windows error number, OsErrorToException
 * looks its cause up in kCauses, and AfxThrowFileException allocates the object, adds the name and
 * throws the pointer; a caller that already knows the cause can enter at that last step.
 */
#include "afx/FileException.h"

#include <new>

#include "afx/MemoryException.h"
#include "base/WinError.h"

IMPLEMENT_DYNAMIC(CFileException, CException)

namespace {

struct CauseOfError {
    LONG osError;
    int cause;
};

// Windows error numbers and the file-exception cause each one stands for.
constexpr CauseOfError kCauses[] = {
    {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
    {ERROR_PATH_NOT_FOUND, CFileException::badPath},
    {ERROR_INVALID_DRIVE, CFileException::badPath},
    {ERROR_INVALID_NAME, CFileException::badPath},
    {ERROR_BAD_PATHNAME, CFileException::badPath},
    {ERROR_FILENAME_EXCED_RANGE, CFileException::badPath},
    {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
    {ERROR_ACCESS_DENIED, CFileException::accessDenied},
    {ERROR_FILE_EXISTS, CFileException::accessDenied},
    {ERROR_ALREADY_EXISTS, CFileException::accessDenied},
    {ERROR_CANNOT_MAKE, CFileException::directoryFull},
    {ERROR_INVALID_HANDLE, CFileException::invalidFile},
    {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
    {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
    {ERROR_HANDLE_EOF, CFileException::endOfFile},
    {ERROR_DISK_FULL, CFileException::diskFull},
    {ERROR_WRITE_FAULT, CFileException::hardIO},
    {ERROR_READ_FAULT, CFileException::hardIO},
    {ERROR_GEN_FAILURE, CFileException::hardIO},
    {ERROR_DIR_NOT_EMPTY, CFileException::removeCurrentDir},
};

}  // namespace

// Stores both values as given and does not derive one from the other, so the caller keeps them in
// agreement.
CFileException::CFileException(int cause, LONG lOsError) : m_cause(cause), m_lOsError(lOsError) {}

CFileException::~CFileException() = default;

int PASCAL CFileException::OsErrorToException(LONG lOsError) {
    if (lOsError == 0) {
        return none;
    }
    for (const CauseOfError& entry : kCauses) {
        if (entry.osError == lOsError) {
            return entry.cause;
        }
    }
    // ERROR_INVALID_PARAMETER, for example, is not in the table and gives generic; ThrowOsError
    // still passes the exact number on.
    return generic;
}

void PASCAL CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
    // Zero means no error, so the call then returns to its caller.
    if (lOsError != 0) {
        AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
    }
}

void AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
    // nothrow gives null when memory runs out, so the failure leaves as the class library's memory
    // exception and not as std::bad_alloc.
    CFileException* exception = new (std::nothrow) CFileException(cause, lOsError);
    if (exception == nullptr) {
        AfxThrowMemoryException();
    }
    exception->m_strFileName = lpszFileName;
    throw exception;
}
