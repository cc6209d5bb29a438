// Text utilities shared by the modules: one string value of a module's
// version resource.
#pragma once

#include <afx.h>

// Reads the string value pszValueName (at most 230 characters) from the
// version resource of the module file pszModulePath (at most 259
// characters), in the first language and code page the file lists; NULL
// reads the file of the module this function is linked into. Returns "" when
// anything fails; raises no error of its own.
CString GetModuleVersionString(LPCSTR pszValueName, LPCSTR pszModulePath);
