/*
 * Lets archive-style code read and write a connected CSocket through the CFile interface. Read
 * makes a single Receive call, while Write loops over Send until the whole count is consumed. Both
 * depend on the borrowed socket pointer, which Close and Abort clear; a Read or Write after that
 * throws with WSAENOTSOCK.
 */
#include "sock/CSocketFile.h"

#include "sock/WinSockApi.h"

IMPLEMENT_DYNAMIC(CSocketFile, CFile)

namespace {

[[noreturn]] void ThrowSocketError() {
    AfxThrowFileException(CFileException::generic, static_cast<LONG>(WSAGetLastError()));
}

}  // namespace

CSocketFile::CSocketFile(CSocket* pSocket, BOOL bArchiveCompatible)
    : m_pSocket(pSocket), m_bArchiveCompatible(bArchiveCompatible) {}

CSocketFile::~CSocketFile() = default;

UINT CSocketFile::Read(void* lpBuf, UINT nCount) {
    if (!m_pSocket)
        AfxThrowFileException(CFileException::generic, WSAENOTSOCK);
    if (nCount == 0)
        return 0;
    // Receive takes an int, so a larger UINT count is capped: 0x80000000 becomes 0x7fffffff
    // instead of turning negative. A short read is normal here.
    const int want = nCount > 0x7fffffffu ? 0x7fffffff : static_cast<int>(nCount);
    const int n = m_pSocket->Receive(lpBuf, want);
    if (n == SOCKET_ERROR)
        ThrowSocketError();
    return static_cast<UINT>(n);
}

void CSocketFile::Write(const void* lpBuf, UINT nCount) {
    if (!m_pSocket)
        AfxThrowFileException(CFileException::generic, WSAENOTSOCK);
    const auto* bytes = static_cast<const BYTE*>(lpBuf);
    while (nCount > 0) {
        const int chunk = nCount > 0x7fffffffu ? 0x7fffffff : static_cast<int>(nCount);
        // The count Send returns is not used. Advancing by the full chunk relies on Send either
        // taking every byte or returning SOCKET_ERROR.
        if (m_pSocket->Send(bytes, chunk) == SOCKET_ERROR)
            ThrowSocketError();
        bytes += chunk;
        nCount -= static_cast<UINT>(chunk);
    }
}

// CSocket::Send returns once the system has every byte: nothing is held here.
void CSocketFile::Flush() {}

void CSocketFile::Close() {
    m_pSocket = nullptr;
}

void CSocketFile::Abort() {
    m_pSocket = nullptr;
}

LONG CSocketFile::Seek(LONG, UINT) {
    AfxThrowNotSupportedException();
}

DWORD CSocketFile::GetPosition() const {
    AfxThrowNotSupportedException();
}

DWORD CSocketFile::GetLength() const {
    AfxThrowNotSupportedException();
}
