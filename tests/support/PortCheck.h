// Network helpers of the tests that need the C library's own socket
// and namespace calls (kept out of files that include the platform headers).
#pragma once

#include <functional>
#include <string>

#include "support/Loopback.h"

namespace vt::test {

// Whether this process may bind port 80 of loopback addresses.
bool CanBindPort80();

// Runs body on the calling thread inside a fresh private network namespace
// (no interface, no name server reachable), then returns to the original
// one. false, without running body, when no namespace can be made.
bool RunOffline(const std::function<void()>& body);

}  // namespace vt::test
