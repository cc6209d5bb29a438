// Message texts from message tables (RT_MESSAGETABLE): a module's own table,
// and the system's (libvtplatform.so carries the texts of the common system
// and Windows Sockets error numbers). Any thread.
#pragma once

#include <cstdarg>

#include "base/WinTypes.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

extern "C" {

// Formats message dwMessageId (or the string lpSource with
// FORMAT_MESSAGE_FROM_STRING). With FROM_HMODULE and FROM_SYSTEM the module's
// table is searched first, then the system's. Inserts %1..%99 (optionally
// %n!fmt! with s, d, i, u, x, X, c) take their values from Arguments (a
// va_list*, or with ARGUMENT_ARRAY an array of DWORD_PTR); %n, %%, %0, %. and
// %! are the documented escapes. The low byte of dwFlags is the line width:
// 0 keeps the message's line breaks, MAX_WIDTH_MASK drops them, 1-254 drops
// them and wraps at that width (at spaces); %n always breaks. With ALLOCATE_BUFFER, lpBuffer receives an
// LPSTR* whose buffer the caller releases with LocalFree. Returns the number
// of characters stored without the terminating zero; 0 on failure
// (ERROR_MR_MID_NOT_FOUND 317 when no table has the message,
// ERROR_INSUFFICIENT_BUFFER 122 when nSize is too small).
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Local memory, as FORMAT_MESSAGE_ALLOCATE_BUFFER hands it out. LocalFree
// returns NULL on success, the handle when it cannot free it.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);

}  // extern "C"
