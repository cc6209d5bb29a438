// vthost get: hosts one request control as a container would, sends one
// request and reports what the control fires. The control is created by its
// ProgID from the registry (the bundled module is registered first when it
// is not); its events go to standard output as JSON lines (--events) or
// drive a progress line on standard error while the body goes to standard
// output or a file, byte for byte.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "HostSupport.h"
#include "ProgressView.h"
#include "PullwireIds.h"
#include "vtplatform.h"

namespace vthost {
namespace get {

const UINT kControlId = 100;

struct Options {
    bool wininet = false;
    std::string headers;
    std::string data;
    bool hasData = false;
    LONG context = 1;
    bool events = false;
    bool quiet = false;
    std::string output;
    std::string snapshot;
    std::string url;
};

// Writes the bytes of a BSTR through the ANSI code page (one byte per
// character, every byte value survives) to `out` in pieces, so no second
// copy of a large body is made. false when writing fails.
bool WriteAnsi(BSTR bstr, std::FILE* out) {
    const UINT total = bstr != nullptr ? SysStringLen(bstr) : 0;
    const UINT kPiece = 1u << 20;
    std::vector<char> buffer(kPiece);
    for (UINT done = 0; done < total;) {
        int chars = static_cast<int>(std::min(kPiece, total - done));
        int bytes =
            WideCharToMultiByte(CP_ACP, 0, bstr + done, chars, buffer.data(), chars, nullptr, nullptr);
        if (bytes <= 0 ||
            std::fwrite(buffer.data(), 1, static_cast<size_t>(bytes), out) != static_cast<size_t>(bytes))
            return false;
        done += static_cast<UINT>(chars);
    }
    return std::fflush(out) == 0;
}

class CGetHost : public CWnd {
public:
    CGetHost(const Options& options, ProgressView& view) : m_options(options), m_view(view) {}

    CWnd m_control;
    const Options& m_options;
    ProgressView& m_view;
    bool m_bDone = false;
    LONG m_lError = 0;
    std::string m_errorText;
    size_t m_bodyBytes = 0;
    // Where the body went wrong, if it did.
    bool m_bWriteFailed = false;
    std::string m_status;
    LONG m_lProgress = 0;
    LONG m_lProgressMax = 0;

    void OnProgress(LONG lContext, LONG lProgress, LONG lProgressMax) {
        if (m_options.events) {
            PrintJson({{"event", "Progress"},
                       {"context", lContext},
                       {"progress", lProgress},
                       {"max", lProgressMax}});
            return;
        }
        m_lProgress = lProgress;
        m_lProgressMax = lProgressMax;
        ShowLine();
    }

    void OnStatus(LONG lContext, BSTR* pbstrStatus, LONG lStatus) {
        if (m_options.events) {
            PrintJson({{"event", "Status"},
                       {"context", lContext},
                       {"status", lStatus},
                       {"text", Utf8(*pbstrStatus)}});
            return;
        }
        m_status = Utf8(*pbstrStatus);
        ShowLine();
    }

    void OnDone(LONG lContext, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError, LONG lError) {
        m_bodyBytes = *pbstrData != nullptr ? SysStringLen(*pbstrData) : 0;
        WriteBody(*pbstrData);
        m_lError = lError;
        m_errorText = Utf8(*pbstrError);
        if (m_options.events)
            PrintJson({{"event", "Done"},
                       {"context", lContext},
                       {"error", lError},
                       {"errorText", m_errorText},
                       {"headers", Utf8(*pbstrHeaders)},
                       {"bodyBytes", m_bodyBytes}});
        else
            m_view.Finish();
        m_bDone = true;
    }

    // The body goes to -o FILE, or to standard output without --events.
    void WriteBody(BSTR bstrData) {
        if (!m_options.output.empty()) {
            std::FILE* out = std::fopen(m_options.output.c_str(), "wb");
            m_bWriteFailed = out == nullptr || !WriteAnsi(bstrData, out);
            if (out != nullptr && std::fclose(out) != 0)
                m_bWriteFailed = true;
        } else if (!m_options.events) {
            m_bWriteFailed = !WriteAnsi(bstrData, stdout);
        }
    }

    // Bytes received of the total when the control knows it (a max of 0
    // means no Content-Length). The socket transport reports 0 of 100 when
    // it starts, before any byte: byte counts show from the first byte on.
    void ShowLine() {
        if (m_lProgress <= 0)
            m_view.Update(m_status, m_lProgressMax > 0 ? 0.0 : -1.0, -1, -1);
        else
            m_view.Update(m_status, -1, m_lProgress, m_lProgressMax > 0 ? m_lProgressMax : -1);
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CGetHost, CWnd)
ON_EVENT(CGetHost, kControlId, eventidProgress, OnProgress, VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidDone, OnDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidStatus, OnStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

const char kSynopsis[] = "vthost get [options] URL";

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost get [--wininet] [--header LINE]... [--data TEXT | --data-file FILE]\n"
        "                  [--context N] [--events] [--quiet] [-o FILE] [--snapshot FILE.png] URL\n"
        "\n"
        "Sends one request through the request control and waits for its Done event.\n"
        "\n"
        "options:\n"
        "  --wininet           use the control's WinInet transport instead of sockets\n"
        "  --header LINE       add a request header line (CR LF is appended); repeatable\n"
        "  --data TEXT         send TEXT as the request body (a POST)\n"
        "  --data-file FILE    send the bytes of FILE as the request body\n"
        "  --context N         the 32-bit context number the events carry (1 unless given)\n"
        "  --events            print each event as a JSON object on standard output\n"
        "                      (no body and no progress view then)\n"
        "  --quiet             no progress view and no notes; errors still print\n"
        "  -o FILE             write the body to FILE instead of standard output\n"
        "  --snapshot FILE.png save the control's face as a PNG image at the end\n"
        "  -h, --help          show this text\n"
        "\n"
        "Progress goes to standard error: one line redrawn in place on a terminal,\n"
        "plain lines otherwise (one per status change, and one per 10% or per\n"
        "second of progress). Exit status: 0 done without error, 1 failed, 2 usage\n"
        "error.\n",
        out);
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// 0 on success, 2 on a usage error (after saying why), -1 for --help.
int ParseArgs(int argc, char** argv, Options* options) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                UsageError("get", kSynopsis, std::string(name) + " needs a value");
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            return -1;
        } else if (arg == "--wininet") {
            options->wininet = true;
        } else if (arg == "--events") {
            options->events = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--header") {
            const char* v = value("--header");
            if (v == nullptr)
                return 2;
            options->headers += std::string(v) + "\r\n";
        } else if (arg == "--data" || arg == "--data-file") {
            const char* v = value(arg.c_str());
            if (v == nullptr)
                return 2;
            if (options->hasData) {
                UsageError("get", kSynopsis, "give --data or --data-file once");
                return 2;
            }
            options->hasData = true;
            if (arg == "--data") {
                options->data = v;
            } else if (!ReadFile(v, &options->data)) {
                UsageError("get", kSynopsis, std::string("cannot read ") + v);
                return 2;
            }
        } else if (arg == "--context") {
            const char* v = value("--context");
            if (v == nullptr)
                return 2;
            char* end = nullptr;
            long long n = std::strtoll(v, &end, 10);
            if (end == v || *end != '\0' || n < -2147483648LL || n > 2147483647LL) {
                UsageError("get", kSynopsis, std::string("--context needs a 32-bit number, not '") + v + "'");
                return 2;
            }
            options->context = static_cast<LONG>(n);
        } else if (arg == "-o" || arg == "--snapshot") {
            const char* v = value(arg.c_str());
            if (v == nullptr)
                return 2;
            (arg == "-o" ? options->output : options->snapshot) = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError("get", kSynopsis, "unknown option '" + arg + "'");
            return 2;
        } else if (options->url.empty()) {
            options->url = arg;
        } else {
            UsageError("get", kSynopsis, "give one URL");
            return 2;
        }
    }
    if (options->url.empty()) {
        UsageError("get", kSynopsis, "no URL");
        return 2;
    }
    return 0;
}

}  // namespace get

int RunGet(int argc, char** argv) {
    using namespace get;
    Options options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        if (rc < 0)
            Usage(stdout);
        return rc < 0 ? 0 : rc;
    }
    if (!EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE, options.quiet))
        return 1;

    // --events owns standard output and says everything there: no view.
    ProgressView view(ProgressView::ModeFor(options.quiet || options.events, STDERR_FILENO), stderr,
                      ProgressView::TerminalColumns(STDERR_FILENO));
    CGetHost host(options, view);
    if (!host.CreateEx(0, nullptr, "vthost get", WS_POPUP | WS_VISIBLE, 0, 0, 320, 24, nullptr, nullptr)) {
        std::fputs("vthost get: cannot create the host window\n", stderr);
        return 1;
    }
    if (!host.m_control.CreateControl(PULLWIRE_PROGID, "Pullwire", WS_CHILD | WS_VISIBLE,
                                      CRect(0, 0, 320, 24), &host, kControlId)) {
        std::fprintf(stderr, "vthost get: cannot create %s\n", PULLWIRE_PROGID);
        host.DestroyWindow();
        return 1;
    }
    if (options.wininet)
        host.m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                    (const BYTE*)VTS_BOOL, FALSE);

    BSTR bstrUrl = AnsiBstr(options.url);
    BSTR bstrHeaders = AnsiBstr(options.headers);
    BSTR bstrData = AnsiBstr(options.data);
    BSTR bstrError = nullptr;
    LONG lError = 0;
    BOOL bStarted = FALSE;
    host.m_control.InvokeHelper(dispidSendRequest, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4),
                                options.context, &bstrUrl, &bstrHeaders, &bstrData, &bstrError, &lError);
    std::string startError = Utf8(bstrError);
    SysFreeString(bstrUrl);
    SysFreeString(bstrHeaders);
    SysFreeString(bstrData);
    SysFreeString(bstrError);
    if (options.events)
        PrintJson({{"event", "SendRequest"},
                   {"result", bStarted != FALSE},
                   {"error", lError},
                   {"errorText", startError}});

    int status = 0;
    if (!bStarted) {
        view.Finish();
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(lError), OneLine(startError).c_str());
        status = 1;
    } else {
        // Every socket request ends by itself: its idle time-outs bound it.
        VtPumpUntil([&] { return host.m_bDone; }, INFINITE);
        view.Finish();
        if (host.m_lError != 0) {
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(host.m_lError),
                         OneLine(host.m_errorText).c_str());
            status = 1;
        }
        if (host.m_bWriteFailed) {
            std::fprintf(stderr, "vthost get: cannot write the body to %s\n",
                         options.output.empty() ? "standard output" : options.output.c_str());
            status = 1;
        }
    }
    if (!options.snapshot.empty()) {
        host.m_control.UpdateWindow();
        if (!VtSaveWindowPng(host.m_control.GetSafeHwnd(), options.snapshot.c_str())) {
            std::fprintf(stderr, "vthost get: cannot save %s\n", options.snapshot.c_str());
            status = 1;
        }
    }
    host.m_control.DestroyWindow();
    host.DestroyWindow();
    VtPumpFor(0);
    return status;
}

}  // namespace vthost
