// Module resources: finding, loading and sizing the resources of a module,
// and loading strings from its string table. A module's resources are read
// from its file (the .rsrc section of our ELF modules, the resource directory
// of a PE file), so a handle works the same for every module the loader knows.
// All functions may be called from any thread.
#pragma once

#include "base/WinTypes.h"

// Predefined resource types (numeric type identifiers).
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

extern "C" {

// hModule NULL means the program itself. lpName and lpType are either
// MAKEINTRESOURCE numbers, "#123" strings or names (compared without case).
// The handle stays valid for the life of the process.
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);

// Same, for one language: the exact language first, then the neutral
// language, then the first language the module holds for that name.
// wLanguage 0 means no preference.
HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);

// The data of a found resource; LockResource gives its first byte. The data
// is read-only and stays valid for the life of the process.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Resources need no release; returns FALSE as documented for modern systems.
BOOL WINAPI FreeResource(HGLOBAL hResData);

// Copies string uID of the module's string table into lpBuffer, converted to
// the ANSI code page (1252), truncated to cchBufferMax - 1 characters and
// terminated. Returns the number of characters copied, 0 when the string does
// not exist (or is empty). cchBufferMax 0 is refused (ERROR_INVALID_PARAMETER).
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

}  // extern "C"
