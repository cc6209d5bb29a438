// Platform-internal: the ELF dynamic loader behind the module loader. Only
// this pair of files (and ElfImage.cpp, which checks a file's ELF structure
// before it is loaded) talks to dlopen, dladdr and the ELF header.
#pragma once

#include <string>

namespace vt::host {

// What a file is, as far as loading it goes.
// Unsearchable: a folder on the way may not be searched, so whether the file
// is there cannot be told. Unreadable: the file is there but cannot be read.
enum class FileKind { Missing, Unsearchable, Unreadable, NotRegular, NotElf, ForeignElf, Elf };

FileKind Inspect(const std::string& path);

// Whether the file of an ELF kind is whole and consistent enough to be given
// to the dynamic loader (see ElfImage.h): "" when it is, else the reason.
std::string CheckImage(const std::string& path);

// The result of a failed Open: whether an imported symbol was missing (as
// opposed to a missing dependency or a bad object).
enum class OpenFailure { None, MissingSymbol, Other };

// dlopen with RTLD_NOW | RTLD_LOCAL; runs the object's initialisers.
void* Open(const std::string& path, OpenFailure& failure, std::string& message);
// The handle of an object that is already mapped, without loading anything;
// an empty path means the program.
void* OpenLoaded(const std::string& path);
void Close(void* handle);
void* Symbol(void* handle, const char* name);

// The object that contains addr: its start address and file name (the
// program's own path for the program). False when addr is in no object.
bool Locate(const void* addr, const void*& base, std::string& path);
// The start address of an opened object.
const void* BaseOf(void* handle);
// The program's own file.
std::string ProgramPath();
// The canonical path of an existing file, or "" with errno set.
std::string Canonical(const std::string& path);

}  // namespace vt::host
