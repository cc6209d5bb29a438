// Starting programs and opening documents.
#pragma once

#include "base/WinTypes.h"

// Show commands are declared with the window services; ShellExecuteA accepts
// any of them and, without a screen, uses none.
#ifndef SW_SHOWDEFAULT
#define SW_SHOWDEFAULT 10
#endif

// Failure results of ShellExecuteA (any result of 32 or less is a failure).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

// The system error number ShellExecuteA leaves when nothing opens a file.
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

extern "C" {
// Performs `verb` (NULL or "open": the default action) on `file`:
// - an executable file is started directly, without a command shell, with
//   `parameters` (when not NULL or empty) as its one argument, exactly as
//   given; its working directory is `directory` when given;
// - any other file is opened by the command associated with its extension
//   in the platform root's registry: HKEY_CLASSES_ROOT\.ext names a class
//   whose shell\open\command default value is the command (a command under
//   HKEY_CLASSES_ROOT\.ext\shell\open\command itself serves when the class
//   has none); a folder opens through the class "Directory", then "Folder".
//   The command is split at blanks, double quotes grouping; %1
//   (or %L) becomes the file's host path, %* the parameters, %% a '%'; the
//   file is added at the end when the command names no %1. Its first word
//   is the program: a path, or a bare name looked up on PATH (so the
//   desktop's opener, xdg-open, runs only where an association names it).
// Returns a value greater than 32 on success. Failures: SE_ERR_FNF (the file
// or the associated program is missing, or `file` is NULL or empty),
// SE_ERR_PNF (a directory on the way or the working directory is missing),
// SE_ERR_ACCESSDENIED, SE_ERR_OOM, ERROR_BAD_FORMAT (a program the system
// cannot run), SE_ERR_NOASSOC (no association for the extension, or a verb
// other than "open"), SE_ERR_ASSOCINCOMPLETE (an associated command that is
// empty or leaves a quote open), 0 for any other failure. The last error is
// set to the matching system error number.
// The started process is not waited for and leaves no zombie behind.
HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               INT show);
}

#define ShellExecute ShellExecuteA
