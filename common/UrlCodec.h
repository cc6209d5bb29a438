// Form encoding of bytes, as HTML forms send their fields: letters and digits
// stay, a space becomes '+', every other byte becomes '%' and two lowercase
// hexadecimal digits. Both functions work on bytes of the ANSI code page and
// may be called from any thread.
#pragma once

#include <afx.h>

// Encodes nLength bytes from pData (which may be null when nLength is 0).
// Throws CMemoryException, before allocating anything, when the encoding
// would pass the longest text there can be (nMaxByteCount characters):
// every byte but a letter, digit or space takes three.
CString UrlEncode(const BYTE* pData, int nLength);

// The number of characters UrlEncode makes of nLength bytes from pData,
// counted in the pointer's width: it may pass the longest text.
INT_PTR UrlEncodedLength(const BYTE* pData, int nLength);

// Decodes the NUL-terminated text pszIn (null counts as empty). On entry
// *pdwCount is the capacity of pOut in bytes; on return it is the number of
// bytes decoded so far. With pOut null only the count is produced. Returns
// FALSE only when a byte would not fit into a given buffer. No terminating
// NUL is written.
BOOL UrlDecode(LPCSTR pszIn, BYTE* pOut, DWORD* pdwCount);
