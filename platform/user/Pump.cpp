/*
 * Keeps a waiting thread responsive by alternating between testing the caller's condition and
 * taking one step of the thread's loop, until the condition holds, time runs out or a quit
 * arrives.
 */
#include "user/Pump.h"

#include "user/ThreadLoop.h"

using vt::user::Clock;
using vt::user::ThreadLoop;

BOOL VtPumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    ThreadLoop& loop = ThreadLoop::Current();
    const auto deadline = timeoutMs == INFINITE ? Clock::time_point::max()
                                                : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done && done())
            return TRUE;
        MSG msg;
        // AfterCallbacks makes Next return Nothing once callbacks or sent messages have run, so
        // done is tested again even if no message was posted. Nothing therefore ends the pump only
        // when the deadline has passed.
        switch (loop.Next(&msg, {}, true, deadline, ThreadLoop::Stop::AfterCallbacks)) {
            case ThreadLoop::Got::Message:
                DispatchMessageA(&msg);
                break;
            case ThreadLoop::Got::Quit:
                // Left for the loop that owns the thread.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return done && done() ? TRUE : FALSE;
            case ThreadLoop::Got::Nothing:
                if (Clock::now() >= deadline)
                    return done && done() ? TRUE : FALSE;
                break;
        }
    }
}

void VtPumpFor(DWORD ms) {
    VtPumpUntil(nullptr, ms);
}
