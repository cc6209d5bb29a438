// Turns between processes that change the same directories, as the
// platform's documented extension (vtplatform.h).
//
// VtTryLockDirectories takes an exclusive lock on each directory of a set,
// all of them or none: it never waits, and it never holds some of the set
// while another holder has the rest, so callers that poll for overlapping
// sets cannot deadlock. A caller that is refused (ERROR_LOCK_VIOLATION)
// tries again later, from a timer of its own loop, so its thread keeps
// running while it waits.
//
// What the lock is:
// - Held by the returned handle, not by the thread or the process: a second
//   VtTryLockDirectories over the same directory is refused also in the
//   process that holds it (two controls of one page take turns as two
//   processes do). Names that reach the same directory (a link, another
//   spelling of the drive, a path with "." or "..") are one lock, and one
//   set may name a directory twice.
// - Released by VtUnlockDirectories, and by the system when the process
//   ends in any way (a crash or SIGKILL included): nothing is left behind to
//   clean up, no file is created, and a new process never inherits it (the
//   descriptor is closed across exec, so a program the holder launches does
//   not keep it; a forked child shares it only until its exec).
// - Advisory: it orders the callers of these functions and nothing else;
//   any other writer of the directory is not held back.
// - Local: the lock is the system's lock on the directory itself (flock of
//   the directory opened for reading), so it holds between the processes of
//   one machine on local file systems.
//
// Who takes it: an update run of the starter control holds the set of its
// destination directories from the first file it looks at until it fires
// Done, so one run's files are never mixed with another's. Any other code
// that installs files into those directories as one release takes the same
// lock around its work.
//
// How to take it from a thread with a message loop (a control, a host):
//   1. Gather every directory the work will change, and call
//      VtTryLockDirectories with all of them at once (never lock a second
//      set while holding a first: ask for the union instead).
//   2. Refused with ERROR_LOCK_VIOLATION: say so to the user (ppszDirs of
//      *pnBusy names the directory in use), set a timer, and try the same
//      set again from it; the loop goes on meanwhile. Any other error names
//      a directory that cannot be opened: leave it out or fail, but do not
//      wait for it.
//   3. Granted: do the work, look at the directories' contents only now
//      (a decision made before the lock may be stale), and release the
//      handle when the work is whole, before telling that it is done.
// A thread without a loop may poll with a sleep in between; nothing here
// blocks.
//
// Threads: any. A handle may be released from any thread, once.
#pragma once

#include "base/WinTypes.h"

extern "C" {
// Locks the nDirs directories at ppszDirs (module-style paths: either
// slash, an optional drive letter). TRUE with *phLock a handle that holds
// every one of them; else FALSE, *phLock NULL, and the last error:
//   ERROR_LOCK_VIOLATION  another handle holds one of them (nothing is held
//                         then); *pnBusy, when given, is its index
//   the system's error    a directory cannot be opened for reading
//                         (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
//                         ERROR_ACCESS_DENIED, ...);
//                         *pnBusy names it too
//   ERROR_INVALID_PARAMETER  no directories, or a null name
BOOL WINAPI VtTryLockDirectories(const LPCSTR* ppszDirs, int nDirs, HANDLE* phLock, int* pnBusy);

// Releases every directory of a handle from VtTryLockDirectories. FALSE
// with ERROR_INVALID_HANDLE for NULL.
BOOL WINAPI VtUnlockDirectories(HANDLE hLock);
}
