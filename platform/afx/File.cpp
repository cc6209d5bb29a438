/*
 * Implements binary file access on POSIX descriptors. Open translates the name, opens the
 * descriptor and stores it in m_hFile; the other operations work on that number and take hFileNull
 * to mean closed, on which Read, Write, Seek, GetLength and SetLength throw while Flush, Close and
 * Abort return quietly. Host errors go from errno to a Windows number and from there to
 * CFileException, which also carries the name kept in m_strFileName.
 */
#include "afx/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

namespace {

constexpr LONG kErrorNegativeSeek = 131;
constexpr LONG kErrorArithmeticOverflow = 534;

// The access mode is the low two bits, so 0x1001 (modeCreate with modeWrite) gives O_WRONLY; 3
// names no mode and gives -1.
int AccessFlags(UINT openFlags) {
    switch (openFlags & 3u) {
        case CFile::modeRead:
            return O_RDONLY;
        case CFile::modeWrite:
            return O_WRONLY;
        case CFile::modeReadWrite:
            return O_RDWR;
        default:
            return -1;
    }
}

int SeekOrigin(UINT from) {
    switch (from) {
        case CFile::begin:
            return SEEK_SET;
        case CFile::current:
            return SEEK_CUR;
        case CFile::end:
            return SEEK_END;
        default:
            return -1;
    }
}

// A descriptor opened without the access a read or write needs reports EBADF;
// Windows reports the same case as access denied.
LONG IoError(int err) {
    return err == EBADF ? ERROR_ACCESS_DENIED : static_cast<LONG>(vt::Win32ErrorFromErrno(err));
}

void FillError(CFileException* error, LONG osError, LPCSTR fileName) {
    if (error != nullptr) {
        error->m_cause = CFileException::OsErrorToException(osError);
        error->m_lOsError = osError;
        error->m_strFileName = fileName;
    }
}

}  // namespace

CFile::CFile() : m_hFile(hFileNull) {}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull) {
    CFileException error;
    // Open leaves m_hFile null when it fails, so the throw loses no descriptor even though the
    // destructor does not run for a half-built object.
    if (!Open(lpszFileName, nOpenFlags, &error)) {
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
    }
}

CFile::~CFile() {
    // Abort and not Close, because Close can throw and a throw from a destructor ends the program.
    Abort();
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    Abort();
    m_strFileName = lpszFileName;
    if (lpszFileName == nullptr || *lpszFileName == '\0') {
        FillError(pError, ERROR_PATH_NOT_FOUND, lpszFileName);
        return FALSE;
    }
    const int access = AccessFlags(nOpenFlags);
    if (access < 0) {
        FillError(pError, ERROR_INVALID_PARAMETER, lpszFileName);
        return FALSE;
    }
    int flags = access | O_CLOEXEC;
    if ((nOpenFlags & modeCreate) != 0) {
        flags |= O_CREAT;
        if ((nOpenFlags & modeNoTruncate) == 0) {
            flags |= O_TRUNC;
        }
    }
    const std::string hostPath = vt::path::ToHost(lpszFileName);
    // Opened without waiting, so a FIFO in a file's place cannot block the
    // caller until some writer or reader comes; reads and writes then wait
    // as usual.
    const int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK,
                          static_cast<mode_t>(vt::path::CreationMode(lpszFileName)));
    if (fd < 0) {
        FillError(pError, static_cast<LONG>(vt::Win32ErrorForPath(errno, hostPath)), lpszFileName);
        return FALSE;
    }
    if (const int status = ::fcntl(fd, F_GETFL); status >= 0) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    struct stat info {};
    // The host lets a directory be opened for reading, so it has to be turned away here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        FillError(pError, ERROR_ACCESS_DENIED, lpszFileName);
        return FALSE;
    }
    m_hFile = static_cast<UINT>(fd);
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    auto* out = static_cast<char*>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        // A single read may return less than asked, from a pipe for instance, so the loop goes on
        // until the buffer is full or the end comes. Asked for 100, reads of 60 and then 0 return
        // 60.
        const ssize_t n = ::read(static_cast<int>(m_hFile), out + done, nCount - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CFileException::ThrowOsError(IoError(errno), m_strFileName);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    const auto* in = static_cast<const char*>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        const ssize_t n = ::write(static_cast<int>(m_hFile), in + done, nCount - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing could repeat for ever, so 0 is reported as a full disk. Bytes
        // written before a failure stay in the file.
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            CFileException::ThrowOsError(IoError(err), m_strFileName);
        }
        done += static_cast<UINT>(n);
    }
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    const int origin = SeekOrigin(nFrom);
    if (origin < 0) {
        CFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_strFileName);
    }
    const off_t at = ::lseek(static_cast<int>(m_hFile), lOff, origin);
    // The origin has been checked already, so EINVAL here is taken to mean that the target lies
    // before the start of the file.
    if (at < 0) {
        CFileException::ThrowOsError(
            errno == EINVAL ? kErrorNegativeSeek : static_cast<LONG>(vt::Win32ErrorFromErrno(errno)),
            m_strFileName);
    }
    // The result must fit a LONG. GetPosition and SeekToEnd go through here and share the limit,
    // so for a file of 3 GB GetLength answers while SeekToEnd throws.
    if (at > 0x7FFFFFFF) {
        CFileException::ThrowOsError(kErrorArithmeticOverflow, m_strFileName);
    }
    return static_cast<LONG>(at);
}

void CFile::SeekToBegin() {
    Seek(0, begin);
}

DWORD CFile::SeekToEnd() {
    return static_cast<DWORD>(Seek(0, end));
}

DWORD CFile::GetPosition() const {
    return static_cast<DWORD>(const_cast<CFile*>(this)->Seek(0, current));
}

DWORD CFile::GetLength() const {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    struct stat info {};
    if (::fstat(static_cast<int>(m_hFile), &info) != 0) {
        CFileException::ThrowOsError(static_cast<LONG>(vt::Win32ErrorFromErrno(errno)), m_strFileName);
    }
    if (info.st_size > 0xFFFFFFFFLL) {
        CFileException::ThrowOsError(kErrorArithmeticOverflow, m_strFileName);
    }
    return static_cast<DWORD>(info.st_size);
}

void CFile::SetLength(DWORD dwNewLen) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    if (::ftruncate(static_cast<int>(m_hFile), static_cast<off_t>(dwNewLen)) != 0) {
        // ftruncate may report a descriptor without write access as EINVAL; passing it on as EBADF
        // makes IoError turn it into access denied, as for Write.
        CFileException::ThrowOsError(IoError(errno == EINVAL ? EBADF : errno), m_strFileName);
    }
}

void CFile::Flush() {
    if (m_hFile == hFileNull) {
        return;
    }
    // EINVAL means the descriptor, a pipe for example, cannot be synchronised, and is not treated
    // as a failure.
    if (::fsync(static_cast<int>(m_hFile)) != 0 && errno != EINVAL) {
        CFileException::ThrowOsError(static_cast<LONG>(vt::Win32ErrorFromErrno(errno)), m_strFileName);
    }
}

void CFile::Close() {
    if (m_hFile == hFileNull) {
        return;
    }
    const int fd = static_cast<int>(m_hFile);
    // Cleared before closing, so that after a throw the destructor does not close the same number
    // again, which another open may have been given by then.
    m_hFile = hFileNull;
    // The descriptor is released even when close reports an error.
    if (::close(fd) != 0 && errno != EINTR) {
        CFileException::ThrowOsError(static_cast<LONG>(vt::Win32ErrorFromErrno(errno)), m_strFileName);
    }
}

void CFile::Abort() {
    if (m_hFile != hFileNull) {
        ::close(static_cast<int>(m_hFile));
        m_hFile = hFileNull;
    }
}

CString CFile::GetFilePath() const {
    return m_strFileName;
}

CString CFile::GetFileName() const {
    LPCSTR name = m_strFileName;
    LPCSTR last = name;
    for (LPCSTR p = name; *p != '\0'; ++p) {
        // A colon separates only as the second character: C:a.txt gives a.txt, but ab:c stays
        // whole. A name ending in a slash gives an empty string.
        if (*p == '\\' || *p == '/' || (*p == ':' && p == name + 1)) {
            last = p + 1;
        }
    }
    return CString(last);
}

void PASCAL CFile::Remove(LPCSTR lpszFileName) {
    const std::string hostPath = vt::path::ToHost(lpszFileName != nullptr ? lpszFileName : "");
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory passes this test and unlink
    // removes the link itself.
    if (::lstat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        CFileException::ThrowOsError(ERROR_ACCESS_DENIED, lpszFileName);
    }
    if (::unlink(hostPath.c_str()) != 0) {
        CFileException::ThrowOsError(static_cast<LONG>(vt::Win32ErrorForPath(errno, hostPath)), lpszFileName);
    }
}
