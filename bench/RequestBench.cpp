// GET of a 256 MiB file from nginx on loopback port 80 through the request
// control's socket transport (`vthost get -o /dev/null`, the whole path a
// user runs: control, events, body to a file) against `curl -o /dev/null` of
// the same URL in the same run. Reports the median wall times, the peak
// resident memory of each child and the two ratios. Targets: within 2 x
// curl's wall time, peak memory within 4.5 x the body size.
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

using vt::bench::ChildRun;
using vt::bench::Median;
using vt::bench::RunChild;

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], vt::bench::kHandOverOption) == 0)
        return vt::bench::RunHandOverFloor(std::strtoul(argv[2], nullptr, 10));
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const size_t kBody = 256u << 20;
    vt::test::ScopedRoot root;
    std::filesystem::path dir = std::filesystem::path(root.Path()) / "www";
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "big.bin", std::ios::binary);
        std::string chunk(1u << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        for (size_t n = 0; n < kBody; n += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    vt::test::Nginx::Options options;
    options.root = dir;
    options.address = vt::test::LoopbackAddress(91, 1);
    options.port80 = true;
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.skipReason().c_str());
        return 1;
    }
    const std::string url = "http://" + options.address + "/big.bin";
    const std::string vthost = VT_BIN_DIR "/vthost";
    // Registers the module in the fresh root outside the measured runs.
    RunChild({vthost, "get", "-o", "/dev/null", url});

    std::vector<double> curlTimes, curlPeaks, ourTimes, ourPeaks, floorTimes;
    for (int i = 0; i < rounds; ++i) {
        ChildRun curl = RunChild({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", url});
        ChildRun ours = RunChild({vthost, "get", "-o", "/dev/null", url});
        ChildRun handOver = vt::bench::TimeHandOverFloor(kBody);
        if (!curl.ok || !ours.ok || !handOver.ok)
            return 1;
        curlTimes.push_back(curl.seconds);
        curlPeaks.push_back(curl.peakMiB);
        ourTimes.push_back(ours.seconds);
        ourPeaks.push_back(ours.peakMiB);
        floorTimes.push_back(handOver.seconds);
    }
    const double curl = Median(curlTimes);
    const double ours = Median(ourTimes);
    const double handOverTime = Median(floorTimes);
    const double peak = *std::max_element(ourPeaks.begin(), ourPeaks.end());
    const double bodyMiB = static_cast<double>(kBody) / (1u << 20);
    std::printf("GET of %.0f MiB from nginx on loopback, median of %d rounds\n", bodyMiB, rounds);
    std::printf("  curl -o /dev/null                 %.3f s, peak %.0f MiB\n", curl, Median(curlPeaks));
    std::printf("  vthost get -o /dev/null (socket)  %.3f s, peak %.0f MiB\n", ours, peak);
    std::printf("  string hand-over alone            %.3f s (fresh %.0f MiB string, bytes in and out)\n",
                handOverTime, 2 * bodyMiB);
    std::printf("  (time - hand-over) / curl = %.2f\n", (ours - handOverTime) / curl);
    std::printf("  time / curl = %.2f (target 2.00): %s\n", ours / curl, ours <= 2 * curl ? "met" : "MISSED");
    std::printf("  peak memory / body = %.2f (target 4.50): %s\n", peak / bodyMiB,
                peak <= 4.5 * bodyMiB ? "met" : "MISSED");
    return 0;
}
