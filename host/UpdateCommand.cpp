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
// Everything the view says about the run comes from the starter's own
// events (UpdateReport); nothing of the boot file is read here.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "ControlHost.h"
#include "HostSupport.h"
#include "PullwireIds.h"
#include "UpdateReport.h"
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
    // --rollback: put the previous whole release of dir back, no download.
    bool rollback = false;
    std::string dir;
    std::string url;
};

class CUpdateHost : public ControlHost {
public:
    explicit CUpdateHost(const Options& options)
        : ControlHost("update", options.host),
          m_options(options),
          m_report(options.url, [](const std::string& path) { return VtHostPath(path.c_str()); }) {}

    const Options& m_options;
    bool m_bDone = false;
    UpdateReport m_report;

    void OnDone(BSTR* pbstrError, LONG lErrorNum) {
        const std::string text = Utf8(pbstrError != nullptr ? *pbstrError : nullptr);
        m_report.Done(lErrorNum, text);
        m_bDone = true;
        if (m_options.host.events)
            PrintJson({{"event", "Done"}, {"error", lErrorNum}, {"errorText", text}});
        else
            ShowProgress();
    }

    void OnStep(LONG lStep, BSTR* pbstrName, BSTR* pbstrDetail, LONG lValue) {
        const std::string name = Utf8(pbstrName != nullptr ? *pbstrName : nullptr);
        const std::string detail = Utf8(pbstrDetail != nullptr ? *pbstrDetail : nullptr);
        if (m_options.host.events)
            PrintJson({{"event", "Step"},
                       {"step", UpdateReport::StepName(lStep)},
                       {"name", name},
                       {"detail", detail},
                       {"value", lValue}});
        const std::string line = m_report.Step(lStep, name, detail, lValue);
        if (!line.empty())
            m_view.Note(line);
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

const char kSynopsis[] = "vthost update [options] DIR BOOTINF_URL | --rollback DIR";

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost update [--events] [--quiet] [--snapshot FILE.png] [--timeout SECONDS]\n"
        "                     [--create-dirs] [--] DIR BOOTINF_URL\n"
        "       vthost update [--events] [--quiet] --rollback DIR\n"
        "\n"
        "Runs the starter control's UpdateFiles with the writable directory DIR and\n"
        "the boot file at BOOTINF_URL, and waits for its Done event. With\n"
        "--rollback, puts back the release that the last whole-release run of DIR\n"
        "replaced (no download) and says which release DIR now holds; a second\n"
        "rollback does not go further back and says so.\n"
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
        "  --rollback          put DIR's previous whole release back (give DIR only)\n"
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
    specs.push_back({{"--rollback"}, false, [options](const std::string&, std::string*) {
                         options->rollback = true;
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
    if (options->rollback) {
        if (positional.size() != 1) {
            UsageError("update", kSynopsis, "--rollback takes one directory and no URL");
            return 2;
        }
        options->dir = positional[0];
        return 0;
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

// Hosts the starter control (the request control it drives registered
// first); false when either cannot be had.
bool OpenStarter(CUpdateHost& host, const Options& options) {
    return EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE, options.host.quiet) &&
           host.Open(VTSTARTER_PROGID, VTSTARTER_FILE, "Vtstarter", kWidth, kHeight, kControlId);
}

// --rollback: the starter's Rollback on DIR; 0 when the previous release
// is back, 1 otherwise (323 when none is kept).
int RunRollback(const Options& options) {
    CUpdateHost host(options);
    if (!OpenStarter(host, options))
        return 1;
    BSTR bstrDir = AnsiBstr(options.dir);
    BSTR bstrText = nullptr;
    LONG lError = 0;
    host.m_control.InvokeHelper(dispidRollback, DISPATCH_METHOD, VT_I4, &lError,
                                (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrText);
    const std::string text = Utf8(bstrText);
    SysFreeString(bstrDir);
    SysFreeString(bstrText);
    host.Close();
    if (options.host.events)
        PrintJson({{"event", "Rollback"}, {"error", lError}, {"text", text}});
    if (lError != 0)
        std::fprintf(stderr, "vthost update: rollback of %s failed (%ld): %s\n", options.dir.c_str(),
                     static_cast<long>(lError), text.c_str());
    else if (!options.host.events && !options.host.quiet)
        std::fprintf(stderr, "vthost update: %s now holds %s\n", options.dir.c_str(), text.c_str());
    return lError == 0 ? 0 : 1;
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
    if (options.rollback)
        return RunRollback(options);
    if (!CheckDirectory(options))
        return 1;
    CUpdateHost host(options);
    if (!OpenStarter(host, options))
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
        } else if (host.m_report.Failed()) {
            std::fputs(host.m_report.Outcome().c_str(), stderr);
            status = 1;
        } else if (!options.host.events && !options.host.quiet) {
            std::fputs(host.m_report.Outcome().c_str(), stderr);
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
