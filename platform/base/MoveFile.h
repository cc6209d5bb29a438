// Renaming files, with the flags the modules pass.
#pragma once

#include "base/WinTypes.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

extern "C" {
// Renames lpExistingFileName to lpNewFileName within one file system, in one
// step. Without MOVEFILE_REPLACE_EXISTING an existing target is refused with
// ERROR_ALREADY_EXISTS; with it, the target is replaced atomically. Moving
// across file systems (MOVEFILE_COPY_ALLOWED) is not offered: it fails with
// ERROR_NOT_SAME_DEVICE. MOVEFILE_WRITE_THROUGH is accepted; the rename is
// complete when the call returns.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
}
