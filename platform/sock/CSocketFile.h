// CSocketFile: a CFile face over a connected CSocket, so that a CArchive can
// read from and write to the connection. Read returns what one blocking
// Receive brings (0 once the peer has closed); Write sends every byte.
// Socket errors are thrown as CFileException* with the Windows Sockets
// number in m_lOsError (for example WSAECONNRESET). Seeking and lengths do
// not exist on a connection and throw CNotSupportedException*.
//
// The socket is not owned: Close detaches it and leaves it open.
// Threads: the socket's thread.
#pragma once

#include "afx/File.h"
#include "afx/NotSupportedException.h"
#include "sock/CSocket.h"

class CSocketFile : public CFile {
    DECLARE_DYNAMIC(CSocketFile)
public:
    // bArchiveCompatible is accepted for the documented signature; both
    // kinds behave the same here.
    explicit CSocketFile(CSocket* pSocket, BOOL bArchiveCompatible = TRUE);
    ~CSocketFile() override;

    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    void Flush() override;
    void Close() override;
    void Abort() override;

    LONG Seek(LONG lOff, UINT nFrom) override;
    DWORD GetPosition() const override;
    DWORD GetLength() const override;

    CSocket* m_pSocket;
    BOOL m_bArchiveCompatible;
};
