// What the tests of vthost page share: nginx serving a temporary site on
// port 80 of two loopback addresses (two origins), a fresh platform root,
// and vthost page run as a child process with --events and a bound, its
// JSON lines parsed. The browser's profile goes under the case's scratch
// directory (TMPDIR), so the test can tell whether any browser process of
// the run is left.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Nginx.h"
#include "support/TestRoot.h"

namespace page_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct PageRun {
    int status = -1;
    bool killed = false;  // the bound passed and the test ended the run
    std::vector<Json> events;
    // Lines of standard output that are not JSON objects: the stream holds
    // none.
    std::vector<std::string> other;
    std::string err;

    // Every event line of kind `event`.
    std::vector<Json> All(const std::string& event) const;
    // Texts of console lines whose text starts with `prefix`.
    std::vector<std::string> Console(const std::string& prefix) const;
    // The JSON after "result: " of the page's last result line, or null.
    Json Result() const;
};

// Both servers for the whole program; their folders sit in one directory.
// The first serves /MID/BIG.BIN at 1 MiB/s and everything under /CSP/ with
// "Content-Security-Policy: sandbox allow-scripts".
class Servers {
public:
    static Servers& Get();
    std::string skip;
    const fs::path& site() const { return dir_; }
    const fs::path& accessLog() const { return log_; }
    // URL of `path` on the first (trusted) or the second origin.
    std::string Url(const std::string& path) const;
    std::string OtherUrl(const std::string& path) const;
    std::string Origin() const;
    std::string OtherOrigin() const;

private:
    Servers();
    ~Servers();
    fs::path dir_;
    fs::path log_;
    std::unique_ptr<vt::test::Nginx> first_;
    std::unique_ptr<vt::test::Nginx> second_;
};

class PageCase {
public:
    PageCase();
    ~PageCase();
    // Empty when the case can run, else why not.
    std::string skip;
    const std::string& RootPath() const { return root_->Path(); }
    const fs::path& Scratch() const { return scratch_; }

    // Environment the runs of this case get besides the scratch TMPDIR.
    std::vector<std::pair<std::string, std::string>> env;

    // Starts vthost page (with --headless and --events) and returns its pid.
    pid_t Start(const std::vector<std::string>& args);
    // Starts vthost page with --events and a window on X display `display`
    // (":N") and returns its pid.
    pid_t StartWindowed(const std::vector<std::string>& args, const std::string& display);
    // Waits at most limitMs for the run, then ends it.
    PageRun Collect(pid_t pid, int limitMs);
    PageRun Run(const std::vector<std::string>& args, int limitMs) { return Collect(Start(args), limitMs); }
    // Pids of processes whose command line names the scratch directory: the
    // browser of a run and its helpers.
    // With `group`, processes of that process group too.
    std::vector<pid_t> BrowserProcesses(pid_t group = 0) const;

private:
    // Runs vthost page with `options` before `args`; `display` empty: the
    // DISPLAY of the test, if any.
    pid_t Launch(const std::vector<std::string>& options, const std::vector<std::string>& args,
                 const std::string& display);

    std::unique_ptr<vt::test::ScopedRoot> root_;
    fs::path scratch_;
};

// A copy of the example site under `folder` of the served directory, its
// boot file naming the first server and signed again, as served, with the
// build's publisher key. The starter upper-cases the boot file, URLs
// included: `folder` is upper-case.
void ServeExampleSite(const std::string& folder);

// The public key (base64) the example site is signed with.
std::string ExamplePublisherKey();

// Runs vthost with `args` in the test's platform root, waits for it and
// returns its standard output; *status gets its exit status.
std::string RunVthost(const std::vector<std::string>& args, int* status);

// `text` with each placeholder replaced.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// Bytes of every value, NUL included, in a pattern that is not periodic in
// the 20480-byte reads of the socket transport.
std::string Pattern(size_t size);

// Whether an executable `program` is in a folder of PATH.
bool OnPath(const std::string& program);

// The 32-bit FNV-1a hash of UTF-16 text, unit by unit; pages compute the
// same to report long strings.
uint32_t Fnv(const std::u16string& text);
// Bytes as the request control hands them to a page: each byte as its
// character of the ANSI code page.
std::u16string AnsiToUtf16(const std::string& bytes);

std::string ReadAll(const fs::path& path);
void WriteAll(const fs::path& path, const std::string& bytes);

}  // namespace page_test
