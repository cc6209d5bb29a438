// CArchive: a buffered reader or writer over a CFile (a CSocketFile above
// all). A storing archive collects writes in its buffer and hands them to the
// file when the buffer is full, on Flush and on Close; a loading archive
// fills its buffer with what one file Read brings, so over a connection it
// never waits for more than the caller asked for.
//
// Read returns once nMax bytes came or the file reported its end (Read
// returned 0), so a short count means the end. File errors pass through as
// the file's exceptions. The destructor closes an archive still open
// (flushing a storing one) unless bNoFlushOnDelete was given, and swallows
// any exception of that close.
//
// Threads: the file's thread.
#pragma once

#include <vector>

#include "afx/File.h"
#include "afx/String.h"
#include "base/WinTypes.h"

class CArchive {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2 };

    // nBufSize below 128 is raised to 128. lpBuf, when given, must hold
    // nBufSize bytes and outlive the archive; otherwise the archive owns its
    // buffer.
    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = NULL);
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }

    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    // Storing: hands the buffered bytes to the file and flushes it. Loading:
    // nothing.
    void Flush();
    // Flushes a storing archive, then detaches from the file (which stays
    // open). Safe to call twice.
    void Close();
    // Detaches without flushing or throwing.
    void Abort();

    // Writes the text without its terminating NUL.
    void WriteString(LPCTSTR lpsz);
    // Reads one line; the line end (LF or CR LF) is not kept. FALSE at the
    // end when nothing was read.
    BOOL ReadString(CString& rString);

private:
    void FillBuffer();
    void FlushBuffer();

    CFile* m_pFile;
    UINT m_nMode;
    std::vector<BYTE> m_ownBuffer;
    BYTE* m_buffer;
    UINT m_bufferSize;
    // Loading: bytes m_begin..m_end of the buffer are unread. Storing:
    // m_end bytes wait to be written.
    UINT m_begin = 0;
    UINT m_end = 0;
};
