// GET of a 256 MiB file from nginx on loopback through the request control's
// WinInet transport (`vthost get --wininet -o /dev/null`: control, library,
// notifications, timer reads, body to a file) against `curl -o /dev/null` of
// the same URL in the same run. Reports median wall times and their ratio.
// Target: within 1.3 x curl's wall time plus 0.3 s.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"

namespace {

// Wall time of one child run; negative when it did not exit with 0.
double TimeChild(const std::vector<std::string>& args) {
    const vt::bench::ChildRun run = vt::bench::RunChild(args);
    return run.ok ? run.seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], vt::bench::kHandOverOption) == 0)
        return vt::bench::RunHandOverFloor(std::strtoul(argv[2], nullptr, 10));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const size_t kBody = 256u << 20;
    vt::test::ScopedRoot root;
    const std::filesystem::path site = std::filesystem::path(root.Path()) / "site";
    std::filesystem::create_directories(site);
    {
        std::ofstream out(site / "big.bin", std::ios::binary);
        std::string block(1u << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 97) ^ (i >> 8));
        for (size_t n = 0; n < kBody; n += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    vt::test::Nginx::Options options;
    options.root = site;
    options.address = vt::test::LoopbackAddress(92, 1);
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.skipReason().c_str());
        return 1;
    }
    const std::string url = nginx.url("/big.bin");
    const std::string vthost = VT_BIN_DIR "/vthost";
    // The first run registers the module in the fresh root; not measured.
    if (TimeChild({vthost, "get", "--wininet", "-o", "/dev/null", url}) < 0)
        return 1;

    std::vector<double> curlTimes, ourTimes, handOverTimes;
    for (int i = 0; i < rounds; ++i) {
        const double curl = TimeChild({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", url});
        const double ours = TimeChild({vthost, "get", "--wininet", "-o", "/dev/null", url});
        const vt::bench::ChildRun handOver = vt::bench::TimeHandOverFloor(kBody);
        if (curl < 0 || ours < 0 || !handOver.ok)
            return 1;
        curlTimes.push_back(curl);
        ourTimes.push_back(ours);
        handOverTimes.push_back(handOver.seconds);
    }
    using vt::bench::Median;
    const double curl = Median(curlTimes);
    const double ours = Median(ourTimes);
    const double handOver = Median(handOverTimes);
    const double limit = 1.3 * curl + 0.3;
    std::printf("GET of %zu MiB from nginx on loopback, median of %d rounds\n", kBody >> 20, rounds);
    std::printf("  curl -o /dev/null                     %.3f s\n", curl);
    std::printf("  vthost get --wininet -o /dev/null     %.3f s\n", ours);
    std::printf("  string hand-over alone                %.3f s (fresh %zu MiB string, bytes in and out)\n",
                handOver, kBody >> 19);
    std::printf("  the control's timer: the body is read at a tick, its end seen at the next (300 ms)\n");
    std::printf("  time / curl = %.2f; target 1.3 x curl + 0.3 s = %.3f s: %s\n", ours / curl, limit,
                ours <= limit ? "met" : "MISSED");
    return ours <= limit ? 0 : 2;
}
