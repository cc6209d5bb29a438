// The request control against curl on nginx on loopback, every figure in
// one run, each as the median and range over the rounds of the ratio of our
// wall time to curl's wall time in the same round:
//   get 1 KiB, 16 MiB, 256 MiB   vthost get -o /dev/null (socket transport)
//                                against curl -o /dev/null
//   wininet 256 MiB              vthost get --wininet -o /dev/null against curl
//   1000 at once                 1000 GETs of 64 KiB sent together through
//                                one control in one process (this program,
//                                started again to host it) against curl
//                                --parallel --parallel-max 1000 of the same URLs
//   1000, get --output-dir       the same through one vthost get --output-dir
//                                against curl --parallel --output-dir, each
//                                run's 1000 files compared with the source
//   update 200 x 64 KiB          vthost update of a boot file naming 200 files
//                                against one curl process fetching them one
//                                after another, a new connection each (-0),
//                                and against that curl followed by sync -f
//   whole release 200 x 64 KiB   the same update with WHOLE=1 (staged,
//                                then committed with the old files kept)
//                                over an installed release, against the
//                                same update without WHOLE: the "curl"
//                                columns are that peer's
//   growth                       (--growth) seconds per MiB of the socket
//                                transport from 16 MiB to 1 GiB
//   floor                        (--floor) 16 MiB, 256 MiB and 1 GiB GETs
//                                against the floor program (a body received
//                                into a fresh UTF-16 buffer, three helpers
//                                mapping it ahead), curl and Python's
//                                urlopen().read().decode('latin-1'); also
//                                -o FILE against -o /dev/null (and curl's
//                                own, storing into the same file system)
//                                and the peak resident size over the body
// Options: [rounds] [--cores LIST] [--growth] [--no-helpers-too]
// [--only TEXT] [--floor] [--idle SECONDS]. --idle waits that long before
// each run of the floor figures (fresh memory on a virtual machine that
// hands freed memory back to its host costs more after an idle spell). --cores runs both programs under
// taskset -c LIST. --only keeps the figures whose name holds TEXT (growth too when TEXT is "growth").
// --no-helpers-too also times our side with VT_WRITE_AHEAD_HELPERS=0 (no memory mapped ahead).
#include <afxctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "BenchSupport.h"
#include "PullwireIds.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"
#include "vtplatform.h"

namespace fs = std::filesystem;
using vt::bench::ChildRun;
using vt::bench::Median;
using vt::bench::RunChild;

namespace figures_bench {

const char kThousandOption[] = "--thousand-child";
const size_t kSmallFile = 64u << 10;
const int kThousand = 1000;
const int kUpdateFiles = 200;

// ---- the child that hosts one control with a thousand requests ----

const UINT kControlId = 100;

class CManyHost : public CWnd {
public:
    CWnd m_control;
    int m_nDone = 0;
    int m_nBad = 0;

    void OnDone(LONG, BSTR*, BSTR* pbstrData, BSTR*, LONG lError) {
        ++m_nDone;
        if (lError != 0 || SysStringLen(*pbstrData) != kSmallFile)
            ++m_nBad;
    }
    void OnProgress(LONG, LONG, LONG) {}
    void OnStatus(LONG, BSTR*, LONG) {}

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CManyHost, CWnd)
ON_EVENT(CManyHost, kControlId, eventidProgress, OnProgress, VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CManyHost, kControlId, eventidDone, OnDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CManyHost, kControlId, eventidStatus, OnStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

}  // namespace figures_bench

namespace {

using namespace figures_bench;

BSTR AnsiBstr(const std::string& bytes) {
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size()));
    if (!bytes.empty())
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), bstr,
                            static_cast<int>(bytes.size()));
    return bstr;
}

// Sends every URL of the list file through one control at once (the socket
// transport, its default) and waits for all Done events. 0 when each came
// with no error and a whole body.
int RunThousand(const char* listFile) {
    std::vector<std::string> urls;
    {
        std::ifstream in(listFile);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                urls.push_back(line);
    }
    CManyHost host;
    if (!host.CreateEx(0, nullptr, "bench", WS_POPUP | WS_VISIBLE, 0, 0, 320, 24, nullptr, nullptr) ||
        !host.m_control.CreateControl(PULLWIRE_PROGID, "Pullwire", WS_CHILD | WS_VISIBLE,
                                      CRect(0, 0, 320, 24), &host, kControlId)) {
        std::fputs("cannot host the control\n", stderr);
        return 2;
    }
    for (size_t i = 0; i < urls.size(); ++i) {
        BSTR bstrUrl = AnsiBstr(urls[i]);
        BSTR bstrHeaders = AnsiBstr("");
        BSTR bstrData = AnsiBstr("");
        BSTR bstrError = nullptr;
        LONG lError = 0;
        BOOL bStarted = FALSE;
        host.m_control.InvokeHelper(dispidSendRequest, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                    (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4),
                                    static_cast<LONG>(i + 1), &bstrUrl, &bstrHeaders, &bstrData, &bstrError,
                                    &lError);
        SysFreeString(bstrHeaders);
        SysFreeString(bstrData);
        SysFreeString(bstrUrl);
        SysFreeString(bstrError);
        if (!bStarted) {
            std::fprintf(stderr, "request %zu did not start: %ld\n", i, static_cast<long>(lError));
            return 2;
        }
    }
    const int want = static_cast<int>(urls.size());
    const bool all = VtPumpUntil([&] { return host.m_nDone == want; }, 60000);
    host.DestroyWindow();
    if (!all || host.m_nBad != 0) {
        std::fprintf(stderr, "%d of %d done, %d bad\n", host.m_nDone, want, host.m_nBad);
        return 2;
    }
    return 0;
}

// ---- the parent ----

// A served file, on disk before anything is timed: a gigabyte of the
// bench's own dirty pages would otherwise have the kernel throttle every
// program that writes a file afterwards (-o FILE) to the disk's pace.
void WriteFile(const fs::path& path, size_t bytes) {
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(std::min<size_t>(bytes, 1u << 20), '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + 7) ^ (i >> 9));
        for (size_t n = 0; n < bytes; n += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - n)));
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// prefix followed by n (one append at a time: GCC 12 warns wrongly about
// a literal plus a temporary string).
std::string Numbered(const char* prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

std::string Self() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    return self;
}

// Both sides write their bodies to /dev/null. Once a program has put a
// regular file in its place, every write lands in memory and both sides
// time that instead: the figures would mean nothing.
bool NullIsTheDevice() {
    std::error_code error;
    if (fs::is_character_file("/dev/null", error))
        return true;
    std::fprintf(stderr,
                 "bench_curl_figures: /dev/null is no longer the null device; restore it (as root: "
                 "mknod -m 666 /dev/null.new c 1 3 && mv /dev/null.new /dev/null)\n");
    return false;
}

struct Figure {
    std::string name;
    std::vector<double> ours, curl, ratios, oursOff, ratiosOff;
    std::vector<double> oursPeakMiB;
    std::string note;
};

void PrintFigure(const Figure& f) {
    auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("| %-26s | %8.3f | %8.3f | %-18s |", f.name.c_str(), Median(f.ours), Median(f.curl),
                range(f.ratios).c_str());
    if (!f.ratiosOff.empty())
        std::printf(" %8.3f | %-18s |", Median(f.oursOff), range(f.ratiosOff).c_str());
    std::printf(" %s\n", f.note.c_str());
    std::fflush(stdout);
}

// The real interpreter behind python3 (a version manager's shim would
// add its own start to every run); "" when there is none.
[[maybe_unused]] std::string PythonExecutable() {
    std::string path;
    if (FILE* p = popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, p) != nullptr)
            path = line;
        pclose(p);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

// The median and range of v with `digits` decimals.
[[maybe_unused]] std::string Range(const std::vector<double>& v, int digits = 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, Median(v), digits,
                  *std::min_element(v.begin(), v.end()), digits, *std::max_element(v.begin(), v.end()));
    return text;
}

[[maybe_unused]] std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kThousandOption) == 0)
        return RunThousand(argv[2]);
    int rounds = 3;
    std::vector<std::string> prefix;
    bool growth = false;
    bool withoutHelpers = false;
    bool floorFigures = false;
    int idleSeconds = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cores" && i + 1 < argc) {
            prefix = {"taskset", "-c", argv[++i]};
        } else if (arg == "--growth") {
            growth = true;
        } else if (arg == "--floor") {
            floorFigures = true;
        } else if (arg == "--idle" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else if (arg == "--no-helpers-too") {
            withoutHelpers = true;
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
            growth = growth || only == "growth";
        } else if (std::atoi(arg.c_str()) > 0) {
            rounds = std::atoi(arg.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: bench_curl_figures [rounds] [--cores LIST] [--growth] [--no-helpers-too]"
                         " [--only TEXT] [--floor] [--idle SECONDS]\n");
            return 2;
        }
    }
    vt::test::ScopedRoot root;
    const fs::path site = fs::path(root.Path()) / "www";
    fs::create_directories(site / "small");
    WriteFile(site / "1k.bin", 1024);
    WriteFile(site / "16m.bin", 16u << 20);
    WriteFile(site / "256m.bin", 256u << 20);
    for (int i = 0; i < kThousand; ++i)
        WriteFile(site / "small" / (Numbered("f", i)), kSmallFile);
    vt::test::Nginx::Options options;
    options.root = site;
    options.address = vt::test::LoopbackAddress(93, 1);
    options.port80 = true;
    options.workerConnections = 2 * kThousand + 64;
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.skipReason().c_str());
        return 1;
    }
    const std::string base = "http://" + options.address;
    const std::string vthost = VT_BIN_DIR "/vthost";
    const std::string curlBin = "curl";
    if (!NullIsTheDevice())
        return 1;
    // Registers the module in the fresh root outside the measured runs.
    if (!RunChild({vthost, "get", "-o", "/dev/null", base + "/1k.bin"}).ok)
        return 1;

    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), prefix.begin(), prefix.end());
        return args;
    };
    // One round of a figure: curl, ours, and ours without helpers.
    auto measure = [&](Figure& f, const std::vector<std::string>& curlArgs,
                       const std::vector<std::string>& ourArgs,
                       const std::function<void()>& before = nullptr) {
        for (int r = 0; r < rounds; ++r) {
            if (before)
                before();
            const ChildRun curl = RunChild(with(curlArgs));
            if (before)
                before();
            const ChildRun ours = RunChild(with(ourArgs));
            if (!curl.ok || !ours.ok || !NullIsTheDevice())
                return false;
            f.curl.push_back(curl.seconds);
            f.ours.push_back(ours.seconds);
            f.oursPeakMiB.push_back(ours.peakMiB);
            f.ratios.push_back(ours.seconds / curl.seconds);
            if (withoutHelpers) {
                if (before)
                    before();
                setenv("VT_WRITE_AHEAD_HELPERS", "0", 1);
                const ChildRun off = RunChild(with(ourArgs));
                unsetenv("VT_WRITE_AHEAD_HELPERS");
                if (!off.ok)
                    return false;
                f.oursOff.push_back(off.seconds);
                f.ratiosOff.push_back(off.seconds / curl.seconds);
            }
        }
        return true;
    };
    const std::vector<std::string> curl = {curlBin, "-s", "--noproxy", "*"};
    auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    std::printf("the request control against curl on nginx on loopback, %d rounds%s%s; load %s\n", rounds,
                prefix.empty() ? "" : ", both under taskset -c ", prefix.empty() ? "" : prefix[2].c_str(),
                [] {
                    static char text[64] = "?";
                    std::ifstream("/proc/loadavg").getline(text, sizeof text);
                    return text;
                }());
    std::printf("| %-26s | %8s | %8s | %-18s |%s\n", "figure", "ours s", "curl s", "ours/curl (range)",
                withoutHelpers ? " no-helpers s | no-helpers/curl    |" : "");
    std::printf("|%s|\n", std::string(withoutHelpers ? 110 : 72, '-').c_str());

    struct Get {
        const char* name;
        const char* path;
        bool wininet;
        double mib;
    };
    const Get kGets[] = {{"get 1 KiB", "/1k.bin", false, 1.0 / 1024},
                         {"get 16 MiB", "/16m.bin", false, 16},
                         {"get 256 MiB", "/256m.bin", false, 256},
                         {"get 256 MiB --wininet", "/256m.bin", true, 256}};
    auto wanted = [&](const char* name) {
        return only.empty() || std::strstr(name, only.c_str()) != nullptr;
    };
    for (const Get& g : kGets) {
        if (!wanted(g.name))
            continue;
        Figure f;
        f.name = g.name;
        std::vector<std::string> ours = {vthost, "get", "-o", "/dev/null"};
        if (g.wininet)
            ours.push_back("--wininet");
        ours.push_back(base + g.path);
        if (!measure(f, cat(curl, {"-o", "/dev/null", base + g.path}), ours))
            return 1;
        char note[128];
        // A small body's peak is the program's own size.
        if (g.mib >= 16) {
            std::snprintf(note, sizeof note, "peak %.2f x the body", Median(f.oursPeakMiB) / g.mib);
            f.note = note;
        }
        if (g.wininet) {
            std::snprintf(note, sizeof note, "; (ours - 0.6 s) / curl = %.2f (%.2f-%.2f)",
                          (Median(f.ours) - 0.6) / Median(f.curl),
                          (*std::min_element(f.ours.begin(), f.ours.end()) - 0.6) / Median(f.curl),
                          (*std::max_element(f.ours.begin(), f.ours.end()) - 0.6) / Median(f.curl));
            f.note += note;
        }
        PrintFigure(f);
    }

    if (wanted("1000 x 64 KiB at once")) {
        // A thousand at once.
        const fs::path list = fs::path(root.Path()) / "thousand.txt";
        std::vector<std::string> curlArgs = cat(curl, {"--parallel", "--parallel-max", "1000"});
        {
            std::ofstream out(list);
            for (int i = 0; i < kThousand; ++i) {
                const std::string url = base + "/small/f" + std::to_string(i);
                out << url << "\n";
                curlArgs.insert(curlArgs.end(), {"-o", "/dev/null", url});
            }
        }
        Figure f;
        f.name = "1000 x 64 KiB at once";
        if (!measure(f, curlArgs, {Self(), kThousandOption, list.string()}))
            return 1;
        PrintFigure(f);
    }

    if (wanted("1000 x 64 KiB, get --output-dir")) {
        // The same thousand through one vthost get, each body stored in a
        // file of a fresh folder, against curl storing them the same way;
        // every file of both sides is compared with its source after each
        // run, outside the timed part.
        // The folders go on a memory file system where there is one: making
        // 1000 files in a folder just emptied on a disk other programs also
        // churn costs from 0.1 to 0.5 s, whichever program makes them.
        std::error_code shmError;
        const fs::path outputs = fs::is_directory("/dev/shm", shmError)
                                     ? fs::path("/dev/shm") / ("vt-thousand-" + std::to_string(getpid()))
                                     : fs::path(root.Path());
        const fs::path curlDir = outputs / "thousand-curl";
        const fs::path ourDir = outputs / "thousand-ours";
        // Both folders go when the figure ends, also on a failed run.
        struct Outputs {
            fs::path path;
            ~Outputs() {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        } const removed{outputs != fs::path(root.Path()) ? outputs : fs::path()};
        std::vector<std::string> curlArgs = cat(curl, {"--parallel", "--parallel-max", "1000", "--output-dir",
                                                       curlDir.string(), "--remote-name-all"});
        std::vector<std::string> ourArgs = {vthost, "get", "--quiet", "--output-dir", ourDir.string()};
        for (int i = 0; i < kThousand; ++i) {
            const std::string url = base + "/small/" + Numbered("f", i);
            curlArgs.push_back(url);
            ourArgs.push_back(url);
        }
        std::string expected;
        {
            std::ifstream in(site / "small" / "f0", std::ios::binary);
            expected.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        auto fresh = [](const fs::path& dir) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::create_directories(dir);
        };
        // Every file there, whole and byte for byte (all sources are alike).
        auto stored = [&](const fs::path& dir) {
            for (int i = 0; i < kThousand; ++i) {
                std::ifstream in(dir / Numbered("f", i), std::ios::binary);
                const std::string body((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                if (body != expected) {
                    std::fprintf(stderr, "%s: f%d is not the served body\n", dir.c_str(), i);
                    return false;
                }
            }
            return true;
        };
        // curl keeps connections open and gives a finished one the next
        // transfer (about 280 connections for the 1000); with -0 it closes
        // each, as the socket transport's HTTP/1.0 requests do.
        std::vector<std::string> closingArgs = curlArgs;
        closingArgs.insert(closingArgs.begin() + static_cast<std::ptrdiff_t>(curl.size()), "-0");
        Figure f, closing;
        f.name = "1000 x 64 KiB, get --output-dir";
        closing.name = "1000, against curl -0";
        for (int r = 0; r < rounds; ++r) {
            fresh(curlDir);
            fresh(ourDir);
            const ChildRun curlRun = RunChild(with(curlArgs));
            const ChildRun ours = RunChild(with(ourArgs));
            if (!curlRun.ok || !ours.ok || !stored(curlDir) || !stored(ourDir))
                return 1;
            fresh(curlDir);
            const ChildRun closingRun = RunChild(with(closingArgs));
            if (!closingRun.ok || !stored(curlDir))
                return 1;
            f.curl.push_back(curlRun.seconds);
            f.ours.push_back(ours.seconds);
            f.ratios.push_back(ours.seconds / curlRun.seconds);
            closing.curl.push_back(closingRun.seconds);
            closing.ours.push_back(ours.seconds);
            closing.ratios.push_back(ours.seconds / closingRun.seconds);
        }
        f.note = outputs == fs::path(root.Path()) ? "every body checked" : "every body checked; on /dev/shm";
        closing.note = "the curl column is curl -0, a connection per transfer";
        PrintFigure(f);
        PrintFigure(closing);
    }

    if (wanted("update 200 x 64 KiB")) {
        // Update of 200 files into a fresh folder each time.
        std::string inf = "[Add.Code]\n";
        for (int i = 0; i < kUpdateFiles; ++i)
            inf += Numbered("f", i) + ".bin=s" + std::to_string(i) + "\n";
        // The starter asks for its URLs in capitals.
        fs::create_directories(site / "UPDATE");
        for (int i = 0; i < kUpdateFiles; ++i) {
            WriteFile(site / "UPDATE" / Numbered("F", i), kSmallFile);
            inf += "[s" + std::to_string(i) + "]\nfile=" + base + "/UPDATE/F" + std::to_string(i) + "\n";
        }
        std::ofstream(site / "BOOT.INF", std::ios::binary) << inf;
        const fs::path target = fs::path(root.Path()) / "app";
        std::vector<std::string> curlArgs = cat(curl, {"-0", "--create-dirs"});
        for (int i = 0; i < kUpdateFiles; ++i)
            curlArgs.insert(curlArgs.end(), {"-o", (target / (Numbered("f", i) + ".bin")).string(),
                                             base + "/UPDATE/F" + std::to_string(i)});
        // The second peer is curl followed by sync -f of the folder's file
        // system: every file on disk when it ends, as an update's files are.
        std::vector<std::string> syncedArgs = {"sh", "-c",
                                               "\"$0\" \"$@\" && sync -f \"" + target.string() + "\""};
        syncedArgs.insert(syncedArgs.end(), curlArgs.begin(), curlArgs.end());
        const std::vector<std::string> ourArgs = {vthost, "update", "--quiet", target.string(),
                                                  base + "/BOOT.INF"};
        auto fresh = [&] {
            std::error_code ec;
            fs::remove_all(target, ec);
            fs::create_directories(target);
        };
        Figure f, synced;
        f.name = "update 200 x 64 KiB";
        synced.name = "update, curl then sync -f";
        for (int r = 0; r < rounds; ++r) {
            // The order turns each round, so that neither side always
            // follows the same one.
            ChildRun runs[3];
            const std::vector<std::string>* args[3] = {&curlArgs, &syncedArgs, &ourArgs};
            for (int k = 0; k < 3; ++k) {
                const int side = (k + r) % 3;
                fresh();
                runs[side] = RunChild(with(*args[side]));
                if (!runs[side].ok)
                    return 1;
            }
            f.curl.push_back(runs[0].seconds);
            f.ours.push_back(runs[2].seconds);
            f.ratios.push_back(runs[2].seconds / runs[0].seconds);
            synced.curl.push_back(runs[1].seconds);
            synced.ours.push_back(runs[2].seconds);
            synced.ratios.push_back(runs[2].seconds / runs[1].seconds);
            if (withoutHelpers) {
                fresh();
                setenv("VT_WRITE_AHEAD_HELPERS", "0", 1);
                const ChildRun off = RunChild(with(ourArgs));
                unsetenv("VT_WRITE_AHEAD_HELPERS");
                if (!off.ok)
                    return 1;
                for (Figure* g : {&f, &synced}) {
                    g->oursOff.push_back(off.seconds);
                    g->ratiosOff.push_back(off.seconds / g->curl.back());
                }
            }
        }
        synced.note = "the curl column is curl and sync -f";
        PrintFigure(f);
        PrintFigure(synced);
    }

    if (wanted("whole release 200 x 64 KiB")) {
        // The boot file of the update above, asking for a whole release;
        // each run replaces an installed release of other bytes.
        fs::create_directories(site / "WHOLE");
        std::string inf = "[Add.Code]\n";
        for (int i = 0; i < kUpdateFiles; ++i)
            inf += Numbered("f", i) + ".bin=s" + std::to_string(i) + "\n";
        for (int i = 0; i < kUpdateFiles; ++i) {
            WriteFile(site / "WHOLE" / Numbered("F", i), kSmallFile);
            inf += "[s" + std::to_string(i) + "]\nfile=" + base + "/WHOLE/F" + std::to_string(i) + "\n";
        }
        std::ofstream(site / "WHOLE" / "BOOT.INF", std::ios::binary) << inf;
        std::ofstream(site / "WHOLE" / "BOOTW.INF", std::ios::binary) << inf << "[Release]\nwhole=1\n";
        const fs::path target = fs::path(root.Path()) / "whole";
        const std::string old(kSmallFile, 'o');
        Figure f;
        f.name = "whole release 200 x 64 KiB";
        f.note = "peer: the same update without WHOLE";
        if (!measure(f, {vthost, "update", "--quiet", target.string(), base + "/WHOLE/BOOT.INF"},
                     {vthost, "update", "--quiet", target.string(), base + "/WHOLE/BOOTW.INF"}, [&] {
                         std::error_code ec;
                         fs::remove_all(target, ec);
                         fs::create_directories(target);
                         for (int i = 0; i < kUpdateFiles; ++i)
                             std::ofstream(target / (Numbered("F", i) + ".BIN"), std::ios::binary) << old;
                     }))
            return 1;
        PrintFigure(f);
    }

    if (floorFigures) {
#ifdef VT_FLOOR_PROGRAM
        // Every side of one size runs once per round, in turn, so a change
        // in the machine's load touches all of them alike.
        const std::string python = PythonExecutable();
        const std::string host = options.address;
        const fs::path stored = fs::path(root.Path()) / "stored.bin";
        std::printf("\nagainst the floor (three helpers mapping ahead)%s, %d rounds, %s\n",
                    idleSeconds > 0 ? (", " + std::to_string(idleSeconds) + " s idle before each run").c_str()
                                    : ", back to back",
                    rounds, python.empty() ? "no python3" : python.c_str());
        std::printf("| %-8s | %-18s | %-18s | %-18s | %-18s | %-18s | %-18s | %-18s | %-9s |\n", "body",
                    "floor s", "ours s", "ours/floor", "ours/floor 1 thread", "-o FILE/-o null",
                    "curl FILE/null", "ours/python", "peak/body");
        std::fflush(stdout);
        struct Size {
            const char* name;
            const char* path;
            size_t bytes;
        };
        const Size kSizes[] = {{"16 MiB", "/16m.bin", 16u << 20},
                               {"256 MiB", "/256m.bin", 256u << 20},
                               {"1 GiB", "/1g.bin", size_t{1} << 30}};
        for (const Size& size : kSizes) {
            if (size.bytes == (size_t{1} << 30))
                WriteFile(site / "1g.bin", size.bytes);
            const std::string url = base + size.path;
            struct Side {
                std::vector<std::string> args;
                bool quiet;
                std::vector<double> seconds, peak;
            };
            enum { kFloor, kFloorPlain, kOurs, kOursFile, kCurl, kCurlFile, kPython, kSides };
            Side sides[kSides] = {
                {{VT_FLOOR_PROGRAM, "helpers", host, size.path, "1"}, true, {}, {}},
                {{VT_FLOOR_PROGRAM, "plain", host, size.path, "1"}, true, {}, {}},
                {{vthost, "get", "-o", "/dev/null", url}, false, {}, {}},
                {{vthost, "get", "-o", stored.string(), url}, false, {}, {}},
                {cat(curl, {"-o", "/dev/null", url}), false, {}, {}},
                // What storing the body into a file costs a program that
                // writes it as it comes, on the same file system.
                {cat(curl, {"-o", stored.string(), url}), false, {}, {}},
                {{python, "-c",
                  "import sys, urllib.request as u\n"
                  "u.build_opener(u.ProxyHandler({})).open(sys.argv[1]).read().decode('latin-1')",
                  url},
                 false,
                 {},
                 {}},
            };
            for (int r = 0; r < rounds; ++r) {
                for (int i = 0; i < kSides; ++i) {
                    if (i == kPython && python.empty())
                        continue;
                    std::error_code ec;
                    fs::remove(stored, ec);
                    if (idleSeconds > 0)
                        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
                    const ChildRun run = RunChild(with(sides[i].args), sides[i].quiet);
                    if (!run.ok || !NullIsTheDevice())
                        return 1;
                    sides[i].seconds.push_back(run.seconds);
                    sides[i].peak.push_back(run.peakMiB * double(1 << 20) / static_cast<double>(size.bytes));
                }
            }
            std::error_code ec;
            fs::remove(stored, ec);
            auto seconds = [&](int i) { return Range(sides[i].seconds, 3); };
            std::printf(
                "| %-8s | %-18s | %-18s | %-18s | %-18s | %-18s | %-18s | %-18s | %-9.2f |\n", size.name,
                seconds(kFloor).c_str(), seconds(kOurs).c_str(),
                Range(Ratios(sides[kOurs].seconds, sides[kFloor].seconds)).c_str(),
                Range(Ratios(sides[kOurs].seconds, sides[kFloorPlain].seconds)).c_str(),
                Range(Ratios(sides[kOursFile].seconds, sides[kOurs].seconds)).c_str(),
                Range(Ratios(sides[kCurlFile].seconds, sides[kCurl].seconds)).c_str(),
                python.empty() ? "-" : Range(Ratios(sides[kOurs].seconds, sides[kPython].seconds)).c_str(),
                Median(sides[kOurs].peak));
            std::printf(
                "|          | curl %-13.3f | python %-11.3f | floor 1 thread %-3.3f | -o FILE %.3f s | curl "
                "-o "
                "FILE %.3f s |\n",
                Median(sides[kCurl].seconds), python.empty() ? 0.0 : Median(sides[kPython].seconds),
                Median(sides[kFloorPlain].seconds), Median(sides[kOursFile].seconds),
                Median(sides[kCurlFile].seconds));
            std::fflush(stdout);
            if (size.bytes == (size_t{1} << 30))
                fs::remove(site / "1g.bin", ec);
        }
#else
        std::printf(
            "\nno floor program in this build (../shared/bench/floor.c was not there); --idle %d unused\n",
            idleSeconds);
#endif
    }
    if (growth) {
        // Seconds per MiB, one size at a time on disk.
        std::printf("\ncost growth of the socket transport (median of %d)\n", rounds);
        // The fixed cost of a run (start, connection, end) is what a 1 KiB
        // GET takes; the net column leaves it out.
        Figure tiny;
        if (!measure(tiny, cat(curl, {"-o", "/dev/null", base + "/1k.bin"}),
                     {vthost, "get", "-o", "/dev/null", base + "/1k.bin"}))
            return 1;
        const double fixed = Median(tiny.ours);
        std::printf("| %8s | %9s | %11s | %15s | %11s |\n", "MiB", "ours s", "ours ms/MiB", "net ms/MiB",
                    "curl ms/MiB");
        double least = 0, most = 0, leastNet = 0, mostNet = 0;
        for (size_t mib : {16u, 64u, 256u, 1024u}) {
            const fs::path file = site / "growth.bin";
            WriteFile(file, mib << 20);
            Figure f;
            if (!measure(f, cat(curl, {"-o", "/dev/null", base + "/growth.bin"}),
                         {vthost, "get", "-o", "/dev/null", base + "/growth.bin"}))
                return 1;
            fs::remove(file);
            const double perMiB = 1000 * Median(f.ours) / static_cast<double>(mib);
            const double netPerMiB = 1000 * (Median(f.ours) - fixed) / static_cast<double>(mib);
            least = least == 0 ? perMiB : std::min(least, perMiB);
            most = std::max(most, perMiB);
            leastNet = leastNet == 0 ? netPerMiB : std::min(leastNet, netPerMiB);
            mostNet = std::max(mostNet, netPerMiB);
            std::printf("| %8zu | %9.3f | %11.2f | %15.2f | %11.2f |\n", mib, Median(f.ours), perMiB,
                        netPerMiB, 1000 * Median(f.curl) / static_cast<double>(mib));
            std::fflush(stdout);
        }
        std::printf(
            "largest / smallest ms per MiB = %.2f, net of the 1 KiB run's %.3f s = %.2f (target 1.30)\n",
            most / least, fixed, mostNet / leastNet);
    }
    return 0;
}
