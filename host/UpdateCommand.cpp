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

#include "Commands.h"
#include "PullwireIds.h"
#include "VtstarterIds.h"
#include "base/Root.h"
#include "gdi/WindowPng.h"
#include "user/Pump.h"

namespace vthost {
namespace update {

const UINT kControlId = 1;
const int kWidth = 320;
const int kHeight = 24;
// The request control's progress display is its child 1.
const int kDisplayId = 1;

struct Options {
    bool events = false;
    std::string snapshot;
    std::string dir;
    std::string url;
    unsigned timeoutSeconds = 600;
};

std::string Utf8(BSTR bstr) {
    int chars = bstr != nullptr ? static_cast<int>(SysStringLen(bstr)) : 0;
    if (chars == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, bstr, chars, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, bstr, chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

BSTR AnsiBstr(const std::string& text) {
    int chars = text.empty()
                    ? 0
                    : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    if (chars > 0 && out != nullptr)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, chars);
    return out;
}

void PrintJson(const nlohmann::ordered_json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class CUpdateHost : public CWnd {
public:
    explicit CUpdateHost(const Options& options) : m_options(options) {}

    CWnd m_control;
    const Options& m_options;
    bool m_bDone = false;
    LONG m_lError = 0;
    std::string m_errorText;
    std::string m_shown;

    void OnDone(BSTR* pbstrError, LONG lErrorNum) {
        m_lError = lErrorNum;
        m_errorText = Utf8(pbstrError != nullptr ? *pbstrError : nullptr);
        m_bDone = true;
        if (m_options.events)
            PrintJson({{"event", "Done"}, {"error", lErrorNum}, {"errorText", m_errorText}});
        else
            ShowProgress();
    }

    // "text [#####     ]" from the child's display: its window text and
    // the filled part of its top row of pixels. Redrawn when it changes.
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
        const int kBar = 30;
        int cells = width > 0 ? filled * kBar / width : 0;
        std::string line = std::string(szText) + " [" + std::string(static_cast<size_t>(cells), '#') +
                           std::string(static_cast<size_t>(kBar - cells), ' ') + "]";
        if (line == m_shown)
            return;
        m_shown = line;
        std::fprintf(stderr, "\r%-40.40s", line.c_str());
        std::fflush(stderr);
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CUpdateHost, CWnd)
ON_EVENT(CUpdateHost, kControlId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost update [--events] [--snapshot FILE.png] [--timeout SECONDS] DIR BOOTINF_URL\n"
        "\n"
        "Runs the starter control's UpdateFiles with the writable directory DIR and\n"
        "the boot file at BOOTINF_URL, and waits for its Done event (at most\n"
        "SECONDS, 600 unless given). --events prints the call's result and the\n"
        "event as JSON lines on standard output; --snapshot saves the control as\n"
        "a PNG image when the run ends.\n"
        "Exit status: 0 done without error, 1 failed, 2 usage error or UpdateFiles\n"
        "returned FALSE.\n",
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
        } else if (arg == "--snapshot" || arg == "--timeout") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vthost update: %s needs a value\n", arg.c_str());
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
                std::fprintf(stderr, "vthost update: --timeout needs 1 to 86400 seconds, not '%s'\n", v);
                return 2;
            }
            options->timeoutSeconds = static_cast<unsigned>(n);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            std::fprintf(stderr, "vthost update: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (positional == 0) {
            options->dir = arg;
            ++positional;
        } else if (positional == 1) {
            options->url = arg;
            ++positional;
        } else {
            std::fputs("vthost update: give one directory and one URL\n", stderr);
            return 2;
        }
    }
    if (positional != 2) {
        std::fputs("vthost update: give a directory and a boot file URL\n", stderr);
        return 2;
    }
    return 0;
}

// Registers a bundled module when its ProgID is not known yet.
bool EnsureRegistered(const char* progId, const char* file) {
    CLSID clsid;
    std::u16string wide(progId, progId + std::strlen(progId));
    if (CLSIDFromProgID(wide.c_str(), &clsid) == S_OK)
        return true;
    HMODULE module = LoadLibraryA(file);
    if (module == nullptr) {
        std::fprintf(stderr, "vthost: cannot load %s (error %u)\n", file,
                     static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    FreeLibrary(module);
    if (hr != S_OK) {
        std::fprintf(stderr, "vthost: registering %s failed (0x%08X)\n", file, static_cast<unsigned>(hr));
        return false;
    }
    std::fprintf(stderr, "vthost: registered %s in %s\n", file, vt::root::Dir().c_str());
    return true;
}

}  // namespace update

int RunUpdate(int argc, char** argv) {
    using namespace update;
    Options options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        Usage(rc < 0 ? stdout : stderr);
        return rc < 0 ? 0 : rc;
    }
    if (!EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE) ||
        !EnsureRegistered(VTSTARTER_PROGID, VTSTARTER_FILE))
        return 1;

    CUpdateHost host(options);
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
        if (!options.events)
            std::fputc('\n', stderr);
        if (!host.m_bDone) {
            std::fprintf(stderr, "vthost update: no Done within %u seconds\n", options.timeoutSeconds);
            status = 1;
        } else if (host.m_lError != 0) {
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(host.m_lError), host.m_errorText.c_str());
            status = 1;
        } else if (!options.events) {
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
