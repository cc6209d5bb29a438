/*
 * Renames without a copy fallback, so a move across volumes fails.
 */
#include "MoveIntoPlace.h"

#include <windows.h>

BOOL MoveIntoPlace(LPCSTR pszFrom, LPCSTR pszTo) {
    return MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING);
}
