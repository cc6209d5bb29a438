// Files that vthost's key commands read and write: a file read whole only
// when it is a regular file (never a link's target, never waiting on a
// FIFO), and a file replaced as the starter's stores replace theirs: the
// new bytes go to a temporary file of their own beside it (created
// exclusively under a fresh name, so it is never a link and two writers
// never share it), made durable, then renamed over the name in one step,
// and the folder flushed. The name holds the old file or the whole new
// one, and a link at the name is replaced, never followed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vthost {

// Reads the regular file at `path` into *bytes, and its permission bits
// into *mode when `mode` is given. false with the reason ("PATH is a
// directory", "... is a symbolic link", "... is not a regular file", or
// the system's text) in *why.
bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* why, mode_t* mode = nullptr);

// Replaces (or creates) the file at `path` with `bytes`, given `mode`.
// false with the reason in *why; `path` is then as it was and no temporary
// file is left.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* why);

// The permission bits a new file gets under the process's umask.
mode_t NewFileMode();

// The folder a new file at `path` goes into ("." for a bare name).
std::string FolderOf(const std::string& path);

// Creates the temporary file that will replace `path`, beside it and
// exclusively under a fresh name (never a link planted at a guessed one):
// its descriptor, its name in *temp. -1 with "cannot create a file in
// DIR: reason" in *why.
int CreateTemporaryBeside(const std::string& path, std::string* temp, std::string* why);

}  // namespace vthost
