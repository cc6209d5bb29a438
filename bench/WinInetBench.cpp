// GET of 256 MiB from nginx on loopback through the WinInet stand-in, read
// the way the request control reads it (one availability query and one read
// every 300 ms), against `curl -o /dev/null` on the same server in the same
// run. Target: within 1.3 x curl's time plus one polling period.
//
// Run: build/bin/bench_wininet [MiB] [runs] [poll ms]   (defaults 256, 3, 300)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "base/LastError.h"
#include "base/Loader.h"
#include "base/WinError.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"
#include "wininet/WinInetApi.h"

namespace {

using Clock = std::chrono::steady_clock;
auto kPollPeriod = std::chrono::milliseconds(300);

struct Api {
    decltype(&::InternetOpenA) open;
    decltype(&::InternetConnectA) connect;
    decltype(&::HttpOpenRequestA) openRequest;
    decltype(&::HttpSendRequestA) send;
    decltype(&::InternetQueryDataAvailable) available;
    decltype(&::InternetReadFile) read;
    decltype(&::InternetCloseHandle) close;
};

template <typename T>
void Bind(HMODULE m, T& fn, const char* name) {
    fn = reinterpret_cast<T>(GetProcAddress(m, name));
    if (!fn) {
        std::fprintf(stderr, "wininet.dll has no %s\n", name);
        std::exit(2);
    }
}

double CurlSeconds(const std::string& url) {
    // Started with posix_spawn, not fork: a fork would mark every page of
    // this process copy-on-write, and the stand-in's next run would then
    // pay a fault for each page of its warm buffer memory.
    const vt::bench::ChildRun run =
        vt::bench::RunChild({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", url});
    if (!run.ok)
        std::exit(2);
    return run.seconds;
}

struct Timing {
    double wholeBody;  // until the reader holds the last byte
    double end;        // until the poll whose read of 0 bytes tells the end
};

// One GET read by a poller every kPollPeriod into `sink` (allocated and
// touched once by the caller, so the reader's own memory is not measured).
Timing StandInRun(const Api& api, uint16_t port, std::vector<char>& sink) {
    HINTERNET root = api.open(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    HINTERNET connect = api.connect(root, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    LPCSTR accept[] = {"*/*", nullptr};
    HINTERNET request =
        api.openRequest(connect, nullptr, "/big.bin", nullptr, nullptr, accept, 0x04400200, 0);
    const auto start = Clock::now();
    api.send(request, nullptr, 0, nullptr, 0);
    size_t have = 0;
    Timing timing{};
    auto next = start;
    for (;;) {
        next += kPollPeriod;
        std::this_thread::sleep_until(next);
        DWORD count = 0;
        if (!api.available(request, &count, 0, 0)) {
            if (GetLastError() == ERROR_IO_PENDING)
                continue;
            std::fprintf(stderr, "transfer failed with %u\n", GetLastError());
            std::exit(2);
        }
        if (have + count > sink.size()) {
            std::fprintf(stderr, "more bytes than the file has\n");
            std::exit(2);
        }
        DWORD got = 0;
        if (!api.read(request, sink.data() + have, count, &got)) {
            std::fprintf(stderr, "read failed with %u\n", GetLastError());
            std::exit(2);
        }
        have += got;
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (have == sink.size() && timing.wholeBody == 0)
            timing.wholeBody = now;
        if (got == 0) {
            timing.end = now;
            break;
        }
    }
    api.close(request);
    api.close(connect);
    api.close(root);
    if (have != sink.size()) {
        std::fprintf(stderr, "got %zu bytes, expected %zu\n", have, sink.size());
        std::exit(2);
    }
    for (size_t i = 0; i < sink.size(); i += 4096) {
        if (sink[i] != static_cast<char>('a' + (i % (1u << 20)) % 26)) {
            std::fprintf(stderr, "wrong byte at %zu\n", i);
            std::exit(2);
        }
    }
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // A third argument changes the polling period (for looking into the
    // transfer itself; the target is for 300 ms).
    if (argc > 3)
        kPollPeriod = std::chrono::milliseconds(std::atoi(argv[3]));
    vt::test::ScopedRoot root;
    char pattern[] = "/tmp/vt-bench-site-XXXXXX";
    const std::filesystem::path site = mkdtemp(pattern);
    const size_t size = mib * 1024 * 1024;
    {
        int fd = open((site / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>('a' + i % 26);
        for (size_t i = 0; i < mib; ++i) {
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                return 2;
        }
        close(fd);
    }
    vt::test::Nginx nginx({site, "127.0.0.1", false, {}, {}, {}});
    if (!nginx.running()) {
        std::fprintf(stderr, "skipped: %s\n", nginx.skipReason().c_str());
        std::filesystem::remove_all(site);
        return 77;
    }
    HMODULE module = LoadLibraryA("wininet.dll");
    if (!module) {
        std::fprintf(stderr, "cannot load wininet.dll: %u\n", GetLastError());
        return 2;
    }
    Api api{};
    Bind(module, api.open, "InternetOpenA");
    Bind(module, api.connect, "InternetConnectA");
    Bind(module, api.openRequest, "HttpOpenRequestA");
    Bind(module, api.send, "HttpSendRequestA");
    Bind(module, api.available, "InternetQueryDataAvailable");
    Bind(module, api.read, "InternetReadFile");
    Bind(module, api.close, "InternetCloseHandle");

    const std::string url = nginx.url("/big.bin");
    std::vector<char> sink(size, 1);
    std::vector<double> curlTimes, bodyTimes, endTimes;
    for (int i = 0; i < runs; ++i) {
        curlTimes.push_back(CurlSeconds(url));
        Timing t = StandInRun(api, nginx.port(), sink);
        bodyTimes.push_back(t.wholeBody);
        endTimes.push_back(t.end);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double coldBody = bodyTimes.front();  // first run: no warm buffer memory
    const double curl = median(curlTimes);
    const double body = median(bodyTimes);
    const double end = median(endTimes);
    const double period = std::chrono::duration<double>(kPollPeriod).count();
    const double target = 1.3 * curl + period;
    std::printf("GET %zu MiB from nginx, median of %d runs, polling every %.0f ms\n", mib, runs,
                period * 1000);
    std::printf("  curl -o /dev/null               %.3f s (%.0f MiB/s)\n", curl, mib / curl);
    std::printf("  stand-in, whole body read       %.3f s\n", body);
    std::printf("  stand-in, end seen (0-byte read) %.3f s (one period later by design)\n", end);
    std::printf("  stand-in, first run (cold)      %.3f s\n", coldBody);
    std::printf("  whole body / curl = %.2f; target 1.3 x curl + one period = %.3f s: %s\n", body / curl,
                target, body <= target ? "met" : "NOT met");
    FreeLibrary(module);
    std::filesystem::remove_all(site);
    return body <= target ? 0 : 1;
}
