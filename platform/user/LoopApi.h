// The calling thread's message loop watching descriptors and running
// callbacks after a delay, as the platform's documented extension
// (vtplatform.h): for a container that talks to another process over pipes
// on the same loop that drives its controls.
//
// Every call acts on the calling thread's loop. Callbacks run on that thread
// only, from inside its message pump (GetMessageA, PeekMessageA with
// PM_REMOVE, VtPumpUntil), one at a time; a callback may add, change or
// remove any watch or timer, its own included.
#pragma once

#include <cstdint>
#include <functional>

#include "base/WinTypes.h"

// Readiness bits: the interest of a watch, and what its callback is told.
#define VT_WATCH_READABLE 0x1u
#define VT_WATCH_WRITABLE 0x2u
// Told whatever the interest.
#define VT_WATCH_ERROR 0x4u
#define VT_WATCH_HANGUP 0x8u

typedef std::uint64_t VTWATCH;
typedef std::uint64_t VTTIMER;

// Starts watching descriptor fd: fn runs (level-triggered) while fd is ready
// for a bit of dwInterest, or has an error or hang-up. 0 when fd cannot be
// watched.
VTWATCH VtWatchDescriptor(int fd, DWORD dwInterest, std::function<void(DWORD dwReady)> fn);

// Changes what a watch waits for; 0 pauses it.
void VtSetWatchInterest(VTWATCH watch, DWORD dwInterest);

// Stops a watch: its callback never runs again once this returns.
void VtUnwatchDescriptor(VTWATCH watch);

// Runs fn once, dwDelayMs milliseconds from now.
VTTIMER VtAddLoopTimer(DWORD dwDelayMs, std::function<void()> fn);

// Cancels a timer that has not run; unknown or spent ones are ignored.
void VtCancelLoopTimer(VTTIMER timer);
