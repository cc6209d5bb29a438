// The error texts of the socket transport, from the string table of the
// module whose resources are current: "Connection error: " followed by the
// text stored under the number (10000 to 12000) or by the number in decimal.
#pragma once

#include <afx.h>

// "" for 0. The detail's inserts %1 and %2 become pszFirst and pszSecond
// when given.
CString MakeSocketErrorText(LONG lError, LPCSTR pszFirst = NULL, LPCSTR pszSecond = NULL);

// String nId of the table with its insert %1 replaced by pszValue.
CString LoadSocketNote(UINT nId, LPCSTR pszValue);
