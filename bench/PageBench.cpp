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
//   3. a 300 MiB response body handed to page script: SendRequest of a
//      300 MiB file to the Done handler holding the whole string (its
//      length and a hash checked afterwards), against Chromium's own
//      fetch(url).text() of the same URL in the same page, and vthost's
//      peak resident memory against the body's size. Targets: at most
//      3 s, and a peak of at most 3 x the body.
//   4. synchronous calls from page script: 1000 FnUrlEncode calls of the
//      request control, each returning its string, against 1000
//      synchronous XMLHttpRequests of a small file from nginx in the same
//      page; and 100000 reads of a property. Targets: a call at most 3 ms,
//      a property read under a microsecond.
// Usage: bench_page [ROUNDS] [PARTS] (5 rounds unless given; PARTS a list
// of install, events, strings and calls, all unless given).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "page/PageSupport.h"

namespace {

using namespace page_test;
using Clock = std::chrono::steady_clock;

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";
const size_t kFileBytes = 16u << 20;
const int kFiles = 8;

const size_t kLongBytes = 300u << 20;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The peak resident size of process `pid` (VmHWM) as last read before it
// ends, in MiB; it is read every 20 ms until the process has exited (and
// left a zombie for Collect to reap).
double PeakWhileRunning(pid_t pid) {
    double peak = 0;
    for (;;) {
        std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("VmHWM:");
        if (at == std::string::npos)
            return peak;  // a zombie has no memory left to show
        peak = std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const char kLongPage[] = R"PAGE(<!doctype html><html><body><script>
(async () => {
  const url = "@URL@";
  const out = {};
  const req = new ActiveXObject("Vantorel.PullwireCtrl.1");
  await req.ready;
  req.AutoProgress = false;
  let t0 = performance.now();
  const text = await (await fetch(url, { cache: "no-store" })).text();
  out.fetch = { seconds: (performance.now() - t0) / 1000, length: text.length };
  const done = new Promise((resolve) => req.addEventListener("Done", (e) => resolve(e.detail)));
  let lastProgress = 0;
  req.addEventListener("Progress", () => { lastProgress = performance.now(); });
  t0 = performance.now();
  await req.SendRequest(1, url, "", "", { value: "" }, { value: 0 });
  const d = await done;
  const t1 = performance.now();
  const s = d.pbstrData;
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; }
  out.control = { seconds: (t1 - t0) / 1000, afterProgress: (t1 - lastProgress) / 1000, length: s.length,
                  error: d.lError, hash: h >>> 0 };
  console.log("result: " + JSON.stringify(out));
  window.close();
})();
</script></body></html>)PAGE";

const char kCallsPage[] = R"PAGE(<!doctype html><html><body>
<object id="Req" classid="clsid:44647156-2375-46F3-9363-EC193D7B9044"></object>
<script>
const out = {};
let t0 = performance.now(), same = 0;
for (let i = 0; i < 1000; i++) same += Req.FnUrlEncode("call " + i) === "call+" + i;
out.call = { ms: (performance.now() - t0) / 1000, same };
t0 = performance.now();
let ok = 0;
for (let i = 0; i < 1000; i++) {
  const x = new XMLHttpRequest();
  x.open("GET", "@SMALL@?" + i, false);
  x.send();
  ok += x.status === 200;
}
out.xhr = { ms: (performance.now() - t0) / 1000, ok };
t0 = performance.now();
let on = 0;
for (let i = 0; i < 100000; i++) on += Req.UseWinsock ? 1 : 0;
out.read = { us: (performance.now() - t0) * 1000 / 100000, on };
console.log("result: " + JSON.stringify(out));
window.close();
</script></body></html>)PAGE";

bool Wanted(const char* parts, const char* part) {
    return parts == nullptr || std::strstr(parts, part) != nullptr;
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

    const char* parts = argc > 2 ? argv[2] : nullptr;
    const std::string longBody = Pattern(kLongBytes);
    if (Wanted(parts, "strings")) {
        WriteAll(s.site() / "LONG/BODY.BIN", longBody);
        WriteAll(s.site() / "LONG/long.html", Fill(kLongPage, {{"@URL@", s.Url("/LONG/BODY.BIN")}}));
    }
    if (Wanted(parts, "calls")) {
        WriteAll(s.site() / "CALLS/SMALL.TXT", "small");
        WriteAll(s.site() / "CALLS/calls.html", Fill(kCallsPage, {{"@SMALL@", s.Url("/CALLS/SMALL.TXT")}}));
    }
    const uint32_t longHash = Wanted(parts, "strings") ? Fnv(AnsiToUtf16(longBody)) : 0;

    std::vector<double> update, page, pageRate, getRate, longControl, longAfter, longFetch, longPeak;
    std::vector<double> callMs, xhrMs, readUs;
    for (int r = 0; r < rounds; ++r) {
        PageCase c;
        if (Wanted(parts, "install")) {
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
        }
        if (Wanted(parts, "events")) {
            PageRun e = c.Run({"--timeout", "120", s.Url("/EVENTS/events.html")}, 150000);
            Json result = e.Result();
            if (result.is_object() && result.value("seconds", 0.0) > 0)
                pageRate.push_back(result["events"].get<double>() / result["seconds"].get<double>());

            std::string out = (c.Scratch() / "get.jsonl").string();
            auto t0 = Clock::now();
            std::string command =
                "'" + kVthost + "' get --events '" + s.Url("/EVENTS/F0") + "' > '" + out + "'";
            int rc = std::system(command.c_str());
            double getSeconds = Seconds(Clock::now() - t0);
            size_t lines = 0;
            for (char ch : ReadAll(out))
                lines += ch == '\n';
            if (rc == 0 && lines > 2)
                getRate.push_back(static_cast<double>(lines - 1) / getSeconds);  // less the SendRequest line
        }
        if (Wanted(parts, "calls")) {
            PageRun k = c.Run({"--timeout", "120", s.Url("/CALLS/calls.html")}, 150000);
            Json result = k.Result();
            if (result.is_object() && result["call"].value("same", 0) == 1000 &&
                result["xhr"].value("ok", 0) == 1000 && result["read"].value("on", 0) == 100000) {
                callMs.push_back(result["call"]["ms"].get<double>());
                xhrMs.push_back(result["xhr"]["ms"].get<double>());
                readUs.push_back(result["read"]["us"].get<double>());
            } else {
                std::fprintf(stderr, "bench_page: the calls run failed (exit %d): %s\n%s", k.status,
                             result.dump().c_str(), k.err.c_str());
            }
        }
        if (Wanted(parts, "strings")) {
            pid_t pid = c.Start({"--timeout", "120", s.Url("/LONG/long.html")});
            double peak = PeakWhileRunning(pid);
            PageRun l = c.Collect(pid, 150000);
            Json result = l.Result();
            if (!result.is_object() || !result.contains("control")) {
                std::fprintf(stderr, "bench_page: the long string run failed (exit %d):\n%s", l.status,
                             l.err.c_str());
                continue;
            }
            const Json& got = result["control"];
            if (got.value("length", 0u) != kLongBytes || got.value("hash", 0u) != longHash) {
                std::fprintf(stderr, "bench_page: the 300 MiB string reached the page changed: %s\n",
                             got.dump().c_str());
                continue;
            }
            longControl.push_back(got["seconds"].get<double>());
            longAfter.push_back(got["afterProgress"].get<double>());
            longFetch.push_back(result["fetch"]["seconds"].get<double>());
            longPeak.push_back(peak);
        }
    }
    bool failed = false;
    if (Wanted(parts, "install")) {
        if (update.empty() || page.empty()) {
            failed = true;
        } else {
            double mu = vt::bench::Median(update), mp = vt::bench::Median(page);
            std::printf("install of the example site (median of %d):\n", rounds);
            std::printf("  vthost update          %7.3f s\n", mu);
            std::printf("  vthost page (headless) %7.3f s   difference %+.3f s (target <= +1.000 s: %s)\n",
                        mp, mp - mu, mp - mu <= 1.0 ? "met" : "NOT met");
        }
    }
    if (Wanted(parts, "events")) {
        if (pageRate.empty() || getRate.empty()) {
            failed = true;
        } else {
            double rp = vt::bench::Median(pageRate), rg = vt::bench::Median(getRate);
            std::printf("events from the request control (median of %d):\n", rounds);
            std::printf("  to page script, %d x 16 MiB at once  %8.0f events/s (target >= 2000: %s)\n",
                        kFiles, rp, rp >= 2000 ? "met" : "NOT met");
            std::printf("  vthost get --events, 1 x 16 MiB     %8.0f events/s   page/get %.2f\n", rg,
                        rp / rg);
        }
    }
    if (Wanted(parts, "strings")) {
        if (longControl.empty()) {
            failed = true;
        } else {
            double mc = vt::bench::Median(longControl), mf = vt::bench::Median(longFetch);
            double peak = vt::bench::Median(longPeak), body = static_cast<double>(kLongBytes) / (1 << 20);
            std::printf("a 300 MiB body to page script (median of %zu):\n", longControl.size());
            std::printf(
                "  request control, SendRequest to Done  %7.3f s (target <= 3 s: %s); after the last "
                "Progress %.3f s\n",
                mc, mc <= 3.0 ? "met" : "NOT met", vt::bench::Median(longAfter));
            std::printf("  Chromium's fetch().text()             %7.3f s   control/fetch %.2f\n", mf,
                        mc / mf);
            std::printf(
                "  vthost's peak memory                  %7.0f MiB = %.2f x the body (target <= 3: %s)\n",
                peak, peak / body, peak / body <= 3.0 ? "met" : "NOT met");
        }
    }
    if (Wanted(parts, "calls")) {
        if (callMs.empty()) {
            failed = true;
        } else {
            double mc = vt::bench::Median(callMs), mx = vt::bench::Median(xhrMs),
                   mr = vt::bench::Median(readUs);
            std::printf("synchronous calls from page script (median of %zu):\n", callMs.size());
            std::printf("  FnUrlEncode, 1000 calls             %7.3f ms a call (target <= 3 ms: %s)\n", mc,
                        mc <= 3.0 ? "met" : "NOT met");
            std::printf("  synchronous XHR of a file from nginx %6.3f ms a request   call/XHR %.2f\n", mx,
                        mc / mx);
            std::printf("  property read, 100000 reads         %7.3f us a read (target < 1 us: %s)\n", mr,
                        mr < 1.0 ? "met" : "NOT met");
        }
    }
    if (failed) {
        std::fprintf(stderr, "bench_page: some runs failed\n");
        return 1;
    }
    return 0;
}
