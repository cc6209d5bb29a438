// vthost page: both controls inside a real browser page. Parses the
// options and hands the run to PageHost.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "HostSupport.h"
#include "KeyCommands.h"
#include "page/PageHost.h"

namespace vthost {
namespace {

// Turns the command line into a PageOptions and lets a PageHost carry out the run, whose result
// becomes the exit status. RunPage calls ParseArgs first and builds the host only when that
// returns 0, so a mistyped option ends the command before any host exists. Options are handled
// from left to right and the first error stops the parse. The accepted options are spelled out
// three times, in this synopsis, in the help text and in the parser's comparisons, so a new option
// has to be added to all three.
const char kSynopsis[] =
    "vthost page [--headless] [--trust ORIGIN]... [--allow-dir DIR]... [--boot-key KEY]... "
    "[--events] [--screenshot FILE.png] [--timeout SECONDS] [--exit-on-done] URL";

// The adjacent literals join into one string, written with fputs rather than a printf call, so a
// percent sign in the text would need no escaping.
void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost page [--headless] [--trust ORIGIN]... [--allow-dir DIR]...\n"
        "                   [--boot-key KEY]... [--events] [--screenshot FILE.png]\n"
        "                   [--timeout SECONDS] [--exit-on-done] URL\n"
        "\n"
        "Opens URL in Chromium with the request and starter controls available to\n"
        "the page: <object classid=\"clsid:...\"> elements and new ActiveXObject(ProgID).\n"
        "Only documents of the URL's origin and of each --trust ORIGIN get them.\n"
        "\n"
        "options:\n"
        "  --headless          no window (for scripts and tests)\n"
        "  --trust ORIGIN      trust documents of ORIGIN too (http(s)://host[:port]); repeatable\n"
        "  --allow-dir DIR     let UpdateFiles write into DIR besides the platform root's\n"
        "                      drive folders; repeatable\n"
        "  --boot-key KEY      trust boot files signed with KEY (base64 of an Ed25519\n"
        "                      public key, as vthost keygen prints) in this run, instead\n"
        "                      of the keys the platform root trusts, which stay as they\n"
        "                      are; repeatable, any one of the keys will do\n"
        "  --events            print what happens as JSON lines on standard output\n"
        "  --screenshot FILE.png  save a picture of the page when it ends\n"
        "  --timeout SECONDS   end after SECONDS (1 to 86400; no bound unless given)\n"
        "  --exit-on-done      end when the page's first UpdateFiles run ends: exit 0\n"
        "                      for Done 0; otherwise print 'error N: text' and exit\n"
        "                      with vthost get's status for error N (22 for 314, 23\n"
        "                      for 311, 1 when UpdateFiles returns FALSE)\n"
        "  -h, --help          show this text\n"
        "\n"
        "The run ends when the window closes, the page calls window.close(), the\n"
        "time given passes or, with --exit-on-done, the update ends; an\n"
        "UpdateFiles still running then runs on to its Done first. Chromium is\n"
        "started with a fresh profile in a temporary directory (VT_CHROMIUM names\n"
        "another executable); its own messages go to a log file there.\n"
        "Exit status: 0 when the page ended, 1 when the browser could not start or\n"
        "went away, 2 for a usage error, 128+N stopped by signal N; with\n"
        "--exit-on-done, the update's as above.\n",
        out);
}

// 0 on success, 2 on a usage error (after saying why), -1 for --help.
int ParseArgs(int argc, char** argv, page::PageOptions* options) {
    // Starts at 0, so argv must hold just the command's own arguments: a program or command name
    // left in front would be taken for the URL.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference: taking a value also moves the loop past it. The next argument
        // is taken whatever it looks like, so in "--trust --headless" the second word is the
        // origin, not an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                UsageError("page", kSynopsis, arg + " needs a value");
                return nullptr;
            }
            return argv[++i];
        };
        // Returns at once, so an error further left still wins: "--bogus --help" gives 2, "--help
        // --bogus" the help text.
        if (arg == "--help" || arg == "-h")
            return -1;
        if (arg == "--headless") {
            options->headless = true;
        } else if (arg == "--exit-on-done") {
            options->exitOnDone = true;
        } else if (arg == "--events") {
            options->events = true;
        } else if (arg == "--trust" || arg == "--allow-dir" || arg == "--boot-key" || arg == "--screenshot" ||
                   arg == "--timeout") {
            const char* v = value();
            if (v == nullptr)
                return 2;
            if (arg == "--trust") {
                if (page::OriginOf(v).empty()) {
                    UsageError("page", kSynopsis,
                               std::string("--trust needs an http(s) origin, not '") + v + "'");
                    return 2;
                }
                // Kept as typed; OriginOf served only to test it.
                options->trust.push_back(v);
            } else if (arg == "--allow-dir") {
                options->allowDirs.push_back(v);
            } else if (arg == "--boot-key") {
                // Built beforehand because PublicKeyProblem may hand this very text back. The
                // comparison below then recognises it as already naming the option, while any
                // other problem gets the "--boot-key: " prefix.
                const std::string notAKey = std::string(
                                                "--boot-key needs a public key (base64 of 32 bytes, as "
                                                "vthost keygen prints), not '") +
                                            v + "'";
                const std::string problem = PublicKeyProblem(v, notAKey);
                if (!problem.empty()) {
                    UsageError("page", kSynopsis, problem == notAKey ? problem : "--boot-key: " + problem);
                    return 2;
                }
                options->bootKeys.push_back(v);
            } else if (arg == "--screenshot") {
                options->screenshot = v;
            } else {
                char* end = nullptr;
                unsigned long n = std::strtoul(v, &end, 10);
                // "90s" fails because end stops at the s, and "abc" because end never leaves v.
                // "-5" wraps to a huge number and an overflowing value becomes ULONG_MAX, so the
                // upper bound refuses both without a look at errno.
                if (end == v || *end != '\0' || n == 0 || n > 86400) {
                    UsageError("page", kSynopsis,
                               std::string("--timeout needs 1 to 86400 seconds, not '") + v + "'");
                    return 2;
                }
                // Loses nothing, as n is at most 86400 here. A repeated --timeout or --screenshot
                // replaces the earlier value, whereas the repeatable options append.
                options->timeoutSeconds = static_cast<unsigned>(n);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Must stay after the known options, which start with a dash too. A lone "-" is too
            // short to land here and is treated as a URL.
            UsageError("page", kSynopsis, "unknown option '" + arg + "'");
            return 2;
        } else if (options->url.empty()) {
            options->url = arg;
        } else {
            UsageError("page", kSynopsis, "give one URL");
            return 2;
        }
    }
    // Checked after the loop because the URL may stand before, between or after the options.
    if (options->url.empty()) {
        UsageError("page", kSynopsis, "no URL");
        return 2;
    }
    if (page::OriginOf(options->url).empty()) {
        UsageError("page", kSynopsis, "the URL must be http:// or https://, not '" + options->url + "'");
        return 2;
    }
    return 0;
}

}  // namespace

int RunPage(int argc, char** argv) {
    page::PageOptions options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        // Help that was asked for goes to standard output and counts as success, so -1 becomes 0;
        // a usage error has already been reported and keeps its 2.
        if (rc < 0)
            Usage(stdout);
        return rc < 0 ? 0 : rc;
    }
    // Declared after options, so the host is destroyed first and the options outlive it.
    page::PageHost host(options);
    return host.Run();
}

}  // namespace vthost
