// The SHA-256 check of a download, kept apart so that only Sha256.cpp sees
// the cryptography library.
#pragma once

#include <afx.h>

// TRUE when pszHex is 64 hexadecimal digits (either case) naming a digest.
BOOL IsSha256Text(LPCSTR pszHex);
// TRUE when the nLength bytes at pData have the digest that pszHex names.
// A text that is not a digest never matches.
BOOL MatchesSha256(const BYTE* pData, INT_PTR nLength, LPCSTR pszHex);
// TRUE when the regular file at pszPath (never a link's target) has the
// digest that pszHex names.
BOOL FileMatchesSha256(LPCSTR pszPath, LPCSTR pszHex);
