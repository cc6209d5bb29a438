// Platform-internal: the soundness check a shared object passes before the
// ELF dynamic loader is given it. The dynamic loader trusts the file: it maps
// every loadable segment as the program headers say and then reads the
// dynamic section, the symbol, string, hash and version tables and the
// relocations through that mapping, and writes where the relocations say. A
// truncated or damaged file therefore kills the process (a bus error past the
// end of the file, a fault on a wild address, a division by an empty hash
// table) instead of failing to load. The check reads the file with pread
// only, never through a mapping, so a file that shrinks while it is checked
// gives a short read, not a signal.
#pragma once

#include <cstdint>
#include <string>

namespace vt::host {

// Whether the 64-bit ELF shared object open on fd, fileSize bytes long, is
// whole and consistent in everything the dynamic loader reads, maps, writes
// or calls while it loads the object: "" when it is, else a short reason.
std::string CheckElfImage(int fd, uint64_t fileSize);

}  // namespace vt::host
