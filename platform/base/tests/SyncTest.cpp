/*
 * Tests the thread-related calls, the string helpers and the clock. Lock and last-error tests
 * start short-lived threads and join them before reading what they wrote, so the results
 * themselves need no further locking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    // Starts at 99, so the 0 seen later must have been written by the other thread.
    DWORD seenByOther = 99;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(5);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

// The lock counts its entries: two enters make 2, the first leave makes 1 and others are still
// refused, the second makes 0 and another thread gets in.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // the owner may enter again
    BOOL otherGot = TRUE;
    // The attempt needs a thread of its own, since the owner would simply enter once more.
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot) << "still held once";
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        if (otherGot) {
            // Only the owning thread may leave, so the lock is released here, before the thread
            // ends and the section is deleted.
            LeaveCriticalSection(&cs);
        }
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

// The counters are plain integers, so a gap in the locking can show up as lost increments. Both
// must reach 8 x 20000 = 160000.
TEST(CriticalSection, GuardsConcurrentIncrements) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    CCriticalSection lock;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long long plain = 0;
    long long viaClass = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&cs);
                ++plain;
                LeaveCriticalSection(&cs);
                lock.Lock();
                // The second Lock checks that the class is recursive too; it takes two Unlock
                // calls to let the others in.
                lock.Lock();
                ++viaClass;
                lock.Unlock();
                lock.Unlock();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(plain, kThreads * kRounds);
    EXPECT_EQ(viaClass, kThreads * kRounds);
    DeleteCriticalSection(&cs);
}

TEST(WinString, Helpers) {
    char buf[8];
    // The length includes the terminator, so 5 leaves room for four characters.
    EXPECT_EQ(lstrcpynA(buf, "abcdefghij", 5), buf);
    EXPECT_STREQ(buf, "abcd");
    lstrcpynA(buf, "ab", 8);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);

    struct Case {
        const char* a;
        const char* b;
        int sign;
        int signIgnoringCase;
    };
    const Case kCases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "ABC", 1, 0},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"\xC9t\xE9", "\xE9T\xC9", -1, 0},  // accented Latin-1 letters fold
        {"", "", 0, 0},
        {"x", "", 1, 1},
    };
    // Only the sign of a comparison is checked, so results are reduced to -1, 0 or 1.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(lstrcmpA(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(lstrcmpiA(c.a, c.b)), c.signIgnoringCase);
    }
}

TEST(SystemInfo, TickCountAdvancesAndSleepWaits) {
    const DWORD before = GetTickCount();
    Sleep(20);
    // Unsigned subtraction gives the right distance even if the counter wraps between the two
    // readings.
    const DWORD elapsed = GetTickCount() - before;
    // One millisecond less than the sleep, because both readings are in whole milliseconds. The
    // upper limit is wide to allow for a busy machine.
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_NE(GetCurrentThreadId(), 0u);
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
