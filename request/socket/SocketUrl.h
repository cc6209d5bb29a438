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

// Whether a scheme prefix of SplitUrl names what the transport speaks:
// "http://" in any letter case, or "//". A prefix that is no scheme at all
// (a URL without "//" before its host, split at a later "//") counts as the
// scheme-less form. Any other scheme (https, ftp, ...) does not: the
// transport has no TLS, and plain text must never stand in for it.
BOOL IsPlainHttpPrefix(LPCSTR pszScheme);

// Whether the text holds a byte that may not appear in a request line
// (below 0x20, or 0x7F): CR and LF would start header lines of their own.
BOOL HasControlByte(LPCSTR pszText);

// The URL up to its first "#": a fragment belongs to the client and never
// goes on the wire.
CString WithoutFragment(LPCSTR pszUrl);

// The path as the request line carries it: every raw space as "%20", so
// the request line keeps its three parts.
CString RequestTarget(LPCSTR pszPath);

// The port a host text names ("host:8080" gives "8080"; a bracketed IPv6
// address's own colons do not count); "" when it names none.
CString HostPort(LPCSTR pszHost);

// Whether the header text (lines ending with CR LF) has a line that starts
// with pszName followed by a colon, in any letter case.
BOOL HasHeaderLine(LPCSTR pszHeaders, LPCSTR pszName);
