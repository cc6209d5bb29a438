// Kernel file and process services under their Windows names: opening,
// reading, writing and flushing files by handle, file attributes, renaming
// and deleting, listing a directory, and the identity of another process.
// Names are Windows paths, translated like every platform file function.
//
// A file or process handle is a host descriptor; CloseHandle releases it.
// Opening never blocks and only opens regular files: a directory, FIFO,
// device or socket fails with ERROR_ACCESS_DENIED. With
// FILE_FLAG_OPEN_REPARSE_POINT a symbolic link as the last part of the name
// is never followed (the open fails with ERROR_CANT_ACCESS_FILE, since the
// host cannot open the link itself). As the runtime library's helpers, a
// file without write permission is read-only even for a privileged user:
// DeleteFileA and MoveFileExA refuse to remove or replace it (5).
//
// All functions set the last error on failure and may be called from any
// thread; one handle belongs to one thread at a time.
#pragma once

#include "base/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

#define ERROR_CANT_ACCESS_FILE 1920L

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

extern "C" {
// dwDesiredAccess: GENERIC_READ and/or GENERIC_WRITE. Share modes and the
// security attributes are accepted and not enforced. New files get execute
// permission for executable names (.EXE, .COM, .BAT, .CMD).
// INVALID_HANDLE_VALUE on failure (80 for CREATE_NEW on any existing name,
// a link included).
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPVOID lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped);
// Writes all bytes unless the system refuses (then FALSE with the count
// written so far).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped);
// Makes the file's data durable (fsync).
BOOL FlushFileBuffers(HANDLE hFile);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL CloseHandle(HANDLE hObject);

// The attributes of the name itself, never of a link's target: a symbolic
// link is FILE_ATTRIBUTE_REPARSE_POINT, a FIFO, device or socket
// FILE_ATTRIBUTE_DEVICE, a file without write permission READONLY.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Renames in one step. With MOVEFILE_REPLACE_EXISTING an existing name
// (file, link, FIFO; not a directory or a read-only file) is replaced, and
// the name holds the old or the new file at any moment; without it an
// existing name fails with 183. MOVEFILE_WRITE_THROUGH makes the rename
// durable before returning.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Deletes the name itself (a link, not its target); not a directory.
BOOL DeleteFileA(LPCSTR lpFileName);

// Lists the directory entries whose names match the last part of
// lpFileName ('*' any run of characters, '?' one character, case ignored),
// "." and ".." left out. INVALID_HANDLE_VALUE with 2 when nothing matches.
// Attributes are those of GetFileAttributesA.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// FALSE with 18 after the last match.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// A handle of a running process (87 for a process that does not exist).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
HANDLE GetCurrentProcess(void);
// The process's start time (creation); exit, kernel and user times are
// filled with zeros. Two calls for one process give the same creation time,
// so a process id used again by a newer process is told apart by it.
BOOL GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime, LPFILETIME lpUserTime);
}
