// OLE Automation strings. A BSTR points at UTF-16 characters preceded by a
// 32-bit byte count; the characters may contain NULs and are always followed
// by a NUL character. NULL is a valid, empty BSTR for every reader here.
#pragma once

#include "base/WinTypes.h"

typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

extern "C" {
// NULL for a NULL source or when memory runs out.
BSTR SysAllocString(const OLECHAR* psz);
// ui characters from pch; with pch NULL the characters are left
// uninitialised (the terminator is still written).
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// len bytes from psz (uninitialised when psz is NULL), then a NUL character.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr by a new string of len characters from psz (psz may point
// into *pbstr; NULL keeps the old characters as far as they reach and
// leaves the rest uninitialised, its memory reserved but not committed
// until it is written). FALSE when memory runs out; *pbstr is then
// unchanged.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
}
