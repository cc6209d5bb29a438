// Sending, posting and retrieving messages; timers; registered messages.

#include <map>
#include <mutex>
#include <string>

#include "user/ThreadLoop.h"
#include "user/WinUserInternal.h"

namespace vt::user {

namespace {

constexpr UINT kFirstRegistered = 0xC000;

// Inclusive: 0xC000 through 0xFFFF leaves room for 16384 names.
constexpr UINT kLastRegistered = 0xFFFF;

// One table for the process, as the names must give the same numbers to
// every module. Leaked on purpose: modules register while static objects
// are being made and unmade.
struct RegisteredMessages {
    // Guards both the map and the counter, so that two threads registering one new name at once
    // get the same number.
    std::mutex mutex;
    std::map<std::string, UINT, CaseLess> byName;
    UINT next = kFirstRegistered;
};

RegisteredMessages& Registered() {
    static auto* table = new RegisteredMessages;
    return *table;
}

}  // namespace

}  // namespace vt::user

using namespace vt::user;

extern "C" {

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadLoop> foreign;
    // A window of this thread has its procedure called directly, inside this call, ahead of
    // anything still queued.
    if (Window* w = OwnWindowOrOwner(hwnd, &foreign))
        return w->proc ? w->proc(hwnd, message, wParam, lParam) : 0;
    if (!foreign)
        return 0;
    // Another thread's window: its thread handles the message while this
    // one waits, handling what is sent to it meanwhile.
    auto sent = std::make_shared<SentMessage>();
    sent->msg = MSG{hwnd, message, wParam, lParam, 0, {0, 0}};
    // The handling thread wakes this loop when the result is ready, so it must be set before the
    // message is handed over.
    sent->sender = ThreadLoop::CurrentShared();
    if (!foreign->Send(sent)) {
        SetUserError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Waiting needs only this thread's loop; keeping the other one would hold its descriptors open
    // after its thread has ended.
    foreign.reset();
    // Runs messages sent to this thread while it waits, so two threads sending to each other do
    // not deadlock. If the other loop closes first, the wait ends without the message being
    // handled.
    sent->sender->WaitSent(*sent);
    return sent->result;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const MSG msg{hwnd, message, wParam, lParam, 0, {0, 0}};
    if (hwnd == nullptr)
        return ThreadLoop::Current().Post(msg);
    auto owner = WindowOwner(hwnd);
    // The shared pointer keeps the loop alive during the call, but its thread may be ending: a
    // closed loop refuses the message, which is reported like a missing window.
    if (!owner || !owner->Post(msg)) {
        SetUserError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto loop = ThreadLoop::OfThread(threadId);
    // A thread has a loop only once it has used one, so posting to a thread that never did fails
    // here.
    if (!loop || !loop->Post(MSG{nullptr, message, wParam, lParam, 0, {0, 0}})) {
        SetUserError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    // Sets a flag rather than queueing a message: posted messages that pass the filter are
    // retrieved before the quit, and a second call before then replaces the exit code.
    ThreadLoop::Current().PostQuit(exitCode);
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
    if (name == nullptr || *name == '\0') {
        SetUserError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    RegisteredMessages& table = Registered();
    std::lock_guard lock(table.mutex);
    if (auto it = table.byName.find(name); it != table.byName.end())
        return it->second;
    // Checked after the lookup, so known names still resolve when the range is used up. The last
    // number, 0xFFFF, leaves next at 0x10000, which UINT can hold.
    if (table.next > kLastRegistered) {
        SetUserError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const UINT number = table.next++;
    table.byName.emplace(name, number);
    return number;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    // A window handle of -1 asks for messages without a window, so it is not looked up. The -1
    // returned for bad arguments is nonzero: a caller testing only for zero would carry on.
    if (msg == nullptr ||
        (hwnd != nullptr && hwnd != reinterpret_cast<HWND>(-1) && OwnWindow(hwnd) == nullptr))
        return -1;
    const MsgFilter filter{hwnd, first, last};
    const auto got = ThreadLoop::Current().Next(msg, filter, true, Clock::time_point::max());
    // WM_QUIT ends the loop however it was queued.
    return got == ThreadLoop::Got::Quit || msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (msg == nullptr)
        return FALSE;
    const MsgFilter filter{hwnd, first, last};
    // With no wait time the call never blocks. Without PM_REMOVE the message or quit stays pending
    // and no descriptor or timer callbacks run, though messages sent by other threads are still
    // handled.
    const auto got = ThreadLoop::Current().Next(msg, filter, (remove & PM_REMOVE) != 0, std::nullopt);
    return got == ThreadLoop::Got::Nothing ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG*) {
    // There is no keyboard: nothing is ever translated.
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    // The loop puts a timer's callback in lParam. This comes before the null window test because
    // thread timers have no window.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI WaitMessage(void) {
    MSG msg;
    // Peeks without removing, so the message is still there for the next retrieval. A ready
    // descriptor or a due loop timer also ends the wait, with nothing written to msg.
    ThreadLoop::Current().Next(&msg, MsgFilter{}, false, Clock::time_point::max());
    return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (hwnd != nullptr && OwnWindow(hwnd) == nullptr)
        return 0;
    // Without a window, an id that names no existing timer is replaced by a fresh one, so callers
    // must keep the returned id for KillTimer.
    return ThreadLoop::Current().SetWindowTimer(hwnd, id, elapse, proc);
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd != nullptr && OwnWindow(hwnd) == nullptr)
        return FALSE;
    // The loop makes WM_TIMER at retrieval, from the timers that are due, so a killed timer leaves
    // none behind in the queue.
    if (!ThreadLoop::Current().KillWindowTimer(hwnd, id)) {
        SetUserError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
