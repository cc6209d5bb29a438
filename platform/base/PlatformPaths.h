// The platform root and its path translation, as the platform's documented
// extensions (vtplatform.h): for containers that tell the user where things
// live, and for tests that look at the files a module wrote.
#pragma once

#include <string>

#include "base/WinTypes.h"

// The host path of the platform root (no trailing slash), set up on first
// use: $VT_ROOT, or else a folder under the user's data directory.
std::string VtRootDirectory();

// The host path a module's path names: "C:\APP\X.DLL" lies under the root's
// drive_c, either slash separates, other paths pass through. Empty for NULL.
std::string VtHostPath(LPCSTR path);
