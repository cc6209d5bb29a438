// CResponseText: the body of a response as it arrives, kept as the text
// that the control's Done event hands over. Each piece of ANSI bytes is
// converted as it comes, into one string that grows, so even a large body
// exists only once in memory and reaches the container without a copy.
//
// Code page 1252 gives one character per byte, so the length is also the
// number of body bytes received.
//
// Fresh memory for a large text is mapped ahead of the conversion by the
// platform's helper threads (VtWriteAheadWrote), only as far as the body has
// come or is about to.
//
// Threads: the thread of the request that owns it.
#pragma once

#include <afx.h>

#include "vtplatform.h"

class CResponseText {
public:
    CResponseText();
    ~CResponseText();
    CResponseText(const CResponseText&) = delete;
    CResponseText& operator=(const CResponseText&) = delete;

    // Converts nLength bytes and appends them. Throws CMemoryException,
    // with nothing appended, when memory runs out or the text would pass
    // the longest string there can be.
    void Append(const BYTE* pData, INT_PTR nLength);

    // Makes room for nChars characters in all, when that is no more than
    // nMaxReserve: a body whose length is announced then fills one block
    // that never moves, instead of one that grows by steps. The room is
    // address space only; memory is committed as the characters are
    // written, so a length that the peer only claims costs nothing. Throws
    // CMemoryException when the address space runs out. A larger
    // announcement is not trusted that far: room for it grows as the bytes
    // arrive.
    void Reserve(INT_PTR nChars);
    enum { nMaxReserve = 256 << 20 };

    // nChars more bytes have arrived and are about to be appended: room is
    // made for them now and their memory mapped ahead on helper threads
    // while they are converted. Memory running out is no error here; the
    // appends then report it.
    void Expect(INT_PTR nChars);

    // Characters so far (= bytes received).
    INT_PTR GetLength() const { return m_nLength; }

    void Empty();

    // The text as a string of exactly GetLength() characters (empty, not
    // NULL, when nothing came), which the caller frees; this object is
    // empty afterwards. NULL only when memory runs out.
    BSTR Detach();

private:
    // Makes room for nMore further characters (the string's length is
    // the room, m_nLength the part in use). Like Reserve, it reserves: the
    // room is committed only as Append writes it.
    void Grow(INT_PTR nMore);

    // Changes the room to nChars characters (keeping the text); FALSE when
    // memory runs out.
    BOOL Resize(INT_PTR nChars);
    // Hands the room past the text to the helpers.
    void WriteAheadOf(INT_PTR nArrived);

    BSTR m_bstr;
    INT_PTR m_nLength;
    // The platform's helpers for m_bstr; NULL when none could be made.
    HVTWRITEAHEAD m_hAhead;
};
