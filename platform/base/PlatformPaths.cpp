/*
 * Thin public wrappers over the internal root and path functions.
 */
#include "base/PlatformPaths.h"

#include "base/Path.h"
#include "base/Root.h"

std::string VtRootDirectory() {
    return vt::root::Dir();
}

std::string VtHostPath(LPCSTR path) {
    return path == nullptr ? std::string() : vt::path::ToHost(path);
}
