// GET of 256 MiB from nginx on loopback through the WinInet stand-in, read
// the way the request control reads it (one availability query and one read
// every 300 ms), against `curl -o /dev/null` on the same server in the same
// run. Target: within 1.3 x curl's time plus one polling period.
//
// Run: build/bench/bench_wininet [MiB] [runs]   (defaults 256 and 3)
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

#include "base/LastError.h"
#include "base/Loader.h"
#include "base/WinError.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"
#include "wininet/WinInetApi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::milliseconds(300);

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
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", "/dev/null", "--noproxy", "*", url.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed (status %d)\n", status);
        std::exit(2);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the seconds until the read that found the end; checks the size.
double StandInSeconds(const Api& api, uint16_t port, size_t expected) {
    HINTERNET root = api.open(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    HINTERNET connect = api.connect(root, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    LPCSTR accept[] = {"*/*", nullptr};
    HINTERNET request =
        api.openRequest(connect, nullptr, "/big.bin", nullptr, nullptr, accept, 0x04400200, 0);
    const auto start = Clock::now();
    api.send(request, nullptr, 0, nullptr, 0);
    std::vector<char> response;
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
        const size_t old = response.size();
        response.resize(old + count);
        DWORD got = 0;
        if (!api.read(request, response.data() + old, count, &got)) {
            std::fprintf(stderr, "read failed with %u\n", GetLastError());
            std::exit(2);
        }
        response.resize(old + got);
        if (got == 0)
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    api.close(request);
    api.close(connect);
    api.close(root);
    if (response.size() != expected) {
        std::fprintf(stderr, "got %zu bytes, expected %zu\n", response.size(), expected);
        std::exit(2);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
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
    std::vector<double> curlTimes, ourTimes;
    for (int i = 0; i < runs; ++i) {
        curlTimes.push_back(CurlSeconds(url));
        ourTimes.push_back(StandInSeconds(api, nginx.port(), size));
    }
    std::sort(curlTimes.begin(), curlTimes.end());
    std::sort(ourTimes.begin(), ourTimes.end());
    const double curl = curlTimes[curlTimes.size() / 2];
    const double ours = ourTimes[ourTimes.size() / 2];
    const double target = 1.3 * curl + std::chrono::duration<double>(kPollPeriod).count();
    std::printf("GET %zu MiB from nginx, median of %d runs\n", mib, runs);
    std::printf("  curl -o /dev/null        %.3f s (%.0f MiB/s)\n", curl, mib / curl);
    std::printf("  stand-in, 300 ms polls   %.3f s (%.0f MiB/s)\n", ours, mib / ours);
    std::printf("  ratio %.2f; target 1.3 x curl + 0.3 s = %.3f s: %s\n", ours / curl, target,
                ours <= target ? "met" : "NOT met");
    FreeLibrary(module);
    std::filesystem::remove_all(site);
    return ours <= target ? 0 : 1;
}
