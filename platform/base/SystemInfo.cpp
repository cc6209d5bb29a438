/*
 * Answers time, identity and sleep requests straight from the host's system calls.
 */
#include "base/SystemInfo.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern "C" DWORD GetTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<DWORD>(ms);
}

extern "C" DWORD GetCurrentThreadId(void) {
    // Cached per thread, so the system call runs once in each.
    thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

extern "C" DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

extern "C" void Sleep(DWORD dwMilliseconds) {
    timespec left{static_cast<time_t>(dwMilliseconds / 1000),
                  static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept time in left, so an interrupted sleep resumes with the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
