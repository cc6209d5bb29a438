#include "ResponseText.h"

namespace {

// The most characters a string can hold (a 32-bit byte count).
const INT_PTR nMaxChars = 0x7FFFFFF0;
// Room doubles up to this many characters, then grows by this much each
// time: a large body never holds more than this spare room at once.
const INT_PTR nLargeStep = 16 << 20;
const INT_PTR nFirstRoom = 4096;

}  // namespace

CResponseText::CResponseText() : m_bstr(NULL), m_nLength(0), m_hAhead(VtWriteAheadCreate()) {}

CResponseText::~CResponseText() {
    VtWriteAheadClose(m_hAhead);
    SysFreeString(m_bstr);
}

void CResponseText::Empty() {
    VtWriteAheadStop(m_hAhead);
    SysFreeString(m_bstr);
    m_bstr = NULL;
    m_nLength = 0;
}

void CResponseText::Grow(INT_PTR nMore) {
    INT_PTR nRoom = static_cast<INT_PTR>(SysStringLen(m_bstr));
    if (nMore <= nRoom - m_nLength)
        return;
    if (nMore > nMaxChars - m_nLength)
        AfxThrowMemoryException();
    INT_PTR nNeeded = m_nLength + nMore;
    INT_PTR nStep = nRoom < nLargeStep ? (nRoom > nFirstRoom ? nRoom : nFirstRoom) : nLargeStep;
    INT_PTR nNewRoom = nRoom <= nMaxChars - nStep ? nRoom + nStep : nMaxChars;
    if (nNewRoom < nNeeded)
        nNewRoom = nNeeded;
    if (!Resize(nNewRoom))
        AfxThrowMemoryException();
}

BOOL CResponseText::Resize(INT_PTR nChars) {
    // The block may move: no helper may be mapping it then.
    VtWriteAheadStop(m_hAhead);
    // Without a source the characters already there are kept.
    return SysReAllocStringLen(&m_bstr, NULL, static_cast<UINT>(nChars));
}

void CResponseText::WriteAheadOf(INT_PTR nArrived) {
    VtWriteAheadWrote(m_hAhead, m_bstr, SysStringByteLen(m_bstr),
                      static_cast<SIZE_T>(m_nLength) * sizeof(OLECHAR),
                      static_cast<SIZE_T>(nArrived) * sizeof(OLECHAR));
}

void CResponseText::Expect(INT_PTR nChars) {
    if (nChars <= 0)
        return;
    try {
        Grow(nChars);
    } catch (CException* e) {
        e->Delete();
        return;
    }
    WriteAheadOf(nChars);
}

void CResponseText::Reserve(INT_PTR nChars) {
    if (nChars > nMaxReserve || nChars <= static_cast<INT_PTR>(SysStringLen(m_bstr)))
        return;
    if (!Resize(nChars))
        AfxThrowMemoryException();
}

void CResponseText::Append(const BYTE* pData, INT_PTR nLength) {
    if (nLength <= 0)
        return;
    Grow(nLength);
    int nChars = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(pData), static_cast<int>(nLength),
                                     m_bstr + m_nLength, static_cast<int>(nLength));
    // The code page gives one character per byte; a conversion that does
    // not would leave the room short, so it counts as out of memory.
    if (nChars != nLength)
        AfxThrowMemoryException();
    m_nLength += nChars;
    WriteAheadOf(0);
}

BSTR CResponseText::Detach() {
    VtWriteAheadStop(m_hAhead);
    BSTR bstr = m_bstr;
    INT_PTR nLength = m_nLength;
    m_bstr = NULL;
    m_nLength = 0;
    if (bstr == NULL)
        return SysAllocStringLen(NULL, 0);
    if (static_cast<INT_PTR>(SysStringLen(bstr)) != nLength &&
        !SysReAllocStringLen(&bstr, NULL, static_cast<UINT>(nLength))) {
        SysFreeString(bstr);
        return NULL;
    }
    return bstr;
}
