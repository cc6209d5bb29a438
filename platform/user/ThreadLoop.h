// The message loop of one thread (internal to platform/user).
//
// One ThreadLoop exists per thread that uses windows, messages or LoopWatch,
// made on first use and ended with the thread. It owns the thread's queue of
// posted messages, its descriptor watches and loop timers (one epoll
// descriptor, plus an eventfd through which other threads wake it), and the
// thread's window timers. Post(), Send() and Wake() may be called from any
// thread; everything else belongs to the owning thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "user/LoopWatch.h"
#include "user/WinUser.h"

struct epoll_event;

namespace vt::user {

class ThreadLoop;

using Clock = std::chrono::steady_clock;

// Which messages a retrieval accepts (GetMessageA / PeekMessageA filters).
struct MsgFilter {
    HWND hwnd = nullptr;  // nullptr: any; (HWND)-1: thread messages only
    UINT first = 0;       // first == last == 0: every message
    UINT last = 0;

    bool Accepts(HWND target, UINT message) const;
};

// A message sent from another thread, waiting for the owner to handle it.
struct SentMessage {
    MSG msg{};
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadLoop> sender;
};

class ThreadLoop {
public:
    ThreadLoop();
    ~ThreadLoop();
    ThreadLoop(const ThreadLoop&) = delete;
    ThreadLoop& operator=(const ThreadLoop&) = delete;

    // The calling thread's loop, made on first use.
    static ThreadLoop& Current();
    static std::shared_ptr<ThreadLoop> CurrentShared();
    // The calling thread's loop if it has one already.
    static ThreadLoop* CurrentIfAny();
    // The loop of the thread with this id (GetCurrentThreadId), if it has one.
    static std::shared_ptr<ThreadLoop> OfThread(DWORD threadId);

    // Any thread: appends to the queue and wakes the owner. Never blocks
    // beyond a short lock; false once the owning thread has ended.
    bool Post(const MSG& msg);
    // Any thread but the owner: queues a sent message, which the owner
    // handles when it next retrieves messages (or ends, with result 0).
    bool Send(std::shared_ptr<SentMessage> sent);
    // Any thread: wakes the owner's wait without a message.
    void Wake();

    // Owner thread: waits for `sent` to be handled by its target thread,
    // handling messages sent to this thread meanwhile.
    void WaitSent(const SentMessage& sent);

    // Owner thread. -----------------------------------------------------
    enum class Got { Message, Quit, Nothing };
    // Runs the phases in order (see WinUser.h) and returns the first message
    // that passes the filter. `wait` is how long to block when nothing is
    // there: nullopt returns Nothing at once, Clock::time_point::max() waits
    // without bound. With Stop::AfterCallbacks the call also returns Nothing
    // once descriptor or loop-timer callbacks (or messages sent from other
    // threads) have run, so that a waiter can look at what they changed.
    enum class Stop { OnMessage, AfterCallbacks };
    Got Next(MSG* out, const MsgFilter& filter, bool remove, std::optional<Clock::time_point> wait,
             Stop stop = Stop::OnMessage);
    void PostQuit(int exitCode);

    loop::WatchId Watch(int fd, unsigned interest, loop::WatchFn fn);
    void SetInterest(loop::WatchId id, unsigned interest);
    void Unwatch(loop::WatchId id);
    loop::TimerId AddTimer(std::chrono::milliseconds delay, loop::TimerFn fn);
    void CancelTimer(loop::TimerId id);

    UINT_PTR SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
    bool KillWindowTimer(HWND hwnd, UINT_PTR id);
    void KillWindowTimers(HWND hwnd);

    // The owning thread's id (as gettid reports it).
    DWORD ThreadId() const { return threadId_; }

    // Puts a window on the list that the paint phase looks at.
    void MarkForPaint(HWND hwnd);

    // At thread end: later posts fail and queued messages are dropped.
    void Close();

private:
    struct WatchEntry {
        int fd;
        unsigned interest;
        bool registered;  // in the epoll set (interest != 0)
        bool running;     // its callback is on the stack
        bool suspended;   // out of the epoll set while a nested pump runs
        loop::WatchFn fn;
    };
    struct TimerKey {
        HWND hwnd;
        UINT_PTR id;
        auto operator<=>(const TimerKey&) const = default;
    };
    struct WindowTimer {
        Clock::duration period;
        Clock::time_point due;
        TIMERPROC proc;
    };

    bool TakePosted(MSG* out, const MsgFilter& filter, bool remove);
    // Handles every message sent from other threads; returns how many.
    int RunSent();
    // Each returns how many callbacks ran.
    int RunCallbacks(int timeoutMs);
    int DispatchReady(const ::epoll_event* events, int count);
    int RunDueLoopTimers();
    bool TakePaint(MSG* out, const MsgFilter& filter);
    bool TakeTimer(MSG* out, const MsgFilter& filter, bool remove);
    std::optional<Clock::time_point> NextDeadline() const;
    void Register(WatchEntry& entry, loop::WatchId id);
    void DrainWake();
    // Under mutex_: true when the caller must write the wake-up descriptor
    // (once per wait, however many threads post).
    bool ArmWake();
    void SignalWake();

    DWORD threadId_ = 0;
    int epoll_ = -1;
    int wake_ = -1;

    // Shared with posting threads, under mutex_.
    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    bool wakeSignalled_ = false;
    bool closed_ = false;

    // Owner thread only.
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::uint64_t pollGeneration_ = 0;  // bumped by every epoll_wait
    loop::WatchId nextWatch_ = 1;
    std::unordered_map<loop::WatchId, WatchEntry> watches_;
    std::unordered_map<int, loop::WatchId> watchByFd_;
    loop::TimerId nextTimer_ = 1;
    std::map<std::pair<Clock::time_point, loop::TimerId>, loop::TimerFn> loopTimers_;
    std::unordered_map<loop::TimerId, Clock::time_point> loopTimerDue_;
    std::map<TimerKey, WindowTimer> windowTimers_;
    std::set<std::pair<Clock::time_point, TimerKey>> timerQueue_;
    UINT_PTR nextThreadTimer_ = 1;
    std::vector<HWND> paintList_;  // in the order windows became invalid
    std::set<HWND> paintSet_;
};

}  // namespace vt::user
