/*
 * Encodes bytes as URL form text and decodes them back. Encoding makes two passes, one to measure
 * and one to fill, and both must class each byte alike or the buffer size would be wrong. Decoding
 * makes one pass and can run without an output buffer to learn the size.
 */
#include "UrlCodec.h"

#include <cstdio>
#include <cstring>

#include "ByteCount.h"

namespace {

BOOL IsAsciiAlnum(BYTE b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

}  // namespace

INT_PTR UrlEncodedLength(const BYTE* pData, int nLength) {
    INT_PTR nEscaped = 0;
    for (int i = 0; i < nLength; ++i)
        if (!IsAsciiAlnum(pData[i]) && pData[i] != ' ')
            ++nEscaped;
    // An escape turns one byte into three, hence two extra: the 4 bytes "a b&" give 4 + 2 * 1 = 6,
    // "a+b%26".
    return static_cast<INT_PTR>(nLength > 0 ? nLength : 0) + 2 * nEscaped;
}

CString UrlEncode(const BYTE* pData, int nLength) {
    static const char kHex[] = "0123456789abcdef";
    CString strOut;
    if (nLength <= 0)
        return strOut;
    // The exact length first: one buffer, filled once, never past its end.
    INT_PTR nLengthOut = UrlEncodedLength(pData, nLength);
    if (nLengthOut > nMaxByteCount)
        AfxThrowMemoryException();
    LPSTR pszOut = strOut.GetBuffer(static_cast<int>(nLengthOut));
    INT_PTR nOut = 0;
    for (int i = 0; i < nLength; ++i) {
        BYTE b = pData[i];
        if (IsAsciiAlnum(b)) {
            pszOut[nOut++] = static_cast<char>(b);
        } else if (b == ' ') {
            pszOut[nOut++] = '+';
        } else {
            pszOut[nOut++] = '%';
            pszOut[nOut++] = kHex[b >> 4];
            pszOut[nOut++] = kHex[b & 0x0f];
        }
    }
    strOut.ReleaseBuffer(static_cast<int>(nOut));
    return strOut;
}

BOOL UrlDecode(LPCSTR pszIn, BYTE* pOut, DWORD* pdwCount) {
    // The same variable brings the capacity in and takes the count out, so it is saved before the
    // reset.
    DWORD dwCapacity = *pdwCount;
    DWORD dwCount = 0;
    *pdwCount = 0;
    if (pszIn == NULL)
        return TRUE;
    size_t nRemaining = std::strlen(pszIn);
    LPCSTR p = pszIn;
    while (*p != '\0') {
        BYTE b;
        size_t nAdvance = 1;
        unsigned int nValue = 0;
        // "%41" gives 0x41, while "%zz" fails the match and its '%' is copied as it stands.
        if (*p == '%' && std::sscanf(p, "%%%02x", &nValue) == 1) {
            b = static_cast<BYTE>(nValue & 0xff);
            // An escape always covers three characters, whatever the
            // conversion took, but never runs past the end of the text.
            nAdvance = nRemaining < 3 ? nRemaining : 3;
        } else if (*p == '+') {
            b = ' ';
        } else {
            b = static_cast<BYTE>(*p);
        }
        // Without a buffer the capacity is ignored and the bytes are only counted.
        if (pOut != NULL) {
            if (dwCount >= dwCapacity) {
                *pdwCount = dwCount;
                // The count here is what was written so far, not the size needed.
                return FALSE;
            }
            pOut[dwCount] = b;
        }
        ++dwCount;
        p += nAdvance;
        nRemaining -= nAdvance;
    }
    *pdwCount = dwCount;
    return TRUE;
}
