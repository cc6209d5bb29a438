/*
 * Checks descriptor watches and one-shot timers that run their callbacks from the thread's message
 * pump. A test registers a callback, makes a pipe ready or lets time pass, and pumps with
 * VtPumpUntil or VtPumpFor, during which the callback runs on the test thread. Callbacks capture
 * locals by reference, so a test has to remove its watches and let its timers run out before it
 * returns. Plain ints suffice as counters because the helper threads only write to a pipe or post
 * a message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/SystemInfo.h"
#include "user/LoopWatch.h"
#include "user/Pump.h"
#include "user/WinUser.h"

namespace {

using namespace std::chrono_literals;
using vt::loop::kHangup;
using vt::loop::kReadable;
using vt::loop::kWritable;

// Both ends of a pipe, closed at the end of the test.
struct Pipe {
    // -1 means not open, and the destructor skips it. A test that closes an end early sets it back
    // to -1, so the number is not closed twice.
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0)
            close(read);
        if (write >= 0)
            close(write);
    }
    void Put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
    // The pipe is a blocking one, so this must follow a Put; on an empty pipe with its write end
    // open it would wait forever.
    void Take() const {
        char c;
        ASSERT_EQ(::read(read, &c, 1), 1);
    }
};

TEST(LoopWatch, Watch_ReadableFromAnotherThreadWakesThePump) {
    Pipe p;
    unsigned seen = 0;
    auto id = vt::loop::Watch(p.read, kReadable, [&](unsigned ready) {
        seen = ready;
        // Empties the pipe; a byte left in it would keep the descriptor readable and the callback
        // due again.
        p.Take();
    });
    // 0 is the id of a refused watch.
    ASSERT_NE(id, 0u);
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        p.Put();
    });
    EXPECT_TRUE(VtPumpUntil([&] { return seen != 0; }, 5000));
    writer.join();
    EXPECT_TRUE(seen & kReadable);
    vt::loop::Unwatch(id);
}

TEST(LoopWatch, Watch_BadDescriptorIsRefused) {
    EXPECT_EQ(vt::loop::Watch(-1, kReadable, [](unsigned) {}), 0u);
    EXPECT_EQ(vt::loop::Watch(9999, kReadable, [](unsigned) {}), 0u);
}

TEST(LoopWatch, Unwatch_InsideAnotherCallbackOfTheSamePassStopsIt) {
    Pipe a, b;
    a.Put();
    b.Put();
    int runs = 0;
    // The callbacks hold both ids by reference, because each id is known only after its Watch call
    // returns. Both are set by the time the pump runs the first callback.
    vt::loop::WatchId ida = 0, idb = 0;
    ida = vt::loop::Watch(a.read, kReadable, [&](unsigned) {
        ++runs;
        vt::loop::Unwatch(ida);
        vt::loop::Unwatch(idb);
    });
    idb = vt::loop::Watch(b.read, kReadable, [&](unsigned) {
        ++runs;
        vt::loop::Unwatch(ida);
        vt::loop::Unwatch(idb);
    });
    // Both are ready in the first pass; whichever runs first removes both.
    VtPumpFor(100);
    // Neither callback reads its byte, so both pipes stay readable. A count of 2 would mean that a
    // callback still ran after its watch was removed.
    EXPECT_EQ(runs, 1);
}

TEST(LoopWatch, SetInterest_ZeroPausesAndResumes) {
    Pipe p;
    p.Put();
    int runs = 0;
    // Interest 0 registers the watch without any event, so the byte already waiting must not run
    // the callback until SetInterest asks for kReadable.
    auto id = vt::loop::Watch(p.read, 0, [&](unsigned) {
        ++runs;
        p.Take();
    });
    ASSERT_NE(id, 0u);
    VtPumpFor(50);
    EXPECT_EQ(runs, 0);
    vt::loop::SetInterest(id, kReadable);
    EXPECT_TRUE(VtPumpUntil([&] { return runs == 1; }, 2000));
    vt::loop::Unwatch(id);
}

TEST(LoopWatch, Watch_WritableAndHangupAreReported) {
    Pipe p;
    unsigned ready = 0;
    // Bits are gathered with OR, so a later call with other bits does not wipe out the one waited
    // for.
    auto w = vt::loop::Watch(p.write, kWritable, [&](unsigned r) { ready |= r; });
    EXPECT_TRUE(VtPumpUntil([&] { return (ready & kWritable) != 0; }, 2000));
    vt::loop::Unwatch(w);

    // Both halves share this variable; without the reset, bits from the write end would remain in
    // it.
    ready = 0;
    auto r = vt::loop::Watch(p.read, kReadable, [&](unsigned bits) {
        ready |= bits;
        vt::loop::SetInterest(0, 0);  // unknown ids are ignored
    });
    // Closing the only write end is what hangs up the read end. The watch on that end was removed
    // above, before its descriptor became invalid.
    close(p.write);
    p.write = -1;
    EXPECT_TRUE(VtPumpUntil([&] { return (ready & kHangup) != 0; }, 2000));
    vt::loop::Unwatch(r);
}

TEST(LoopWatch, NestedPump_DoesNotReenterTheSameWatch) {
    Pipe p;
    p.Put();
    int depth = 0, maxDepth = 0, runs = 0;
    vt::loop::WatchId id = 0;
    id = vt::loop::Watch(p.read, kReadable, [&](unsigned) {
        ++runs;
        // A second entry during the nested pump would raise depth to 2 and leave that in maxDepth,
        // even after depth has come down again.
        maxDepth = std::max(maxDepth, ++depth);
        // The pipe stays readable while the nested pump runs.
        VtPumpFor(50);
        p.Take();
        --depth;
        // A watch may be removed from within its own callback; this also keeps the outer pump from
        // running it again.
        vt::loop::Unwatch(id);
    });
    VtPumpFor(150);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(maxDepth, 1);
}

TEST(LoopWatch, ManyWatches_OnlyTheReadyOneRuns) {
    // Two descriptors a pipe: 400 pipes stay below the usual limit of 1024
    // open descriptors of an ordinary user.
    constexpr int kCount = 400;
    // Held by pointer because a copied Pipe would close the same descriptors twice.
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<vt::loop::WatchId> ids;
    std::vector<int> hits(kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        pipes.push_back(std::make_unique<Pipe>());
        // The index is captured by value, so each callback keeps its own pipe and counter after
        // the loop variable has moved on.
        ids.push_back(vt::loop::Watch(pipes.back()->read, kReadable, [&, i](unsigned) {
            ++hits[i];
            pipes[i]->Take();
        }));
        ASSERT_NE(ids.back(), 0u) << i;
    }
    // One from the middle, then the first and the last.
    for (int target : {237, 0, kCount - 1}) {
        SCOPED_TRACE(target);
        pipes[target]->Put();
        EXPECT_TRUE(VtPumpUntil([&] { return hits[target] == 1; }, 2000));
        int total = 0;
        for (int h : hits)
            total += h;
        // With the target at 1, a total of 1 shows that none of the other 399 callbacks ran.
        EXPECT_EQ(total, 1);
        hits[target] = 0;
    }
    for (auto id : ids)
        vt::loop::Unwatch(id);
}

TEST(LoopTimer, FiresOnceInDueOrder) {
    struct Case {
        int delayMs;
        int expectedPosition;
    };
    // Added out of order on purpose: the delays 60, 20 and 40 fire as indexes 1, 2, 0, so index 0
    // stands at position 2.
    const Case kCases[] = {{60, 2}, {20, 0}, {40, 1}};
    std::vector<int> order;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> firedAt(3);
    for (int i = 0; i < 3; ++i) {
        vt::loop::AddTimer(std::chrono::milliseconds(kCases[i].delayMs), [&, i] {
            order.push_back(i);
            firedAt[i] = std::chrono::steady_clock::now() - start;
        });
    }
    EXPECT_TRUE(VtPumpUntil([&] { return order.size() == 3; }, 2000));
    // Goes on longer than the longest delay of 60 ms, so a timer that fired a second time would
    // make the size exceed 3.
    VtPumpFor(80);
    ASSERT_EQ(order.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kCases[i].delayMs);
        EXPECT_EQ(order[kCases[i].expectedPosition], i);
        EXPECT_GE(firedAt[i], std::chrono::milliseconds(kCases[i].delayMs));
    }
}

TEST(LoopTimer, CancelledTimerNeverFires) {
    bool fired = false, other = false;
    auto id = vt::loop::AddTimer(20ms, [&] { fired = true; });
    // Due after the cancelled one, so once it has fired the 20 ms mark is surely past and `fired`
    // had its chance.
    vt::loop::AddTimer(60ms, [&] { other = true; });
    vt::loop::CancelTimer(id);
    vt::loop::CancelTimer(id);  // twice is harmless
    EXPECT_TRUE(VtPumpUntil([&] { return other; }, 2000));
    EXPECT_FALSE(fired);
}

TEST(LoopTimer, ZeroDelayRearmDoesNotHoldThePump) {
    int runs = 0;
    // The function refers to itself by reference, so what it arms next is whatever `again` holds
    // at that moment. The end of the test depends on this.
    std::function<void()> again = [&] {
        ++runs;
        vt::loop::AddTimer(0ms, again);
    };
    vt::loop::AddTimer(0ms, again);
    const auto start = std::chrono::steady_clock::now();
    VtPumpFor(100);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GT(runs, 1);
    EXPECT_LT(spent, 1s);
    // Leave no timer behind for the next test.
    again = [] {};
    // A timer armed earlier may still run the old body, which then arms the empty function, and
    // the chain ends. This must happen while `runs` and `again` still exist.
    VtPumpFor(10);
}

TEST(LoopTimer, WaitMessageReturnsWhenALoopTimerIsDue) {
    bool fired = false;
    vt::loop::AddTimer(50ms, [&] { fired = true; });
    // Rescues the test thread from a WaitMessage that never returns.
    const DWORD self = GetCurrentThreadId();
    std::mutex mutex;
    std::condition_variable cv;
    bool returned = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        // The predicate covers the case where WaitMessage returned before this thread began to
        // wait: it then leaves at once and posts nothing.
        if (!cv.wait_for(lock, 3s, [&] { return returned; }))
            PostThreadMessageA(self, WM_NULL, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitMessage());
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    cv.notify_one();
    // The rescue comes after 3 s, so a wait below 2 s was ended by the timer.
    EXPECT_LT(waited, 2s);
    // The return of WaitMessage need not mean that the callback has run, so the pump gets time to
    // run it.
    EXPECT_TRUE(VtPumpUntil([&] { return fired; }, 2000));
    rescue.join();
    MSG msg;
    // Removes what is left in the queue, such as a rescue message, before the next test.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace
