// vthost update: hosts the starter control as a web page would, gives it a
// window, calls UpdateFiles and pumps until the control fires Done. With
// --events both the call's result and the Done event go to standard output
// as JSON lines, in the order they happen (Done may come first, when the
// boot INF request fails to start); otherwise standard error shows a live
// view of the child request control's progress display (its text line and
// bar) and one line with the outcome.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Commands.h"
#include "HostSupport.h"
#include "ProgressView.h"
#include "PullwireIds.h"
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
    bool events = false;
    bool quiet = false;
    std::string snapshot;
    std::string dir;
    std::string url;
    unsigned timeoutSeconds = 600;
};

class CUpdateHost : public CWnd {
public:
    CUpdateHost(const Options& options, ProgressView& view) : m_options(options), m_view(view) {}

    CWnd m_control;
    const Options& m_options;
    ProgressView& m_view;
    bool m_bDone = false;
    LONG m_lError = 0;
    std::string m_errorText;

    void OnDone(BSTR* pbstrError, LONG lErrorNum) {
        m_lError = lErrorNum;
        m_errorText = Utf8(pbstrError != nullptr ? *pbstrError : nullptr);
        m_bDone = true;
        if (m_options.events)
            PrintJson({{"event", "Done"}, {"error", lErrorNum}, {"errorText", m_errorText}});
        else
            ShowProgress();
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

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CUpdateHost, CWnd)
ON_EVENT(CUpdateHost, kControlId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

const char kSynopsis[] = "vthost update [options] DIR BOOTINF_URL";

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost update [--events] [--quiet] [--snapshot FILE.png] [--timeout SECONDS]\n"
        "                     DIR BOOTINF_URL\n"
        "\n"
        "Runs the starter control's UpdateFiles with the writable directory DIR and\n"
        "the boot file at BOOTINF_URL, and waits for its Done event.\n"
        "\n"
        "options:\n"
        "  --events            print the call's result and the Done event as JSON\n"
        "                      lines on standard output (no progress view then)\n"
        "  --quiet             no progress view and no notes; errors still print\n"
        "  --snapshot FILE.png save the control as a PNG image when the run ends\n"
        "  --timeout SECONDS   wait at most SECONDS (1 to 86400, 600 unless given)\n"
        "  -h, --help          show this text\n"
        "\n"
        "Progress goes to standard error: one line redrawn in place on a terminal,\n"
        "plain lines otherwise (one per status change, and one per 10% or per\n"
        "second of progress). Exit status: 0 done without error, 1 failed, 2 usage\n"
        "error or UpdateFiles returned FALSE.\n",
        out);
}

// 0 on success, 2 on a usage error (after saying why), -1 for --help.
int ParseArgs(int argc, char** argv, Options* options) {
    int positional = 0;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return -1;
        if (arg == "--events") {
            options->events = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--snapshot" || arg == "--timeout") {
            if (i + 1 >= argc) {
                UsageError("update", kSynopsis, arg + " needs a value");
                return 2;
            }
            const char* v = argv[++i];
            if (arg == "--snapshot") {
                options->snapshot = v;
                continue;
            }
            char* end = nullptr;
            unsigned long n = std::strtoul(v, &end, 10);
            if (end == v || *end != '\0' || n == 0 || n > 86400) {
                UsageError("update", kSynopsis,
                           std::string("--timeout needs 1 to 86400 seconds, not '") + v + "'");
                return 2;
            }
            options->timeoutSeconds = static_cast<unsigned>(n);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            UsageError("update", kSynopsis, "unknown option '" + arg + "'");
            return 2;
        } else if (positional == 0) {
            options->dir = arg;
            ++positional;
        } else if (positional == 1) {
            options->url = arg;
            ++positional;
        } else {
            UsageError("update", kSynopsis, "give one directory and one URL");
            return 2;
        }
    }
    if (positional != 2) {
        UsageError("update", kSynopsis, "give a directory and a boot file URL");
        return 2;
    }
    return 0;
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
    if (!EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE, options.quiet) ||
        !EnsureRegistered(VTSTARTER_PROGID, VTSTARTER_FILE, options.quiet))
        return 1;

    // --events owns standard output and says everything there: no view.
    ProgressView view(ProgressView::ModeFor(options.quiet || options.events, STDERR_FILENO), stderr,
                      ProgressView::TerminalColumns(STDERR_FILENO));
    CUpdateHost host(options, view);
    if (!host.CreateEx(0, nullptr, "vthost update", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                       nullptr)) {
        std::fputs("vthost update: cannot create the host window\n", stderr);
        return 1;
    }
    if (!host.m_control.CreateControl(VTSTARTER_PROGID, "Vtstarter", WS_CHILD | WS_VISIBLE,
                                      CRect(0, 0, kWidth, kHeight), &host, kControlId)) {
        std::fprintf(stderr, "vthost update: cannot create %s\n", VTSTARTER_PROGID);
        host.DestroyWindow();
        return 1;
    }

    BSTR bstrDir = AnsiBstr(options.dir);
    BSTR bstrUrl = AnsiBstr(options.url);
    BOOL bStarted = FALSE;
    host.m_control.InvokeHelper(dispidUpdateFiles, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrUrl);
    SysFreeString(bstrDir);
    SysFreeString(bstrUrl);
    if (options.events)
        PrintJson({{"event", "UpdateFiles"}, {"result", bStarted != FALSE}});

    int status = 0;
    if (!bStarted) {
        std::fputs("vthost update: UpdateFiles returned FALSE\n", stderr);
        status = 2;
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
        while (!host.m_bDone && std::chrono::steady_clock::now() < deadline) {
            VtPumpUntil([&] { return host.m_bDone; }, 100);
            if (!options.events && !host.m_bDone)
                host.ShowProgress();
        }
        view.Finish();
        if (!host.m_bDone) {
            std::fprintf(stderr, "vthost update: no Done within %u seconds\n", options.timeoutSeconds);
            status = 1;
        } else if (host.m_lError != 0) {
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(host.m_lError),
                         OneLine(host.m_errorText).c_str());
            status = 1;
        } else if (!options.events && !options.quiet) {
            std::fputs("update done\n", stderr);
        }
    }
    if (!options.snapshot.empty() &&
        !VtSaveWindowPng(host.m_control.GetSafeHwnd(), options.snapshot.c_str())) {
        std::fprintf(stderr, "vthost update: cannot write %s\n", options.snapshot.c_str());
        if (status == 0)
            status = 1;
    }
    host.DestroyWindow();
    return status;
}

}  // namespace vthost
