// Platform-internal: translation of the paths the modules use into host
// paths. Both slashes separate. "X:..." (a drive letter) lives under
// <root>/drive_x; "." and ".." of such a path are resolved lexically and
// never climb above the drive. Everything else (host absolute paths,
// relative paths) passes through with backslashes turned into slashes.
// Case is kept as given.
#pragma once

#include <string>
#include <string_view>

namespace vt::path {

std::string ToHost(std::string_view winPath);

// True for names ending in .EXE, .COM, .BAT or .CMD, in any case: such files
// are created executable.
bool IsExecutableName(std::string_view name);

// The permission bits to pass to open(O_CREAT) for a new file of this name:
// 0777 for executable names, 0666 otherwise (the umask applies).
unsigned CreationMode(std::string_view name);

}  // namespace vt::path
