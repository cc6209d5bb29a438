// Pumping the calling thread's message loop from code that waits: the
// container between calls, tests, blocking calls that must keep the thread's
// windows and sockets alive.
#pragma once

#include <functional>

#include "base/WinTypes.h"

// Retrieves and dispatches the thread's messages (and runs its descriptor and
// timer callbacks) until `done` returns true or `timeoutMs` have passed.
// `done` is checked before the first wait and after every message. Returns
// whether `done` held at the end. A WM_QUIT that arrives ends the pump early
// and stays pending for the outer loop. INFINITE waits without a bound.
BOOL VtPumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Pumps for `ms` milliseconds, whatever arrives.
void VtPumpFor(DWORD ms);
