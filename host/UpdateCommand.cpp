// vthost update: hosts the starter control as a web page would, gives it a
// window, calls UpdateFiles and pumps until the control fires Done. With
// --events the call's result and the starter's events (each Step and the
// Done) go to standard output as JSON lines, in the order they happen (Done
// may come first, when the boot INF request fails to start); a program the
// run launches writes to standard error instead. Otherwise standard error
// shows a live view of the child request control's progress display (its
// text line and bar), a line saying how the boot file's signature was
// checked, a line per file downloaded, a line when the starter switches
// transports and why, and one line with the outcome.
//
// Everything the view says about the run comes from the starter's own Step
// events: which entry it took up, where it stores it, what it fetched and
// why it started over. Nothing of the boot file is read here.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "ControlHost.h"
#include "HostSupport.h"
#include "PullwireIds.h"
#include "StarterErrors.h"
#include "VtstarterIds.h"
#include "vtplatform.h"

namespace vthost {
namespace update {

const UINT kControlId = 1;
const int kWidth = 320;
const int kHeight = 24;
// The request control's progress display is its child 1.
const int kDisplayId = 1;

struct Options {
    HostOptions host;
    bool createDirs = false;
    std::string dir;
    std::string url;
};

// The name of a step in the event stream.
std::string StepName(LONG lStep) {
    switch (lStep) {
        case VTSTARTER_STEP_BOOT_FILE:
            return "boot-file";
        case VTSTARTER_STEP_SIGNATURE_VERIFIED:
            return "signature-verified";
        case VTSTARTER_STEP_SIGNATURE_UNCHECKED:
            return "signature-unchecked";
        case VTSTARTER_STEP_ENTRY:
            return "entry";
        case VTSTARTER_STEP_CURRENT:
            return "current";
        case VTSTARTER_STEP_REQUEST:
            return "request";
        case VTSTARTER_STEP_DOWNLOADED:
            return "downloaded";
        case VTSTARTER_STEP_CHECKED:
            return "checked";
        case VTSTARTER_STEP_STORED:
            return "stored";
        case VTSTARTER_STEP_REGISTERED:
            return "registered";
        case VTSTARTER_STEP_LAUNCH:
            return "launch";
        case VTSTARTER_STEP_RESTART:
            return "restart";
        default:
            return "step " + std::to_string(lStep);
    }
}

std::string Plural(size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// What the starter told of the pass under way (a transport switch starts
// a new one): the entries it took up and what it did with them.
struct Pass {
    // The entry taken up last, once there is one; before it, the run is at
    // its boot file.
    bool hasEntry = false;
    std::string entry;
    std::string url;
    // Stored paths (host form) of the entries taken up, by name.
    std::map<std::string, std::string> paths;
    size_t current = 0;
    size_t fetched = 0;
    int64_t fetchedBytes = 0;
    std::string launchName;
    std::string launchPath;
    std::chrono::steady_clock::time_point requestStart = std::chrono::steady_clock::now();
};

// An error of the run as the last line shows it.
struct Failure {
    LONG number = 0;
    std::string text;
    std::string where;
};

class CUpdateHost : public ControlHost {
public:
    explicit CUpdateHost(const Options& options) : ControlHost("update", options.host), m_options(options) {}

    const Options& m_options;
    bool m_bDone = false;
    Failure m_done;
    // The failure that made the starter switch transports, and the names of
    // the transports before and after it.
    bool m_bRestarted = false;
    Failure m_first;
    std::string m_firstTransport;
    std::string m_secondTransport;
    Pass m_pass;

    void OnDone(BSTR* pbstrError, LONG lErrorNum) {
        m_done.number = lErrorNum;
        m_done.text = Utf8(pbstrError != nullptr ? *pbstrError : nullptr);
        m_done.where = lErrorNum != 0 ? Where(lErrorNum, m_done.text) : "";
        m_bDone = true;
        if (m_options.host.events)
            PrintJson({{"event", "Done"}, {"error", lErrorNum}, {"errorText", m_done.text}});
        else
            ShowProgress();
    }

    void OnStep(LONG lStep, BSTR* pbstrName, BSTR* pbstrDetail, LONG lValue) {
        const std::string name = Utf8(pbstrName != nullptr ? *pbstrName : nullptr);
        const std::string detail = Utf8(pbstrDetail != nullptr ? *pbstrDetail : nullptr);
        if (m_options.host.events)
            PrintJson({{"event", "Step"},
                       {"step", StepName(lStep)},
                       {"name", name},
                       {"detail", detail},
                       {"value", lValue}});
        Take(lStep, name, detail, lValue);
    }

    // What a step changes in the pass and shows in the view.
    void Take(LONG lStep, const std::string& name, const std::string& detail, LONG lValue) {
        switch (lStep) {
            case VTSTARTER_STEP_SIGNATURE_VERIFIED:
                m_view.Note("boot file signature verified with the trusted key " + name);
                break;
            case VTSTARTER_STEP_SIGNATURE_UNCHECKED:
                m_view.Note("boot file signature not checked: no key is trusted");
                break;
            case VTSTARTER_STEP_ENTRY:
                m_pass.hasEntry = true;
                m_pass.entry = name;
                m_pass.url.clear();
                m_pass.paths[name] = VtHostPath(detail.c_str());
                break;
            case VTSTARTER_STEP_CURRENT:
                ++m_pass.current;
                break;
            case VTSTARTER_STEP_REQUEST:
                m_pass.url = detail;
                m_pass.requestStart = std::chrono::steady_clock::now();
                break;
            case VTSTARTER_STEP_DOWNLOADED:
                ++m_pass.fetched;
                m_pass.fetchedBytes += lValue;
                m_view.Note(FileLine(name, lValue));
                break;
            case VTSTARTER_STEP_LAUNCH:
                m_pass.launchName = name;
                m_pass.launchPath = VtHostPath(detail.c_str());
                break;
            case VTSTARTER_STEP_RESTART:
                Restart(name, detail, lValue);
                break;
            default:
                break;
        }
    }

    // "NAME  SIZE  RATE/s" of a file downloaded.
    std::string FileLine(const std::string& name, LONG lBytes) const {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_pass.requestStart).count();
        std::string line = name + "  " + ProgressView::FormatBytes(lBytes);
        if (seconds >= 0.001)
            line += "  " + ProgressView::FormatBytes(static_cast<int64_t>(lBytes / seconds)) + "/s";
        return line;
    }

    // The starter failed and starts over with the transport `to`.
    void Restart(const std::string& to, const std::string& text, LONG lError) {
        m_bRestarted = true;
        m_first.number = lError;
        m_first.text = text;
        m_first.where = Where(lError, text);
        m_secondTransport = to;
        m_firstTransport = to == "socket" ? "WinInet" : "socket";
        m_view.Note("switched to the " + to + " transport and started over after " + ErrorLine(m_first));
        m_pass = Pass();
    }

    static std::string ErrorLine(const Failure& failure) {
        return "error " + std::to_string(failure.number) + ": " + OneLine(failure.text) + failure.where;
    }

    // The failure's lines: the one that ended the run, after the one that
    // made the starter switch transports, if any.
    std::string FailureLines() const {
        if (!m_bRestarted)
            return ErrorLine(m_done) + "\n";
        return m_firstTransport + " transport: " + ErrorLine(m_first) + "\n" + m_secondTransport +
               " transport: " + ErrorLine(m_done) + "\n";
    }

    // The outcome of a run without error: what was fetched and what was kept.
    std::string DoneLine() const {
        if (m_pass.fetched == 0)
            return "update done: nothing fetched, " + Plural(m_pass.current, "file") + " current";
        return "update done: " + Plural(m_pass.fetched, "file") + " fetched (" +
               ProgressView::FormatBytes(m_pass.fetchedBytes) + "), " + std::to_string(m_pass.current) +
               " current";
    }

    // Which entry an error concerns, as the starter last told: its boot
    // file before it took up any entry, the entry it took up last after.
    std::string Where(LONG lError, const std::string& text) const {
        if (lError == VTSTARTER_E_LAUNCH && !m_pass.launchPath.empty())
            return " (entry " + m_pass.launchName + ", opening " + m_pass.launchPath + ")";
        if (lError == VTSTARTER_E_STORE) {
            // Files are stored in batches, so a failed store may be an
            // earlier entry's; the starter's text names the entry first.
            const std::string prefix = "Failed to store downloaded file: ";
            std::string name = m_pass.entry;
            if (text.compare(0, prefix.size(), prefix) == 0)
                name = text.substr(prefix.size(), text.find(':', prefix.size()) - prefix.size());
            auto path = m_pass.paths.find(name);
            if (path != m_pass.paths.end())
                return " (entry " + name + ", storing " + path->second + ")";
        }
        if (!m_pass.hasEntry)
            return " (the boot file " + OneLine(m_options.url) + ")";
        if (m_pass.url.empty())
            return " (entry " + m_pass.entry + ")";
        return " (entry " + m_pass.entry + " from " + OneLine(m_pass.url) + ")";
    }

    // The child's display as the view's state: its window text and the
    // filled part of its top row of pixels. The display shows no byte
    // counts, so neither does the view.
    void ShowProgress() {
        HWND hChild = ::GetDlgItem(m_control.GetSafeHwnd(), VTSTARTER_CHILD_ID);
        HWND hDisplay = hChild != nullptr ? ::GetDlgItem(hChild, kDisplayId) : nullptr;
        if (hDisplay == nullptr)
            return;
        char szText[128] = "";
        ::GetWindowTextA(hDisplay, szText, sizeof szText);
        RECT rc = {0, 0, 0, 0};
        ::GetClientRect(hDisplay, &rc);
        int width = rc.right - rc.left;
        int filled = 0;
        if (HDC hdc = ::GetDC(hDisplay)) {
            COLORREF bar = ::GetSysColor(COLOR_HIGHLIGHT);
            while (filled < width && ::GetPixel(hdc, filled, 0) == bar)
                ++filled;
            ::ReleaseDC(hDisplay, hdc);
        }
        double fraction = width > 0 ? static_cast<double>(filled) / width : -1;
        m_view.Update(szText, fraction, -1, -1);
    }

    void Tick() {
        if (!m_options.host.events && !m_bDone)
            ShowProgress();
    }

    void FinishView() { m_view.Finish(); }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CUpdateHost, ControlHost)
ON_EVENT(CUpdateHost, kControlId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
ON_EVENT(CUpdateHost, kControlId, eventidStarterStep, OnStep, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

const char kSynopsis[] = "vthost update [options] DIR BOOTINF_URL";

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost update [--events] [--quiet] [--snapshot FILE.png] [--timeout SECONDS]\n"
        "                     [--create-dirs] [--] DIR BOOTINF_URL\n"
        "\n"
        "Runs the starter control's UpdateFiles with the writable directory DIR and\n"
        "the boot file at BOOTINF_URL, and waits for its Done event.\n"
        "\n"
        "options:\n"
        "  --events            print the call's result and the starter's events (each\n"
        "                      Step of the run, then Done) as JSON lines on standard\n"
        "                      output (no progress view then); a program the run\n"
        "                      launches writes to standard error\n"
        "  -q, -s, --quiet, --silent\n"
        "                      no progress view and no notes; errors still print\n"
        "  --snapshot FILE.png save the control as a PNG image when the run ends\n"
        "  -m, --timeout, --max-time SECONDS\n"
        "                      wait at most SECONDS (1 to 86400, 600 unless given)\n"
        "  --create-dirs       make DIR (and its parents) when it does not exist\n"
        "  --                  end of options\n"
        "  -h, --help          show this text\n"
        "\n"
        "DIR must exist unless --create-dirs is given, and take new files: a\n"
        "read-only DIR is refused before anything is fetched. Progress goes to\n"
        "standard error: the child request control's text line and bar, redrawn in\n"
        "place on a terminal, plain lines otherwise; whether the boot file's\n"
        "signature was verified and with which key, or not checked since no key is\n"
        "trusted; a line per file downloaded (name, bytes, rate); a line when the\n"
        "starter switches transports after a failure, with that error; and the\n"
        "outcome: how many files were fetched and how many were current, or the\n"
        "error with the entry it concerns (after a switch, both errors).\n"
        "Exit status: 0 done without error, 1 failed, 2 usage error or\n"
        "UpdateFiles returned FALSE, 128+N stopped by signal N.\n",
        out);
}

// 0 on success, 2 on a usage error (after saying why), -1 for --help.
int ParseArgs(int argc, char** argv, Options* options) {
    options->host.timeoutSeconds = 600;
    std::vector<OptionSpec> specs;
    AddHostOptions(&specs, &options->host);
    specs.push_back({{"--create-dirs"}, false, [options](const std::string&, std::string*) {
                         options->createDirs = true;
                         return true;
                     }});
    std::vector<std::string> positional;
    switch (ParseCommandLine("update", kSynopsis, argc, argv, specs, &positional)) {
        case ParseResult::Help:
            return -1;
        case ParseResult::UsageError:
            return 2;
        case ParseResult::Ok:
            break;
    }
    if (positional.size() > 2) {
        UsageError("update", kSynopsis, "give one directory and one URL");
        return 2;
    }
    if (positional.size() != 2) {
        UsageError("update", kSynopsis, "give a directory and a boot file URL");
        return 2;
    }
    options->dir = positional[0];
    options->url = positional[1];
    return 0;
}

// 0 when the directory `path` takes new files, else the errno that says
// why not. A file without a name is made there and dropped, so a read-only
// mount, a full set of permissions that keeps this user out and root alike
// get the answer a store would get; where such files are not offered the
// permissions decide.
int WritableError(const std::string& path) {
    int fd = open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// DIR exists (or is made with --create-dirs) and takes new files; false
// after an error line. Checked before anything is fetched.
bool CheckDirectory(const Options& options) {
    // An empty name is UpdateFiles' to refuse.
    if (options.dir.empty())
        return true;
    std::string host = VtHostPath(options.dir.c_str());
    struct stat st {};
    if (stat(host.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "vthost update: %s is not a directory\n", options.dir.c_str());
            return false;
        }
        if (int why = WritableError(host); why != 0) {
            std::fprintf(stderr, "vthost update: cannot write into %s: %s\n", options.dir.c_str(),
                         std::strerror(why));
            return false;
        }
        return true;
    }
    if (!options.createDirs) {
        std::fprintf(stderr, "vthost update: %s does not exist (--create-dirs makes it)\n",
                     options.dir.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    if (ec) {
        std::fprintf(stderr, "vthost update: cannot make %s: %s\n", options.dir.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace update

int RunUpdate(int argc, char** argv) {
    using namespace update;
    Options options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        if (rc < 0)
            Usage(stdout);
        return rc < 0 ? 0 : rc;
    }
    if (!CheckDirectory(options))
        return 1;
    if (!EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE, options.host.quiet))
        return 1;
    CUpdateHost host(options);
    if (!host.Open(VTSTARTER_PROGID, VTSTARTER_FILE, "Vtstarter", kWidth, kHeight, kControlId))
        return 1;

    BSTR bstrDir = AnsiBstr(options.dir);
    BSTR bstrUrl = AnsiBstr(options.url);
    BOOL bStarted = FALSE;
    host.m_control.InvokeHelper(dispidUpdateFiles, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrUrl);
    SysFreeString(bstrDir);
    SysFreeString(bstrUrl);
    if (options.host.events)
        PrintJson({{"event", "UpdateFiles"}, {"result", bStarted != FALSE}});

    int status = 0;
    if (!bStarted) {
        std::fputs("vthost update: UpdateFiles returned FALSE\n", stderr);
        status = 2;
    } else {
        host.Pump([&] { return host.m_bDone; }, [&] { host.Tick(); });
        host.FinishView();
        if (!host.m_bDone) {
            if (StopSignal() == 0)
                std::fprintf(stderr, "vthost update: no Done within %u seconds\n",
                             options.host.timeoutSeconds);
            status = 1;
        } else if (host.m_done.number != 0) {
            std::fputs(host.FailureLines().c_str(), stderr);
            status = 1;
        } else if (!options.host.events && !options.host.quiet) {
            std::fprintf(stderr, "%s\n", host.DoneLine().c_str());
        }
    }
    if (!host.Snapshot() && status == 0)
        status = 1;
    host.Close();
    if (StopSignal() != 0)
        return 128 + StopSignal();
    return status;
}

}  // namespace vthost
