// The runtime library's file helpers under the names the modules call.
// Module code only: the platform's own sources do not include this header.
// Every path is translated like the other platform file functions
// (Windows-style paths land in the platform root). Results follow the
// runtime library: 0 on success, -1 with errno set on failure.
#pragma once

#include <cstdio>

#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

extern "C" {
// mode: 0 existence, 2 write, 4 read, 6 read and write.
int _access(const char* path, int mode);
// _S_IWRITE makes the file writable; without it the file becomes read-only.
int _chmod(const char* path, int pmode);
// Deletes a file (not a directory).
int VtRemove(const char* path);
}

#define remove(p) VtRemove(p)
