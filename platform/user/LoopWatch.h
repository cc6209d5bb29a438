// Internal seam between the message loop and the services that need to be
// woken by file descriptors or by time: the socket layer above all.
//
// Every function acts on the calling thread's loop (one loop per thread, made
// on first use). Callbacks run on that thread only, from inside the thread's
// message pump (GetMessageA, PeekMessageA with PM_REMOVE, or the pump helpers),
// one at a time, and never re-entrantly for the same watch or timer. A callback
// may add, change or remove any watch or timer, its own included, and may run
// a nested message pump.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vt::loop {

// Readiness bits, both as the interest of a watch and as what a callback gets.
enum Ready : unsigned {
    kReadable = 1u << 0,
    kWritable = 1u << 1,
    kError = 1u << 2,   // reported whatever the interest
    kHangup = 1u << 3,  // reported whatever the interest
};

using WatchId = std::uint64_t;
using WatchFn = std::function<void(unsigned ready)>;

// Starts watching fd; fn runs (level-triggered) whenever fd is ready for a bit
// of `interest`, or has an error or hang-up. Returns 0 when fd cannot be watched.
WatchId Watch(int fd, unsigned interest, WatchFn fn);

// Changes what a watch waits for; 0 pauses it without removing it.
void SetInterest(WatchId id, unsigned interest);

// Stops a watch. After this returns its callback never runs again, even when
// the pump had already seen the descriptor ready in the current pass.
void Unwatch(WatchId id);

using TimerId = std::uint64_t;
using TimerFn = std::function<void()>;

// A one-shot timer on the calling thread's loop, due after `delay`.
TimerId AddTimer(std::chrono::milliseconds delay, TimerFn fn);

// Cancels a timer that has not fired; unknown or fired ids are ignored.
void CancelTimer(TimerId id);

}  // namespace vt::loop
