// Making many stored files durable without waiting for the disk once per
// file, as the platform's documented extension (vtplatform.h). A writer that
// stores a run of files starts each file's write-out as soon as its bytes
// are written (VtBeginFlush) and only later waits for it (FlushFileBuffers,
// which then finds most of the work done); the renames that put the files in
// place are made durable with one flush of their folder (VtFlushFolderOf).
#pragma once

#include "base/WinTypes.h"

extern "C" {
// Starts writing the file's changed data to its disk and returns without
// waiting. Nothing is durable until FlushFileBuffers returns. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not an open file; a file system
// that cannot start a write-out early is not an error (FlushFileBuffers then
// does all the work).
BOOL WINAPI VtBeginFlush(HANDLE hFile);

// Makes the names in the folder holding pszPath durable: a rename into that
// folder done before the call survives a crash after it. FALSE with the
// system's error when the folder cannot be opened or flushed.
BOOL WINAPI VtFlushFolderOf(LPCSTR pszPath);
}
