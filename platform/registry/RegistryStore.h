// Platform-internal: the registry store file of the current platform root.
// Readers see the file as it is now; writers lock it against every other
// process and thread, re-read it, apply their change and replace the file
// atomically (temporary file, fsync, rename). A file that does not parse is
// never replaced: every access fails with ERROR_REGISTRY_CORRUPT, and the
// first failure for a file prints its name and line on stderr.
#pragma once

#include <functional>
#include <string>

#include "base/WinTypes.h"
#include "registry/KeyTree.h"

namespace vt::registry {

class RegistryStore {
public:
    // Runs fn on the current content. Returns fn's result, or the store's
    // error (ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED).
    static LONG Read(const std::function<LONG(KeyTree&)>& fn);
    // Runs fn on the current content under the exclusive lock; when fn
    // returns ERROR_SUCCESS and reports a change, the content is written
    // back before the lock is released.
    static LONG Write(const std::function<LONG(KeyTree&, bool& changed)>& fn);
};

}  // namespace vt::registry
