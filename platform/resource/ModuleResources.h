// Platform-internal: the parsed resource directories of module files, cached
// by host path and file identity (device, inode, size, modification time), so
// a module is parsed once however often its resources are looked up, and a
// file replaced on disk is parsed afresh. Entries live until the process
// ends: HRSRC and HGLOBAL values point into them. Thread-safe.
#pragma once

#include <string>

#include "base/WinTypes.h"
#include "resource/ResourceDirectory.h"

namespace vt::rsrc {

// The directory of the file of a loaded module (NULL: the program), or
// nullptr with the Windows error number in error. The file is read when the
// module's resources are first looked up; while the module stays loaded,
// later lookups keep to what was read then, as a module's resources are
// part of its loaded image.
const ResourceDirectory* DirectoryOfModule(HMODULE module, DWORD& error);

// The directory of the file at hostPath, through the same cache.
const ResourceDirectory* DirectoryOfFile(const std::string& hostPath, DWORD& error);

// The platform library itself: the owner of the system's message table.
HMODULE PlatformModule();

}  // namespace vt::rsrc
