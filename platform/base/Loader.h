// The module loader: LoadLibraryA and friends over the ELF dynamic loader.
// The platform keeps its own reference count per module (keyed by the
// module's canonical host path), so a FreeLibrary more than the loads fails
// with ERROR_INVALID_HANDLE instead of unloading twice. HMODULE values are
// generational handles into the loader's table: a handle of a module that
// has been unloaded is refused, never taken for a newer module. Loading runs
// the module's static initialisers (its DllMain); unloading runs its
// destructors. All functions are safe to call from any thread, also from a
// module's initialiser.
#pragma once

#include "base/WinTypes.h"

extern "C" {
// A name with a slash or backslash is a path (Windows-style paths are
// translated). A bare name is first matched against the modules already
// loaded (by file name, ignoring case), then searched for in the program's
// directory, the system directory, the Windows directory, then PATH. A name
// without an extension gets ".dll"; a trailing '.' means "no extension".
// Errors: 126 (no such module), 193 (not a loadable module: not ELF, another
// machine, or a file that is truncated or damaged in what the ELF loader
// reads), 5, 87.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// FALSE with ERROR_INVALID_HANDLE for NULL, stale or already released
// handles.
BOOL FreeLibrary(HMODULE hLibModule);
// Finds an export of the module itself (not of its dependencies); NULL means
// the program. Ordinals (IS_INTRESOURCE names) are not supported: NULL with
// 127. An unknown or stale handle fails with 126.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// hModule NULL means the program. Writes the module's full host path (0 and
// 126 for an unknown or stale handle);
// a short buffer receives the truncated, terminated path, the result is
// nSize and the error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// An already loaded module by file name (ignoring case) or path, without
// loading it or counting a reference; NULL name means the program. Objects
// the ELF loader mapped itself count as loaded. The ".dll" rule of
// LoadLibraryA applies to the name.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// The module that contains the address lpModuleName, as GetModuleHandleA
// would name it (a module loaded through LoadLibraryA, or a pinned record for
// the program and the objects the ELF loader mapped). Only the two flags
// above, together, are supported: a look-up by address that counts no
// reference. FALSE with ERROR_MOD_NOT_FOUND when the address lies in no
// mapped object.
BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
}

// The class library's wrappers: the same as LoadLibraryA/FreeLibrary.
HINSTANCE AfxLoadLibrary(LPCSTR lpszModuleName);
BOOL AfxFreeLibrary(HINSTANCE hInstLib);

namespace vt {

// The handle of the module that contains addr: a module loaded through
// LoadLibraryA gets its own handle; an object mapped by the ELF loader itself
// (the program, libvtplatform.so, a module linked into a program) gets a
// pinned record, created on first use and never unloaded. NULL if addr lies
// in no mapped object.
HMODULE ModuleHandleFromAddress(const void* addr);

// The load address of a module (the start of its ELF image), or nullptr for
// an unknown handle; NULL means the program.
const void* ModuleBase(HMODULE module);

}  // namespace vt
