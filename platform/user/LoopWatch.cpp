/*
 * Routes each call to the calling thread's own ThreadLoop, which holds the watches and timers. An
 * id must therefore be used on the thread that got it; another thread's loop looks it up among its
 * own.
 */
#include "user/LoopWatch.h"

#include "user/ThreadLoop.h"

namespace vt::loop {

using user::ThreadLoop;

WatchId Watch(int fd, unsigned interest, WatchFn fn) {
    return ThreadLoop::Current().Watch(fd, interest, std::move(fn));
}

void SetInterest(WatchId id, unsigned interest) {
    ThreadLoop::Current().SetInterest(id, interest);
}

void Unwatch(WatchId id) {
    ThreadLoop::Current().Unwatch(id);
}

TimerId AddTimer(std::chrono::milliseconds delay, TimerFn fn) {
    return ThreadLoop::Current().AddTimer(delay, std::move(fn));
}

void CancelTimer(TimerId id) {
    ThreadLoop::Current().CancelTimer(id);
}

}  // namespace vt::loop
