// printf-style formatting with the Windows meaning of the length modifiers:
// no modifier and 'l' read 32-bit values, 'h' 16-bit, 'I64' and 'll' 64-bit,
// 'I' pointer-sized, 'I32' 32-bit. %s/%c take ANSI text (%ls, %ws, %S, %lc,
// %wc, %C take UTF-16, converted with code page 1252). %p prints the pointer
// as zero-padded upper-case hexadecimal. %n is not supported and prints
// nothing.
#pragma once

#include <cstdarg>
#include <string>

#include "base/WinTypes.h"

namespace vt {

enum class FormatFlavor {
    // The runtime library's rules (CString::Format): floating-point
    // conversions %e %E %f %g %G %a are understood.
    Runtime,
    // wsprintfA's rules: no floating-point conversions; an unknown
    // conversion character is copied and consumes no argument.
    User,
};

std::string FormatWinV(const char* format, va_list args, FormatFlavor flavor = FormatFlavor::Runtime);
std::string FormatWin(const char* format, ...);

}  // namespace vt

extern "C" {
// Output is limited to 1024 characters including the terminating NUL, as
// documented; returns the number of characters stored, without the NUL.
int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);
}
