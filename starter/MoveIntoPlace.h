// Replacing a file by another in one step. Paths are Windows-style paths of
// the modules.
#pragma once

#include <afx.h>

// Renames pszFrom to pszTo, replacing pszTo atomically if it exists. On
// failure returns FALSE and sets the last error.
BOOL MoveIntoPlace(LPCSTR pszFrom, LPCSTR pszTo);
