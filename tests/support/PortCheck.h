// Network helpers of the tests that need the C library's own socket
// and namespace calls (kept out of files that include the platform headers).
#pragma once

#include <functional>
#include <string>

#include "support/Loopback.h"

namespace vt::test {

// Whether this process may bind port 80 of loopback addresses.
bool CanBindPort80();

enum class Offline {
    Ran,          // body ran offline and the thread is back in its namespace
    Unavailable,  // no namespace could be made (an ordinary user outside a
                  // user namespace of its own): body did not run
    NotRestored,  // body ran, but the thread could not return
};

// Runs body on the calling thread inside a fresh private network namespace
// (no interface, no name server reachable), then returns to the original
// one. A test skips on Unavailable, with kOfflineSkip as its reason.
Offline RunOffline(const std::function<void()>& body);

inline constexpr const char kOfflineSkip[] =
    "no private network namespace can be made here (needs root or a user namespace of its own; "
    "scripts/test.sh runs the tests inside unshare -rn)";

}  // namespace vt::test
