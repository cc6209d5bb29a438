/*
 * Checks the message queue, timers and windows across threads: posting, sending, quitting and what
 * is left when a thread ends. Most tests make a Recorder window, post or send to it, pump, and
 * compare the log its procedure has filled. The log is shared by all windows of that class and has
 * no lock; this works because these windows belong to the test thread, so the procedure runs there
 * even for messages posted by other threads. The quit tests take the pending WM_QUIT out of the
 * queue themselves, since it would end the next test's pump.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/LastError.h"
#include "base/SystemInfo.h"
#include "user/User.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kMsgFromThread = WM_USER + 7;

// A plain window whose procedure records what it gets.
struct Recorder {
    static std::vector<MSG>& Log() {
        static std::vector<MSG> log;
        return log;
    }
    // When each WM_TIMER reached the procedure.
    static std::vector<std::chrono::steady_clock::time_point>& TimerStamps() {
        static std::vector<std::chrono::steady_clock::time_point> stamps;
        return stamps;
    }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // Creation and other system messages are left out, so the tests can compare exact log
        // sizes.
        if (message >= WM_USER || message == WM_TIMER || message == WM_PAINT)
            Log().push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
        if (message == WM_TIMER)
            TimerStamps().push_back(std::chrono::steady_clock::now());
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    // Registers the class on the first call and reuses it afterwards, as a second registration of
    // the same name would fail. The log is emptied on each call, but the timer stamps are not.
    static HWND Make() {
        static const ATOM atom = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = "VtRecorder";
            return RegisterClassA(&wc);
        }();
        EXPECT_NE(atom, 0);
        Log().clear();
        return CreateWindowExA(0, "VtRecorder", "rec", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                               nullptr);
    }
};

TEST(PostMessage, TenThreadsAllArriveEachInItsOwnOrder) {
    HWND hwnd = Recorder::Make();
    ASSERT_NE(hwnd, nullptr);
    constexpr int kThreads = 10;
    constexpr int kPerThread = 2000;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread spins until all ten have started, so the posts really compete with each
            // other.
            ++started;
            while (started.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(PostMessageA(hwnd, kMsgFromThread, t, i));
        });
    }
    // Pumps while the threads are still posting. The condition is met at 10 * 2000 = 20000
    // messages; the last argument is a time limit in milliseconds.
    const bool all = VtPumpUntil(
        [&] { return Recorder::Log().size() == static_cast<size_t>(kThreads * kPerThread); }, 20000);
    // Joined before the first ASSERT that follows, as leaving the test with joinable threads would
    // end the process.
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(all);
    // The next number due from each thread. Threads may interleave freely, but a lost, repeated or
    // swapped message makes lParam differ from its entry.
    std::vector<LPARAM> next(kThreads, 0);
    for (const MSG& m : Recorder::Log()) {
        ASSERT_EQ(m.message, kMsgFromThread);
        ASSERT_LT(m.wParam, static_cast<WPARAM>(kThreads));
        ASSERT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
        ++next[m.wParam];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
    DestroyWindow(hwnd);
}

TEST(PostMessage, ToADestroyedWindowIsRefusedAndQueuedOnesAreDropped) {
    HWND hwnd = Recorder::Make();
    ASSERT_TRUE(PostMessageA(hwnd, kMsgFromThread, 1, 1));
    // The first message is still queued here, as nothing has pumped since it was posted.
    ASSERT_TRUE(DestroyWindow(hwnd));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(hwnd, kMsgFromThread, 2, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(Recorder::Log().empty());
}

TEST(SendMessage, CallsTheProcedureAtOnceOnTheOwningThread) {
    HWND hwnd = Recorder::Make();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 5, 6), 0);
    // There was no pump in between, so the entry can only come from a direct call of the
    // procedure.
    ASSERT_EQ(Recorder::Log().size(), 1u);
    EXPECT_EQ(Recorder::Log()[0].wParam, 5u);

    // From another thread DestroyWindow fails; posting works.
    std::thread other([&] {
        SetLastError(0);
        EXPECT_FALSE(DestroyWindow(hwnd));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(PostMessageA(hwnd, WM_USER + 2, 0, 0));
    });
    other.join();
    EXPECT_TRUE(IsWindow(hwnd));
    // One entry from the send above and one from the other thread's post.
    EXPECT_TRUE(VtPumpUntil([&] { return Recorder::Log().size() == 2; }, 2000));
    DestroyWindow(hwnd);
}

// A window on a worker thread that runs its own loop until told to stop.
struct WorkerWindow {
    // Written by the worker before it sets `ready`. The atomic flag makes the handle visible to
    // the thread that sees it true.
    HWND hwnd = nullptr;
    std::atomic<bool> ready{false};
    std::thread thread;
    // Also serves as the procedure of a window on the test thread, so that both sides can answer
    // the doubling message.
    static LRESULT CALLBACK Proc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_USER + 3)
            return static_cast<LRESULT>(wParam * 2);
        if (message == WM_USER + 4) {
            // Sends back to the thread that is waiting for this very message.
            return SendMessageA(reinterpret_cast<HWND>(lParam), WM_USER + 3, wParam, 0) + 1;
        }
        // The quit ends the worker's GetMessage loop, without which the join in the destructor
        // would not return.
        if (message == WM_CLOSE) {
            DestroyWindow(h);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(h, message, wParam, lParam);
    }
    WorkerWindow() {
        thread = std::thread([this] {
            static const ATOM atom = [] {
                WNDCLASSA wc{};
                wc.lpfnWndProc = Proc;
                wc.lpszClassName = "VtWorker";
                return RegisterClassA(&wc);
            }();
            (void)atom;
            // Created inside the thread because a window belongs to the thread that creates it,
            // and its messages are handled there.
            hwnd =
                CreateWindowExA(0, "VtWorker", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
            ready = true;
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0))
                DispatchMessageA(&msg);
        });
        // Gives up after 5 s instead of hanging, so the constructor can return with no window yet.
        // Users must check `ready` first.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!ready && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    ~WorkerWindow() {
        // Posted, so the worker destroys the window on its own thread, as DestroyWindow requires.
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        thread.join();
    }
};

TEST(SendMessage, ToAnotherThreadsWindowWaitsForItsAnswer) {
    WorkerWindow worker;
    ASSERT_TRUE(worker.ready);
    struct Case {
        WPARAM in;
        LRESULT out;
    };
    const Case kCases[] = {{1, 2}, {21, 42}, {0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SendMessageA(worker.hwnd, WM_USER + 3, c.in, 0), c.out);
    }
    // The worker sends back to us while we wait: we answer it meanwhile.
    static const ATOM doubler = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = WorkerWindow::Proc;
        wc.lpszClassName = "VtDoubler";
        return RegisterClassA(&wc);
    }();
    (void)doubler;
    // Owned by the test thread, which must therefore serve it while blocked in the send below.
    HWND local =
        CreateWindowExA(0, "VtDoubler", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    // The worker gets 10 and sends it back to the local window, which answers 20; the worker adds
    // 1 and returns 21. If a waiting sender did not serve incoming sends, the two threads would
    // block each other.
    EXPECT_EQ(SendMessageA(worker.hwnd, WM_USER + 4, 10, reinterpret_cast<LPARAM>(local)), 21);
    DestroyWindow(local);
}

TEST(SendMessage, ToAWindowWhoseThreadEndsAnswersZero) {
    HWND hwnd = nullptr;
    // The join ends the owner before the send, so no thread is left to answer for this window.
    std::thread([&] {
        hwnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    }).join();
    SetLastError(0);
    EXPECT_EQ(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(RegisteredMessage, SameNameSameNumberEverywhere) {
    const UINT a = RegisterWindowMessageA("VtTest.KeepAlive");
    const UINT b = RegisterWindowMessageA("VtTest.Other");
    EXPECT_GE(a, 0xC000u);
    // Registered messages lie between 0xC000 and 0xFFFF, apart from the WM_USER numbers of the
    // tests.
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageA("VtTest.KeepAlive"), a);
    // The name is compared without regard to case.
    EXPECT_EQ(RegisterWindowMessageA("vttest.keepalive"), a);
    UINT fromThread = 0;
    std::thread([&] { fromThread = RegisterWindowMessageA("VtTest.KeepAlive"); }).join();
    EXPECT_EQ(fromThread, a);
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SetTimer, ThreeHundredMsFiresAboutThreeTimesASecondNeverTwiceInAPeriod) {
    HWND hwnd = Recorder::Make();
    EXPECT_EQ(SetTimer(hwnd, 1, 300, nullptr), 1u);
    // Make leaves these stamps alone, so ticks from an earlier test would spoil the count and the
    // gaps.
    Recorder::TimerStamps().clear();
    VtPumpFor(2000);
    for (const MSG& m : Recorder::Log())
        EXPECT_EQ(m.wParam, 1u);
    // From here on the log shows just what arrives after KillTimer, since nothing pumps in
    // between.
    Recorder::Log().clear();
    const auto at = Recorder::TimerStamps();
    // 2 s of pumping: ticks at 300, 600, ..., 1800 ms.
    EXPECT_GE(at.size(), 5u);
    // Six ticks are expected; one more or less is allowed for a loaded machine.
    EXPECT_LE(at.size(), 7u);
    // A gap may fall 10 ms short of the period, but two ticks within one period would fail.
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], 290ms) << i;
    EXPECT_TRUE(KillTimer(hwnd, 1));
    // The first call removed the timer, so the second finds none.
    EXPECT_FALSE(KillTimer(hwnd, 1));
    VtPumpFor(400);
    for (const MSG& m : Recorder::Log())
        EXPECT_NE(m.message, static_cast<UINT>(WM_TIMER));
    DestroyWindow(hwnd);
}

TEST(SetTimer, ALateLoopGetsOneTickNotABurst) {
    HWND hwnd = Recorder::Make();
    SetTimer(hwnd, 7, 50, nullptr);
    // The thread is busy for twenty periods without pumping.
    std::this_thread::sleep_for(1000ms);
    // Shorter than the 50 ms period, so the overdue tick is delivered without leaving a full
    // period for another.
    VtPumpFor(30);
    int ticks = 0;
    for (const MSG& m : Recorder::Log())
        ticks += m.message == WM_TIMER;
    EXPECT_EQ(ticks, 1);
    DestroyWindow(hwnd);
}

TEST(SetTimer, TimerProcAndThreadTimers) {
    // Static because the callback has to convert to a plain function pointer and so cannot
    // capture. The reset below matters when the test is run repeatedly in one process.
    static int procCalls = 0;
    procCalls = 0;
    // Without a window the passed id is not used; the returned one names the timer, and KillTimer
    // needs it.
    const UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT msg, UINT_PTR, DWORD) {
        EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
        ++procCalls;
    });
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(VtPumpUntil([] { return procCalls >= 2; }, 2000));
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(SetTimer, DestroyedWindowLosesItsTimers) {
    HWND hwnd = Recorder::Make();
    SetTimer(hwnd, 1, 10, nullptr);
    DestroyWindow(hwnd);
    // Six periods of the timer, time enough for a tick that outlived its window to show up.
    VtPumpFor(60);
    EXPECT_TRUE(Recorder::Log().empty());
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
}

TEST(MessageLoop, GetMessageEndsOnQuitAfterPostedMessages) {
    HWND hwnd = Recorder::Make();
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    DestroyWindow(hwnd);
}

TEST(MessageLoop, PeekFiltersAndNoRemove) {
    HWND a = Recorder::Make();
    // Created directly, as the Make call above has already registered the class.
    HWND b =
        CreateWindowExA(0, "VtRecorder", "b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    PostMessageA(a, WM_USER + 1, 0, 0);
    PostMessageA(b, WM_USER + 2, 0, 0);
    PostMessageA(a, WM_USER + 3, 0, 0);
    MSG msg;
    // The window filter skips the older message for the first window. PM_NOREMOVE leaves this one
    // in the queue, where it is found again below.
    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    // The number filter takes the newest message ahead of the two older ones, which then come out
    // in the order they were posted.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, a);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 100, PM_REMOVE));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(MessageLoop, PumpUntilTimesOutWhenNothingHappens) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VtPumpUntil([] { return false; }, 100));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, 100ms);
    EXPECT_LT(spent, 1000ms);
}

TEST(MessageLoop, PumpStopsAtQuitAndLeavesItPending) {
    HWND hwnd = Recorder::Make();
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    PostQuitMessage(4);
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    // False here means the quit ended the pump: the condition cannot become true, and the time
    // check below rules out the 5 s limit.
    EXPECT_FALSE(VtPumpUntil([] { return false; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    // Posted messages come before the quit, which is still there afterwards.
    ASSERT_EQ(Recorder::Log().size(), 2u);
    MSG msg;
    // Besides proving that the quit was put back, this takes it out of the queue.
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 4u);
    DestroyWindow(hwnd);
}

TEST(PostThreadMessage, ReachesTheLoopOfThatThreadAndQuitEndsIt) {
    std::atomic<DWORD> threadId{0};
    WPARAM got = 0;
    std::thread worker([&] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the loop
        // Published after the peek, because a post to a thread with no queue yet would be refused.
        threadId = GetCurrentThreadId();
        // Thread messages have no window, so DispatchMessage could not deliver them and the loop
        // has to look at them itself.
        while (GetMessageA(&msg, nullptr, 0, 0))
            if (msg.message == WM_USER + 9 && msg.hwnd == nullptr)
                got = msg.wParam;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (threadId == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_NE(threadId.load(), 0u);
    EXPECT_TRUE(PostThreadMessageA(threadId, WM_USER + 9, 77, 0));
    EXPECT_TRUE(PostThreadMessageA(threadId, WM_QUIT, 0, 0));
    // The join also makes `got` readable without an atomic.
    worker.join();
    EXPECT_EQ(got, 77u);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(threadId, WM_USER, 0, 0));  // its loop ended with it
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

std::atomic<int> g_lateResult{0};

// Destroyed after the thread's loop: it still posts and makes a window.
struct LateUser {
    ~LateUser() {
        // A null window posts to the queue of the calling thread.
        const BOOL posted = PostMessageA(nullptr, WM_USER, 0, 0);
        HWND hwnd =
            CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        // One bit for each call that worked: 1 for the post, 2 for the window, 4 for its
        // destruction. The test expects all three, which is 7.
        g_lateResult = (posted ? 1 : 0) + (hwnd != nullptr ? 2 : 0) + (DestroyWindow(hwnd) ? 4 : 0);
    }
};

TEST(MessageLoop, CallsAfterTheThreadsLoopHasEndedStillWork) {
    std::thread([] {
        // Thread locals are destroyed in reverse order of construction. Constructed before the
        // loop exists, this object is destroyed after it.
        thread_local LateUser user;
        (void)&user;
        PostMessageA(nullptr, WM_USER, 0, 0);  // the loop is made after `user`
    }).join();
    EXPECT_EQ(g_lateResult.load(), 7);
}

TEST(MessageLoop, WindowsOfAnEndedThreadAreGone) {
    HWND hwnd = nullptr;
    // The object is made on the test thread and its window on the other, so the object lives on
    // when that thread takes its windows with it.
    CWnd* object = new CWnd;
    std::thread([&] {
        hwnd = CreateWindowExA(0, "Static", "t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(object->CreateEx(0, nullptr, "o", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr));
        PostMessageA(hwnd, WM_USER, 0, 0);  // left in the queue
    }).join();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    // The object outlives its window; its stale handle is refused, and
    // deleting it is harmless.
    EXPECT_FALSE(IsWindow(object->m_hWnd));
    // The object still holds its old handle, so the post goes through the same check as for the
    // plain window and fails.
    EXPECT_FALSE(object->PostMessage(WM_USER));
    delete object;
}

}  // namespace
