// Component-model runtime functions under their documented names: GUID text
// forms, task memory, object creation from the registry, class-object
// lookup and the unloading of idle servers.
//
// CoCreateInstance follows the registry: HKCR\CLSID\{clsid}\InprocServer32
// names the module, which is loaded with LoadLibraryA; its DllGetClassObject
// gives the class object. Modules loaded this way stay loaded until
// CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
// Calls are made on the caller's thread (apartment model, no marshalling).
#pragma once

#include "ole/Interfaces.h"

extern "C" {

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex, NUL
// terminated, 39 characters with the NUL). Returns the characters written
// including the NUL, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Allocates the text form with CoTaskMemAlloc; the caller frees it.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Parses the braced text form (either case). CLSIDFromString also accepts a
// ProgID. Errors: CO_E_CLASSSTRING (CLSIDFromString), E_INVALIDARG
// (IIDFromString), E_POINTER for null arguments.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKCR\<ProgID>\CLSID default value. CO_E_CLASSSTRING when the ProgID is not
// registered or its CLSID text is malformed.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID default value, allocated with CoTaskMemAlloc.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Initialisation is counted per thread; objects work without it, as the
// platform has a single apartment kind.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize(void);
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize(void);

// Only in-process servers exist. Errors: REGDB_E_CLASSNOTREG (no CLSID key
// or no InprocServer32), CO_E_DLLNOTFOUND (the module does not load),
// CO_E_ERRORINDLL (no DllGetClassObject), CLASS_E_CLASSNOTAVAILABLE and
// whatever the module's class object returns.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads every module loaded by CoGetClassObject whose DllCanUnloadNow
// returns S_OK.
void CoFreeUnusedLibraries(void);

// A stream over memory that grows as it is written. hGlobal must be NULL
// (the platform has no movable memory); fDeleteOnRelease is accepted.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

}  // extern "C"

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
