// Type libraries: loading them from a module's TYPELIB resource or from a
// compiled file, and their registration under HKCR\TypeLib and
// HKCR\Interface. The libraries are the binary form that the vttlb compiler
// writes from a module's declarative description (see TypeLibModel.h).
// Loaded libraries are immutable and may be used from any thread.
#pragma once

#include "ole/Interfaces.h"

typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE } REGKIND;

extern "C" {

// szFile is a compiled type-library file or a module (its TYPELIB resource
// 1); "module.ocx\2" selects resource 2. TYPE_E_CANTLOADLIBRARY when the file
// or resource is missing, TYPE_E_INVDATAREAD / TYPE_E_UNSUPFORMAT when its
// contents are damaged.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// The registered library with that GUID, the given major version and the
// highest registered minor version at least wVerMinor, for lcid (falling
// back to the primary language, then 0). TYPE_E_LIBNOTREGISTERED otherwise.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName);
// Writes HKCR\TypeLib\{libid}\<maj>.<min> (default: the library's help
// string; <lcid>\win32: szFullPath; FLAGS; HELPDIR: szHelpDir or the
// directory of szFullPath) and HKCR\Interface\{iid} for each dispinterface.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes exactly what RegisterTypeLib wrote for that version and locale
// (the library key itself once no version is left).
// TYPE_E_LIBNOTREGISTERED when that version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

// The hash that ITypeLib::IsName and FindName take. Our libraries compare
// names without case and do not rely on the hash.
ULONG LHashValOfNameSys(SYSKIND syskind, LCID lcid, LPCOLESTR szName);

}  // extern "C"

#define LHashValOfName(lcid, szName) LHashValOfNameSys(SYS_WIN32, lcid, szName)
