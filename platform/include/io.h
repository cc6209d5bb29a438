// The runtime library's file helpers under the names the modules call.
// Module code only: the platform's own sources do not include this header.
// Every path is translated like the other platform file functions
// (Windows-style paths land in the platform root). Results follow the
// runtime library: 0 on success, -1 with errno set on failure.
#pragma once

// remove() below is a function-like macro. The standard headers that declare
// other functions or members named remove are included first, so that their
// declarations are not renamed when a module includes them later.
#include <algorithm>
#include <cstdio>
#include <forward_list>
#include <list>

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

// remove(path) becomes VtRemove(path); a call with more arguments (the
// algorithm std::remove(first, last, value)) is left to the standard library:
// the macro's own name in its expansion is not expanded again. A member call
// with one argument (std::list::remove) cannot be told apart and is renamed.
#define VT_REMOVE_PICK(a1, a2, a3, chosen, ...) chosen
#define remove(...) \
    VT_REMOVE_PICK(__VA_ARGS__, remove(__VA_ARGS__), remove(__VA_ARGS__), VtRemove(__VA_ARGS__), )
