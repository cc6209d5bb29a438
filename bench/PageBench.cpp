// vthost page against its peers in the same run, on nginx over loopback:
//   1. the example site's install through its install page (headless
//      Chromium, ?auto=1) against `vthost update` of the same site, each
//      into an empty directory of a fresh platform root; the page's time
//      includes starting and ending the browser. Target: the page's median
//      at most the command's + 1.0 s.
//   2. events per second from the request control to page script, with a
//      Progress-heavy transfer (eight 16 MiB GETs at once, a Progress per
//      20480-byte read), counted by the page between its first and its last
//      Progress or Status event; against `vthost get --events` of one such
//      file, whose events go to a file as JSON lines (its whole run, so the
//      peer's rate is a lower bound). Target: at least 2000 events/s.
// Usage: bench_page [ROUNDS] (5 unless given).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "page/PageSupport.h"

namespace {

using namespace page_test;
using Clock = std::chrono::steady_clock;

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";
const size_t kFileBytes = 16u << 20;
const int kFiles = 8;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1)
        rounds = 1;
    Servers& s = Servers::Get();
    if (!s.skip.empty()) {
        std::printf("bench_page: skipped: %s\n", s.skip.c_str());
        return 0;
    }
    ServeExampleSite("BENCH");
    std::string files;
    for (int i = 0; i < kFiles; ++i) {
        WriteAll(s.site() / "EVENTS" / ("F" + std::to_string(i)), Pattern(kFileBytes));
        files += (i ? ",\"" : "\"") + s.Url("/EVENTS/F" + std::to_string(i)) + "\"";
    }
    WriteAll(s.site() / "EVENTS/events.html", Fill(R"PAGE(<!doctype html><html><body><script>
(async () => {
  const req = new ActiveXObject("Vantorel.PullwireCtrl.1");
  await req.ready;
  const urls = [@FILES@];
  // The rate of the event stream: Progress and Status events between the
  // first and the last of them (the Done events carry the bodies, whose
  // hand-over is not what is measured).
  let events = 0, done = 0, bytes = 0, first = 0, last = 0;
  const count = () => { last = performance.now(); if (events++ === 0) first = last; };
  req.addEventListener("Progress", count);
  req.addEventListener("Status", count);
  req.addEventListener("Done", (e) => {
    bytes += e.detail.pbstrData.length;
    if (++done < urls.length) return;
    console.log("result: " + JSON.stringify({ events, seconds: (last - first) / 1000, bytes }));
    window.close();
  });
  urls.forEach((u, i) => req.SendRequest(i + 1, u, "", "", { value: "" }, { value: 0 }));
})();
</script></body></html>)PAGE",
                                                   {{"@FILES@", files}}));

    std::vector<double> update, page, pageRate, getRate;
    for (int r = 0; r < rounds; ++r) {
        PageCase c;
        std::string cli = c.RootPath() + "/cli app";
        // vthost update needs it; the page installs by itself into its
        // default directory only, which vthost page makes.
        fs::create_directories(cli);
        vt::bench::ChildRun u = vt::bench::RunChild(
            {kVthost, "update", "--quiet", "--timeout", "120", cli, s.Url("/BENCH/BOOT.INF")});
        if (u.ok)
            update.push_back(u.seconds);
        auto t0 = Clock::now();
        PageRun p = c.Run({"--timeout", "120", s.Url("/BENCH/install.html?auto=1&close=0")}, 150000);
        double pageSeconds = Seconds(Clock::now() - t0);
        if (p.status == 0 && !p.Console("install: Done 0").empty())
            page.push_back(pageSeconds);
        else
            std::fprintf(stderr, "bench_page: the page install failed (exit %d):\n%s", p.status,
                         p.err.c_str());

        PageRun e = c.Run({"--timeout", "120", s.Url("/EVENTS/events.html")}, 150000);
        Json result = e.Result();
        if (result.is_object() && result.value("seconds", 0.0) > 0)
            pageRate.push_back(result["events"].get<double>() / result["seconds"].get<double>());

        std::string out = (c.Scratch() / "get.jsonl").string();
        t0 = Clock::now();
        std::string command = "'" + kVthost + "' get --events '" + s.Url("/EVENTS/F0") + "' > '" + out + "'";
        int rc = std::system(command.c_str());
        double getSeconds = Seconds(Clock::now() - t0);
        size_t lines = 0;
        for (char ch : ReadAll(out))
            lines += ch == '\n';
        if (rc == 0 && lines > 2)
            getRate.push_back(static_cast<double>(lines - 1) / getSeconds);  // less the SendRequest line
    }
    if (update.empty() || page.empty() || pageRate.empty() || getRate.empty()) {
        std::fprintf(stderr, "bench_page: some runs failed\n");
        return 1;
    }
    double mu = vt::bench::Median(update), mp = vt::bench::Median(page);
    std::printf("install of the example site (median of %d):\n", rounds);
    std::printf("  vthost update          %7.3f s\n", mu);
    std::printf("  vthost page (headless) %7.3f s   difference %+.3f s (target <= +1.000 s: %s)\n", mp,
                mp - mu, mp - mu <= 1.0 ? "met" : "NOT met");
    double rp = vt::bench::Median(pageRate), rg = vt::bench::Median(getRate);
    std::printf("events from the request control (median of %d):\n", rounds);
    std::printf("  to page script, %d x 16 MiB at once  %8.0f events/s (target >= 2000: %s)\n", kFiles, rp,
                rp >= 2000 ? "met" : "NOT met");
    std::printf("  vthost get --events, 1 x 16 MiB     %8.0f events/s   page/get %.2f\n", rg, rp / rg);
    return 0;
}
