// Loopback addresses owned by one test process.
//
// Many test processes run side by side (ctest -j, a second build tree, a
// benchmark), and several of them serve on port 80 of a loopback address.
// Each process therefore claims a network 127.N.0.0/16 of its own: it binds
// a marker socket on 127.N.0.1 (no address reuse) and keeps it open until it
// exits, so no other process can claim the same N while it runs. Group 0 of
// the network holds the marker; tests use groups 1 to 255.
#pragma once

#include <string>

namespace vt::test {

// The second byte N of this process's own network, claimed on first use
// (thread-safe). When no network can be claimed (every N is taken, or the
// loopback device cannot be bound) it falls back to an N derived from the
// process number, unclaimed.
int OwnLoopbackNetwork();

// Claims the first free network N probing from N = 1 + first % 254 upward
// (wrapping), for the life of the process; what OwnLoopbackNetwork() does
// once with a start taken from the process number. Returns 1 + first % 254,
// unclaimed, when nothing could be claimed.
int ClaimLoopbackNetwork(int first);

// 127.N.group.host on this process's own network; group must not be 0.
std::string LoopbackAddress(int group, int host);

}  // namespace vt::test
