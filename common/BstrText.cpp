/*
 * Converts between BSTRs and ANSI text in two ways. The byte-array pair works by explicit length
 * and so keeps embedded NULs, while the CString pair works on terminated text.
 */
#include "BstrText.h"

#include "ByteCount.h"

void BstrToBytes(BSTR bstr, CByteArray& rBytes) {
    rBytes.SetSize(0);
    int nChars = bstr != NULL ? static_cast<int>(SysStringLen(bstr)) : 0;
    if (nChars == 0)
        return;
    // This call only measures. With an explicit length the count includes no terminator, so the
    // array gets text bytes alone.
    int nBytes = WideCharToMultiByte(CP_ACP, 0, bstr, nChars, NULL, 0, NULL, NULL);
    rBytes.SetSize(nBytes);
    WideCharToMultiByte(CP_ACP, 0, bstr, nChars, reinterpret_cast<LPSTR>(rBytes.GetData()), nBytes, NULL,
                        NULL);
}

BSTR BytesToBstr(const BYTE* pData, INT_PTR nLength) {
    if (nLength <= 0)
        return SysAllocStringLen(NULL, 0);
    // The conversion counts in 32 bits.
    if (nLength > nMaxByteCount)
        AfxThrowMemoryException();
    int nChars =
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(pData), static_cast<int>(nLength), NULL, 0);
    // SysAllocStringLen adds the terminator itself, so nChars needs no extra room.
    BSTR bstr = SysAllocStringLen(NULL, static_cast<UINT>(nChars));
    if (bstr != NULL)
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(pData), static_cast<int>(nLength), bstr,
                            nChars);
    return bstr;
}

CString BstrToString(BSTR bstr) {
    return bstr != NULL ? CString(static_cast<LPCWSTR>(bstr)) : CString();
}

BSTR StringToBstr(LPCSTR psz) {
    return CString(psz != NULL ? psz : "").AllocSysString();
}
