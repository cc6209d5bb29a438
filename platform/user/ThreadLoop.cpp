#include "user/ThreadLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "user/WindowTable.h"

namespace vt::user {

namespace {

// epoll data value of the wake-up eventfd; watch ids start at 1.
constexpr std::uint64_t kWakeId = 0;
constexpr int kEventBatch = 64;

// Trivially destructible, so they can still be read while the thread's other
// thread-local objects (and, on the main thread, static objects) are being
// destroyed after the holder below.
thread_local ThreadLoop* t_loop = nullptr;
// How many of the thread's loop holders have been destroyed.
thread_local int t_ended = 0;

struct LoopHolder {
    std::shared_ptr<ThreadLoop> loop;
    ~LoopHolder() {
        if (loop) {
            // The thread's remaining windows go first, without messages, so
            // that no posted message can reach a loop that is gone.
            DestroyThreadWindowsSilently();
            loop->Close();
        }
        t_loop = nullptr;
        ++t_ended;
    }
};
thread_local LoopHolder t_holder;

// Every live loop by its thread's id, for PostThreadMessageA. Leaked on
// purpose, as loops end during thread and process exit.
struct LoopRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::weak_ptr<ThreadLoop>> byThread;
};

LoopRegistry& Registry() {
    static auto* registry = new LoopRegistry;
    return *registry;
}

DWORD TickNow() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

unsigned ToEpoll(unsigned interest) {
    unsigned events = 0;
    if (interest & loop::kReadable)
        events |= EPOLLIN | EPOLLRDHUP;
    if (interest & loop::kWritable)
        events |= EPOLLOUT;
    return events;
}

unsigned FromEpoll(unsigned events) {
    unsigned ready = 0;
    if (events & (EPOLLIN | EPOLLPRI))
        ready |= loop::kReadable;
    if (events & EPOLLOUT)
        ready |= loop::kWritable;
    if (events & EPOLLERR)
        ready |= loop::kError;
    if (events & (EPOLLHUP | EPOLLRDHUP))
        ready |= loop::kHangup;
    return ready;
}

int TimeoutMs(std::optional<Clock::time_point> until) {
    if (!until)
        return 0;
    if (*until == Clock::time_point::max())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

bool MsgFilter::Accepts(HWND target, UINT message) const {
    if (hwnd == reinterpret_cast<HWND>(-1)) {
        if (target != nullptr)
            return false;
    } else if (hwnd != nullptr && hwnd != target) {
        return false;
    }
    if (first == 0 && last == 0)
        return true;
    return message >= first && message <= last;
}

ThreadLoop::ThreadLoop() : threadId_(static_cast<DWORD>(gettid())) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0)
        std::abort();  // nothing can run without them
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

ThreadLoop::~ThreadLoop() {
    close(wake_);
    close(epoll_);
}

namespace {

std::shared_ptr<ThreadLoop> Made(LoopHolder& holder) {
    if (!holder.loop) {
        holder.loop = std::make_shared<ThreadLoop>();
        LoopRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.byThread[holder.loop->ThreadId()] = holder.loop;
    }
    t_loop = holder.loop.get();
    return holder.loop;
}

}  // namespace

ThreadLoop& ThreadLoop::Current() {
    return *CurrentShared();
}

std::shared_ptr<ThreadLoop> ThreadLoop::CurrentShared() {
    // Asked for again while the thread's thread-local objects are being
    // destroyed: a second holder, made now, is destroyed after them.
    if (t_ended == 1) {
        thread_local LoopHolder late;
        return Made(late);
    }
    if (t_ended > 1) {
        // Later still: a loop that is never freed.
        static thread_local std::shared_ptr<ThreadLoop>* last = nullptr;
        if (last == nullptr)
            last = new std::shared_ptr<ThreadLoop>(std::make_shared<ThreadLoop>());
        t_loop = last->get();
        return *last;
    }
    return Made(t_holder);
}

ThreadLoop* ThreadLoop::CurrentIfAny() {
    return t_loop;
}

bool ThreadLoop::ArmWake() {
    if (wakeSignalled_)
        return false;
    wakeSignalled_ = true;
    return true;
}

void ThreadLoop::SignalWake() {
    std::uint64_t one = 1;
    // The counter cannot overflow: the owner drains it before each wait.
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

bool ThreadLoop::Post(const MSG& msg) {
    bool signal;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        posted_.push_back(msg);
        posted_.back().time = TickNow();
        signal = ArmWake();
    }
    if (signal)
        SignalWake();
    return true;
}

bool ThreadLoop::Send(std::shared_ptr<SentMessage> sent) {
    bool signal;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        sent_.push_back(std::move(sent));
        signal = ArmWake();
    }
    if (signal)
        SignalWake();
    return true;
}

void ThreadLoop::Wake() {
    bool signal;
    {
        std::lock_guard lock(mutex_);
        signal = ArmWake();
    }
    if (signal)
        SignalWake();
}

int ThreadLoop::RunSent() {
    int handled = 0;
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard lock(mutex_);
            if (sent_.empty())
                return handled;
            sent = std::move(sent_.front());
            sent_.pop_front();
        }
        const MSG& m = sent->msg;
        sent->result = SendMessageA(m.hwnd, m.message, m.wParam, m.lParam);
        sent->done.store(true, std::memory_order_release);
        sent->sender->Wake();
        ++handled;
    }
}

void ThreadLoop::WaitSent(const SentMessage& sent) {
    for (;;) {
        RunSent();
        if (sent.done.load(std::memory_order_acquire))
            return;
        {
            std::lock_guard lock(mutex_);
            if (!sent_.empty())
                continue;
            wakeSignalled_ = false;
        }
        if (sent.done.load(std::memory_order_acquire))
            return;
        // Only the wake-up descriptor: descriptor watches wait for the pump.
        pollfd pfd{wake_, POLLIN, 0};
        poll(&pfd, 1, -1);
        DrainWake();
    }
}

void ThreadLoop::PostQuit(int exitCode) {
    quitPending_ = true;
    quitCode_ = exitCode;
}

bool ThreadLoop::TakePosted(MSG* out, const MsgFilter& filter, bool remove) {
    std::lock_guard lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end();) {
        // Messages for windows destroyed since they were posted are dropped.
        if (it->hwnd != nullptr && !WindowIsAlive(it->hwnd)) {
            it = posted_.erase(it);
            continue;
        }
        if (filter.Accepts(it->hwnd, it->message)) {
            *out = *it;
            if (remove)
                posted_.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

void ThreadLoop::DrainWake() {
    {
        std::lock_guard lock(mutex_);
        wakeSignalled_ = false;
    }
    std::uint64_t count;
    while (read(wake_, &count, sizeof count) > 0) {
    }
}

int ThreadLoop::RunCallbacks(int timeoutMs) {
    std::array<epoll_event, kEventBatch> events;
    int n = epoll_wait(epoll_, events.data(), kEventBatch, timeoutMs);
    ++pollGeneration_;
    int ran = n > 0 ? DispatchReady(events.data(), n) : 0;
    return ran + RunDueLoopTimers();
}

int ThreadLoop::DispatchReady(const epoll_event* events, int count) {
    const std::uint64_t generation = pollGeneration_;
    int ran = 0;
    for (int i = 0; i < count; ++i) {
        // A nested pump inside a callback polled again: what is left of this
        // batch may be stale, and the next poll reports it afresh if not.
        if (pollGeneration_ != generation)
            return ran;
        const std::uint64_t id = events[i].data.u64;
        if (id == kWakeId) {
            DrainWake();
            continue;
        }
        auto it = watches_.find(id);
        if (it == watches_.end() || !it->second.registered)
            continue;
        if (it->second.running) {
            // A nested pump inside this watch's own callback: take the
            // descriptor out of the set until the callback returns, or a
            // level-triggered descriptor would keep the nested pump spinning.
            epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
            it->second.registered = false;
            it->second.suspended = true;
            continue;
        }
        const unsigned ready =
            FromEpoll(events[i].events) & (it->second.interest | loop::kError | loop::kHangup);
        if (ready == 0)
            continue;
        // The callback may remove its own watch: keep it alive on the stack.
        it->second.running = true;
        loop::WatchFn fn = it->second.fn;
        ++ran;
        fn(ready);
        auto after = watches_.find(id);
        if (after != watches_.end()) {
            after->second.running = false;
            if (after->second.suspended) {
                after->second.suspended = false;
                Register(after->second, id);
            }
        }
    }
    return ran;
}

int ThreadLoop::RunDueLoopTimers() {
    int ran = 0;
    // Only timers that exist now and are due now run in this pass, so a
    // callback that re-arms itself with no delay cannot hold the loop.
    const auto now = Clock::now();
    const loop::TimerId limit = nextTimer_;
    for (auto it = loopTimers_.begin(); it != loopTimers_.end() && it->first.first <= now;) {
        if (it->first.second >= limit) {
            ++it;
            continue;
        }
        loop::TimerFn fn = std::move(it->second);
        loopTimerDue_.erase(it->first.second);
        loopTimers_.erase(it);
        ++ran;
        fn();
        // The callback may have added or cancelled any timer.
        it = loopTimers_.begin();
    }
    return ran;
}

bool ThreadLoop::TakePaint(MSG* out, const MsgFilter& filter) {
    for (size_t i = 0; i < paintList_.size();) {
        HWND hwnd = paintList_[i];
        const PaintState state = WindowPaintState(hwnd);
        if (state == PaintState::Done) {
            paintSet_.erase(hwnd);
            paintList_.erase(paintList_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (state == PaintState::Due && filter.Accepts(hwnd, WM_PAINT)) {
            *out = MSG{hwnd, WM_PAINT, 0, 0, TickNow(), {0, 0}};
            return true;
        }
        ++i;
    }
    return false;
}

bool ThreadLoop::TakeTimer(MSG* out, const MsgFilter& filter, bool remove) {
    const auto now = Clock::now();
    for (auto it = timerQueue_.begin(); it != timerQueue_.end() && it->first <= now; ++it) {
        const TimerKey key = it->second;
        if (!filter.Accepts(key.hwnd, WM_TIMER))
            continue;
        WindowTimer& timer = windowTimers_.at(key);
        *out = MSG{key.hwnd, WM_TIMER, key.id, reinterpret_cast<LPARAM>(timer.proc), TickNow(), {0, 0}};
        if (remove) {
            // The next period starts now: a late loop gets one WM_TIMER, not
            // a burst of the periods it missed.
            timerQueue_.erase(it);
            timer.due = now + timer.period;
            timerQueue_.insert({timer.due, key});
        }
        return true;
    }
    return false;
}

std::optional<Clock::time_point> ThreadLoop::NextDeadline() const {
    std::optional<Clock::time_point> next;
    if (!loopTimers_.empty())
        next = loopTimers_.begin()->first.first;
    if (!timerQueue_.empty() && (!next || timerQueue_.begin()->first < *next))
        next = timerQueue_.begin()->first;
    return next;
}

ThreadLoop::Got ThreadLoop::Next(MSG* out, const MsgFilter& filter, bool remove,
                                 std::optional<Clock::time_point> wait, Stop stop) {
    int ran = 0;
    for (;;) {
        // Messages sent from other threads are handled before anything is
        // retrieved, as their senders are waiting.
        ran += RunSent();
        // (1) posted messages, in the order they were posted.
        if (TakePosted(out, filter, remove))
            return Got::Message;
        if (quitPending_) {
            if (remove)
                quitPending_ = false;
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, TickNow(), {0, 0}};
            return Got::Quit;
        }
        // (2) descriptor readiness and loop timers; they dispatch themselves
        // and may have posted something.
        if (remove) {
            ran += RunCallbacks(0);
            if (TakePosted(out, filter, remove))
                return Got::Message;
            if (quitPending_)
                continue;
        }
        // (3) paint, (4) window timers.
        if (TakePaint(out, filter))
            return Got::Message;
        if (TakeTimer(out, filter, remove))
            return Got::Message;

        if (!wait || (ran > 0 && stop == Stop::AfterCallbacks))
            return Got::Nothing;
        if (*wait != Clock::time_point::max() && Clock::now() >= *wait)
            return Got::Nothing;
        auto until = *wait;
        if (auto deadline = NextDeadline(); deadline && *deadline < until)
            until = *deadline;
        {
            // Posters wake us only after the queue has been seen empty here.
            std::lock_guard lock(mutex_);
            if (!posted_.empty() || !sent_.empty())
                continue;
            wakeSignalled_ = false;
        }
        std::array<epoll_event, kEventBatch> events;
        const int n = epoll_wait(epoll_, events.data(), kEventBatch, TimeoutMs(until));
        ++pollGeneration_;
        if (remove) {
            if (n > 0)
                ran += DispatchReady(events.data(), n);
            ran += RunDueLoopTimers();
            continue;
        }
        // A peek cannot run callbacks: it only learns that the wait is over.
        for (int i = 0; i < n; ++i)
            if (events[i].data.u64 == kWakeId)
                DrainWake();
        if (TakePosted(out, filter, false))
            return Got::Message;
        if (n > 0)
            return Got::Nothing;
        // A loop timer that has come due is work for the next removing pump;
        // waiting on would only spin on a deadline that has passed.
        if (auto deadline = NextDeadline(); deadline && *deadline <= Clock::now())
            return Got::Nothing;
    }
}

void ThreadLoop::Register(WatchEntry& entry, loop::WatchId id) {
    epoll_event ev{};
    ev.events = ToEpoll(entry.interest);
    ev.data.u64 = id;
    if (entry.interest != 0 && !entry.registered) {
        entry.registered = epoll_ctl(epoll_, EPOLL_CTL_ADD, entry.fd, &ev) == 0;
    } else if (entry.interest != 0) {
        epoll_ctl(epoll_, EPOLL_CTL_MOD, entry.fd, &ev);
    } else if (entry.registered) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
        entry.registered = false;
    }
}

loop::WatchId ThreadLoop::Watch(int fd, unsigned interest, loop::WatchFn fn) {
    if (fd < 0 || !fn)
        return 0;
    if (auto old = watchByFd_.find(fd); old != watchByFd_.end()) {
        // The descriptor number was closed without Unwatch and has been
        // reused: the new watch replaces the stale one.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.erase(old->second);
        watchByFd_.erase(old);
    }
    const loop::WatchId id = nextWatch_++;
    WatchEntry entry{fd, interest & (loop::kReadable | loop::kWritable), false, false, false, std::move(fn)};
    if (entry.interest == 0) {
        // Registering with no interest checks that the descriptor can be
        // watched at all; the watch then stays paused.
        epoll_event ev{};
        ev.data.u64 = id;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
            return 0;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    } else {
        Register(entry, id);
        if (!entry.registered)
            return 0;
    }
    watches_.emplace(id, std::move(entry));
    watchByFd_[fd] = id;
    return id;
}

void ThreadLoop::SetInterest(loop::WatchId id, unsigned interest) {
    auto it = watches_.find(id);
    if (it == watches_.end())
        return;
    it->second.interest = interest & (loop::kReadable | loop::kWritable);
    if (!it->second.suspended)
        Register(it->second, id);
}

void ThreadLoop::Unwatch(loop::WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end())
        return;
    if (it->second.registered)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watchByFd_.erase(it->second.fd);
    watches_.erase(it);
}

loop::TimerId ThreadLoop::AddTimer(std::chrono::milliseconds delay, loop::TimerFn fn) {
    const loop::TimerId id = nextTimer_++;
    const auto due = Clock::now() + delay;
    loopTimers_.emplace(std::make_pair(due, id), std::move(fn));
    loopTimerDue_[id] = due;
    return id;
}

void ThreadLoop::CancelTimer(loop::TimerId id) {
    auto it = loopTimerDue_.find(id);
    if (it == loopTimerDue_.end())
        return;
    loopTimers_.erase({it->second, id});
    loopTimerDue_.erase(it);
}

UINT_PTR ThreadLoop::SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (hwnd == nullptr) {
        // Thread timers get a fresh id unless an existing one is replaced.
        if (id == 0 || !windowTimers_.contains({nullptr, id}))
            id = nextThreadTimer_++;
    }
    // Periods below the documented minimum of 10 ms are raised to it.
    const UINT ms = elapseMs < 10 ? 10 : elapseMs;
    const TimerKey key{hwnd, id};
    KillWindowTimer(hwnd, id);
    WindowTimer timer{std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms), proc};
    timerQueue_.insert({timer.due, key});
    windowTimers_.emplace(key, timer);
    return hwnd == nullptr ? id : (id == 0 ? 1 : id);
}

bool ThreadLoop::KillWindowTimer(HWND hwnd, UINT_PTR id) {
    auto it = windowTimers_.find({hwnd, id});
    if (it == windowTimers_.end())
        return false;
    timerQueue_.erase({it->second.due, it->first});
    windowTimers_.erase(it);
    return true;
}

void ThreadLoop::KillWindowTimers(HWND hwnd) {
    auto it = windowTimers_.lower_bound({hwnd, 0});
    while (it != windowTimers_.end() && it->first.hwnd == hwnd) {
        timerQueue_.erase({it->second.due, it->first});
        it = windowTimers_.erase(it);
    }
}

void ThreadLoop::MarkForPaint(HWND hwnd) {
    if (paintSet_.insert(hwnd).second)
        paintList_.push_back(hwnd);
}

std::shared_ptr<ThreadLoop> ThreadLoop::OfThread(DWORD threadId) {
    LoopRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byThread.find(threadId);
    return it == registry.byThread.end() ? nullptr : it->second.lock();
}

void ThreadLoop::Close() {
    {
        LoopRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.byThread.find(threadId_);
        if (it != registry.byThread.end() && it->second.lock().get() == this)
            registry.byThread.erase(it);
    }
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        posted_.clear();
        unanswered.swap(sent_);
    }
    // Senders still waiting get 0, as for a window that is gone.
    for (auto& sent : unanswered) {
        sent->done.store(true, std::memory_order_release);
        sent->sender->Wake();
    }
}

}  // namespace vt::user
