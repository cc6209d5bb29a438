// The kernel's ANSI string helpers. NULL arguments are tolerated where the
// documented functions tolerate them (lstrlenA(NULL) is 0).
#pragma once

#include "base/WinTypes.h"

extern "C" {
int lstrlenA(LPCSTR lpString);
// Copies at most iMaxLength - 1 characters and always terminates (when
// iMaxLength > 0); returns lpString1.
LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2);
// Byte-wise ordering (lstrcmpiA folds the letters of code page 1252), not a
// locale's word sort. Results are <0, 0 or >0.
int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
}
