// Platform-internal: the platform root, the one directory that holds the
// registry store and drive C (with the Windows and system directories). It
// is $VT_ROOT, read on every call, or else $XDG_DATA_HOME/vantorel/root
// ($HOME/.local/share/vantorel/root). A root without its marker is set up on
// first use: the Windows, system and temporary directories are created and
// the files of the system/ folder beside libvtplatform.so are copied into
// the system directory. All results are host paths without a trailing slash.
#pragma once

#include <string>

namespace vt::root {

std::string Dir();
std::string WindowsDir();
std::string SystemDir();
std::string TempDir();
// The folder whose files seed a new root's system directory.
std::string SystemSourceDir();

}  // namespace vt::root
