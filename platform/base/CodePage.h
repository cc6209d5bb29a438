// Conversions between the ANSI code page and UTF-16. CP_ACP (and
// CP_THREAD_ACP, CP_OEMCP, 1252) mean Windows-1252; CP_UTF8 is UTF-8.
// Every byte 0x00-0xFF survives bytes -> UTF-16 -> bytes unchanged under
// 1252: the five bytes 1252 leaves undefined map to the C1 controls of the
// same value. Lengths of -1 mean "up to and including the terminating NUL".
#pragma once

#include "base/WinTypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

#define ERROR_NO_UNICODE_TRANSLATION 1113L

extern "C" {
// cchWideChar == 0 returns the number of UTF-16 units needed. A short buffer
// fails with ERROR_INSUFFICIENT_BUFFER; a bad code page or argument with
// ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// cbMultiByte == 0 returns the number of bytes needed. A character outside
// 1252 becomes lpDefaultChar's first byte (default '?') and sets
// *lpUsedDefaultChar. With CP_UTF8 both of those must be NULL.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
UINT GetACP(void);
}
