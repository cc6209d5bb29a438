// Reading the version block (VS_VERSIONINFO) of a module file without loading
// it: our ELF modules and Windows PE files alike. Safe on any input: a
// truncated, oversized or malformed file gives 0/FALSE with the last error set.
#pragma once

#include "base/WinTypes.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VS_FF_DEBUG 0x00000001u
#define VS_FF_PRERELEASE 0x00000002u
#define VS_FF_PATCHED 0x00000004u
#define VS_FF_PRIVATEBUILD 0x00000008u
#define VS_FF_INFOINFERRED 0x00000010u
#define VS_FF_SPECIALBUILD 0x00000020u
#define VOS_UNKNOWN 0x00000000u
#define VOS_DOS 0x00010000u
#define VOS_NT 0x00040000u
#define VOS__WINDOWS32 0x00000004u
#define VOS_DOS_WINDOWS32 0x00010004u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u
#define VFT_DRV 0x00000003u
#define VFT_FONT 0x00000004u
#define VFT_STATIC_LIB 0x00000007u
#define VFT2_UNKNOWN 0x00000000u

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

extern "C" {

// Size of the buffer GetFileVersionInfoA needs for this file, 0 on failure
// (last error: 2/3 no file, 193 not an executable image, 1812/1813 no version
// block, 13 malformed block). *lpdwHandle, when given, is set to 0.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);

// Fills lpData with the file's version block. The buffer holds the block
// followed by room for the ANSI copies of its strings, which VerQueryValueA
// writes there. A buffer smaller than the size above gets a truncated block;
// values cut off by the truncation are then not found.
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

// Looks up lpSubBlock in a block filled by GetFileVersionInfoA:
//   "\"                          -> VS_FIXEDFILEINFO, *puLen = its size
//   "\VarFileInfo\Translation"   -> the array of (language, code page) words, *puLen in bytes
//   "\StringFileInfo\040904b0\X" -> the ANSI text of value X, *puLen in characters as the
//                                   block records it (with or without the terminating zero)
// Names compare without case. FALSE when the path does not exist.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

}  // extern "C"
