// A test module that reads a value of its own version block through
// GetModuleVersionString with no path.
#include <afx.h>

#include "VersionString.h"

extern "C" int ReadOwnVersion(LPCSTR pszValueName, LPSTR pszOut, int nSize) {
    CString strValue = GetModuleVersionString(pszValueName, NULL);
    lstrcpynA(pszOut, strValue, nSize);
    return strValue.GetLength();
}
