// The Windows and system directories and temporary file names. Directory
// names are Windows-style ("C:\WINDOWS", "C:\WINDOWS\SYSTEM32"); every file
// function of the platform translates them into the platform root.
#pragma once

#include "base/WinTypes.h"

extern "C" {
// Return the length copied (without the NUL), or, when uSize is too small,
// the size needed including the NUL.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// The Windows-style temporary directory "C:\WINDOWS\TEMP\" (created on first
// use), with the documented sizing rules.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// Forms "<path>\<up to 3 prefix chars><hex>.TMP" in lpTempFileName (which
// must hold MAX_PATH characters). uUnique 0: picks a number that no file
// uses, creates the empty file and returns the number; otherwise only forms
// the name and returns uUnique. 0 on failure (3 missing directory, 5 no
// access, 80 every number taken, 111 name too long).
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
}
