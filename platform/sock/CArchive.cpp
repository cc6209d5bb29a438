/*
 * Buffers sequential reads or writes on a CFile, in the one direction chosen at construction. When
 * loading, the bytes from m_begin to m_end are read but not yet delivered; when storing, the bytes
 * below m_end wait to be written. Close and Abort both detach the file by clearing m_pFile, after
 * which reads and writes do nothing.
 */
#include "sock/CArchive.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "afx/Exception.h"

namespace {

constexpr UINT kMinBuffer = 128;

}  // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void* lpBuf) : m_pFile(pFile), m_nMode(nMode) {
    m_bufferSize = std::max<UINT>(nBufSize > 0 ? static_cast<UINT>(nBufSize) : 0, kMinBuffer);
    // The caller's memory is used only if it holds at least kMinBuffer bytes, and must then
    // outlive the archive. A size of 50 gives an own buffer of 128 instead.
    if (lpBuf && nBufSize >= static_cast<int>(kMinBuffer)) {
        m_buffer = static_cast<BYTE*>(lpBuf);
    } else {
        m_ownBuffer.resize(m_bufferSize);
        m_buffer = m_ownBuffer.data();
    }
}

CArchive::~CArchive() {
    if (!m_pFile)
        return;
    if (m_nMode & bNoFlushOnDelete) {
        Abort();
        return;
    }
    try {
        Close();
    } catch (CException* e) {
        // A destructor cannot report; the bytes that did not go out are lost.
        e->Delete();
        Abort();
    }
}

UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (!m_pFile || !IsLoading() || nMax == 0)
        return 0;
    auto* out = static_cast<BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nMax) {
        if (m_begin == m_end) {
            const UINT left = nMax - done;
            // Reached only with an empty buffer, so order is kept. With a 128-byte buffer holding
            // 20 bytes, a read of 300 copies those 20 and requests the other 280 directly.
            if (left >= m_bufferSize) {
                // Large reads go straight to the caller's memory.
                const UINT n = m_pFile->Read(out + done, left);
                if (n == 0)
                    break;
                done += n;
                continue;
            }
            FillBuffer();
            if (m_begin == m_end)
                break;
        }
        const UINT n = std::min(nMax - done, m_end - m_begin);
        std::memcpy(out + done, m_buffer + m_begin, n);
        m_begin += n;
        done += n;
    }
    return done;
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (!m_pFile || IsLoading() || nMax == 0)
        return;
    const auto* in = static_cast<const BYTE*>(lpBuf);
    if (m_end + nMax <= m_bufferSize) {
        std::memcpy(m_buffer + m_end, in, nMax);
        m_end += nMax;
        return;
    }
    // Pending bytes must go out first to keep the order. With 100 of 128 bytes used, writing 50
    // flushes the 100 and buffers the 50.
    FlushBuffer();
    if (nMax >= m_bufferSize) {
        m_pFile->Write(in, nMax);
        return;
    }
    std::memcpy(m_buffer, in, nMax);
    m_end = nMax;
}

void CArchive::Flush() {
    if (!m_pFile || IsLoading())
        return;
    FlushBuffer();
    m_pFile->Flush();
}

void CArchive::Close() {
    if (!m_pFile)
        return;
    // If this throws, m_pFile stays set, which is why the destructor follows up with Abort.
    Flush();
    m_pFile = nullptr;
}

void CArchive::Abort() {
    m_pFile = nullptr;
    m_begin = m_end = 0;
}

void CArchive::WriteString(LPCTSTR lpsz) {
    if (lpsz)
        Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

BOOL CArchive::ReadString(CString& rString) {
    rString.Empty();
    if (!m_pFile || !IsLoading())
        return FALSE;
    std::string line;
    // Tells an empty line, which returns TRUE, from the end of the file, which returns FALSE.
    bool any = false;
    for (;;) {
        if (m_begin == m_end) {
            FillBuffer();
            if (m_begin == m_end)
                break;
        }
        any = true;
        const BYTE* start = m_buffer + m_begin;
        const auto* nl = static_cast<const BYTE*>(std::memchr(start, '\n', m_end - m_begin));
        const UINT take = nl ? static_cast<UINT>(nl - start) : m_end - m_begin;
        line.append(reinterpret_cast<const char*>(start), take);
        m_begin += take;
        if (nl) {
            ++m_begin;
            break;
        }
    }
    // Trimmed once the line is assembled, so a "\r\n" split across two buffer fills is still
    // recognised.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    rString = CString(line.data(), static_cast<int>(line.size()));
    return any ? TRUE : FALSE;
}

void CArchive::FillBuffer() {
    m_begin = 0;
    m_end = m_pFile->Read(m_buffer, m_bufferSize);
}

void CArchive::FlushBuffer() {
    if (m_end == 0)
        return;
    const UINT n = m_end;
    // Reset before the write, so that bytes whose write throws are not sent again by a later
    // flush.
    m_end = 0;
    m_pFile->Write(m_buffer, n);
}
