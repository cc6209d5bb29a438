// URL splitting and host resolution of the socket transport. SplitUrl knows
// only "//" and "/": ports, user names, queries and fragments stay in the
// host or the path as they are. Both run on the caller's thread;
// ResolveHostAddress blocks it during a name lookup.
#pragma once

#include <afx.h>

// Splits pszUrl into scheme prefix (up to and including the first "//",
// "http://" without one), host and path (always beginning with "/"). Any
// output may be null. Always TRUE.
BOOL SplitUrl(LPCSTR pszUrl, CString* pstrScheme, CString* pstrHost, CString* pstrPath);

// The IPv4 address of pszHost in dotted form: a dotted address is converted
// without a lookup, a name is looked up and its first address taken. "" when
// the host cannot be resolved (a host that carries a port never can).
CString ResolveHostAddress(LPCSTR pszHost);
