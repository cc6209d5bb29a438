/*
 * Spawns a child program, waits for it and turns its exit status and resource usage into a
 * ChildRun. The hand-over floor is timed through the same path: TimeHandOverFloor starts the
 * running executable again with an option and a byte count, so RunHandOverFloor's work is measured
 * in a process of its own.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "windows.h"

namespace vt::bench {

ChildRun RunChild(const std::vector<std::string>& args, bool discardOutput) {
    // These pointers borrow the strings in args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The children's progress lines would only cost terminal time.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (discardOutput)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so process creation counts in the wall time.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // A failed spawn skips the wait, since pid would still be 0 and wait4 would then accept any
    // child of the process group.
    if (started != 0 || wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "%s did not run\n", args[0].c_str());
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB: 262144 becomes 256 MiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Death by a signal also counts as failure, but the time and peak stay filled in.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value; an even count gives the upper middle, so 1, 2, 3, 4 yields 3.
    return values[values.size() / 2];
}

int RunHandOverFloor(size_t bytes) {
    // The pieces a socket read brings, and the pieces the host writes.
    const size_t kIn = 20480;
    const size_t kOut = 1u << 20;
    std::vector<char> in(kIn);
    for (size_t i = 0; i < kIn; ++i)
        in[i] = static_cast<char>(i * 131 + 7);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(bytes));
    if (text == nullptr)
        return 2;
    for (size_t done = 0; done < bytes; done += kIn) {
        // The last piece may be short: 50000 bytes go as 20480, 20480 and 9040.
        const int n = static_cast<int>(std::min(kIn, bytes - done));
        // Using done as the offset on both sides relies on one UTF-16 unit per byte.
        MultiByteToWideChar(CP_ACP, 0, in.data(), n, text + done, n);
    }
    std::FILE* null = std::fopen("/dev/null", "wb");
    if (null == nullptr)
        return 2;
    std::vector<char> out(kOut);
    for (size_t done = 0; done < bytes; done += kOut) {
        const int n = static_cast<int>(std::min(kOut, bytes - done));
        const int got = WideCharToMultiByte(CP_ACP, 0, text + done, n, out.data(), n, nullptr, nullptr);
        if (got != n || std::fwrite(out.data(), 1, static_cast<size_t>(n), null) != static_cast<size_t>(n))
            return 2;
    }
    std::fclose(null);
    SysFreeString(text);
    return 0;
}

ChildRun TimeHandOverFloor(size_t bytes) {
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    return RunChild({self, kHandOverOption, std::to_string(bytes)});
}

}  // namespace vt::bench
