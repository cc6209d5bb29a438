// Text crossing the dispatch interface: a BSTR holds UTF-16, the modules
// keep ANSI (code page 1252), and every byte value survives the round trip
// (bytes -> BSTR -> bytes), so binary bodies may travel as text.
#pragma once

#include <afx.h>

// The whole BSTR as ANSI bytes, embedded NULs included; empty for NULL.
void BstrToBytes(BSTR bstr, CByteArray& rBytes);

// A new BSTR of exactly the characters that nLength ANSI bytes convert to,
// embedded NULs included; empty (not NULL) for no bytes. NULL only when
// memory runs out; throws the memory exception for more bytes than one
// conversion counts (nMaxByteCount).
BSTR BytesToBstr(const BYTE* pData, INT_PTR nLength);

// The text of a BSTR as ANSI, up to its first NUL; empty for NULL.
CString BstrToString(BSTR bstr);

// A new BSTR of an ANSI text; empty for NULL.
BSTR StringToBstr(LPCSTR psz);
