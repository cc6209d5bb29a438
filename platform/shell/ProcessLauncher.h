// Internal: starting host programs, the one place that uses posix_spawn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::shell {

// Starts argv[0] (a host path, never looked up, never run through a shell)
// with exactly these arguments, in `workDir` when it is not empty. The child
// reads /dev/null, runs in a session of its own with default signal handling,
// and is reaped by a background thread when it ends, so it never lingers as a
// zombie. Returns 0, or the errno value of the failure (ENOEXEC for a file
// the system cannot run).
int SpawnDetached(const std::vector<std::string>& argv, const std::string& workDir);

// The host path of an executable file named `name` in a directory of PATH,
// or "" when there is none.
std::string FindOnPath(std::string_view name);

}  // namespace vt::shell
