// Making many stored files durable without waiting for the disk once per
// file, as the platform's documented extension (vtplatform.h). A writer that
// stores a run of files starts each file's write-out as soon as its bytes
// are written (VtBeginFlush) and only later waits for it (FlushFileBuffers,
// or VtFlushFiles for many files, which then find most of the work done); the renames that put the files in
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

// Waits until each of the nFiles open files is durable, as FlushFileBuffers
// on each would, but for all of them at once: the flushes run side by side
// on a few threads, so that the file system can make the files durable
// together instead of once per file. pdwErrors (nFiles slots) receives each
// file's result, 0 or the system's error (ERROR_INVALID_HANDLE for a handle
// that is not an open file). TRUE when every file was flushed; else FALSE
// with the error of the first failing file in the given order.
BOOL WINAPI VtFlushFiles(const HANDLE* phFiles, DWORD nFiles, DWORD* pdwErrors);

// Makes the names in the folder holding pszPath durable: a rename into that
// folder done before the call survives a crash after it. FALSE with the
// system's error when the folder cannot be opened or flushed.
BOOL WINAPI VtFlushFolderOf(LPCSTR pszPath);
}
