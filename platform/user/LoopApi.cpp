/*
 * Exposes the thread's loop to callers through plain functions: each call goes to its vt::loop
 * counterpart on the calling thread, and handles are that layer's ids unchanged, so a failed watch
 * still gives 0.
 */
#include "user/LoopApi.h"

#include "user/LoopWatch.h"

// Interest and readiness bits cross this layer without translation, so both sets of values must
// stay equal.
static_assert(VT_WATCH_READABLE == vt::loop::kReadable && VT_WATCH_WRITABLE == vt::loop::kWritable &&
              VT_WATCH_ERROR == vt::loop::kError && VT_WATCH_HANGUP == vt::loop::kHangup);

VTWATCH VtWatchDescriptor(int fd, DWORD dwInterest, std::function<void(DWORD dwReady)> fn) {
    return vt::loop::Watch(fd, dwInterest, [fn = std::move(fn)](unsigned ready) { fn(ready); });
}

void VtSetWatchInterest(VTWATCH watch, DWORD dwInterest) {
    vt::loop::SetInterest(watch, dwInterest);
}

void VtUnwatchDescriptor(VTWATCH watch) {
    vt::loop::Unwatch(watch);
}

VTTIMER VtAddLoopTimer(DWORD dwDelayMs, std::function<void()> fn) {
    return vt::loop::AddTimer(std::chrono::milliseconds(dwDelayMs), std::move(fn));
}

void VtCancelLoopTimer(VTTIMER timer) {
    vt::loop::CancelTimer(timer);
}
