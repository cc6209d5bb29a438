// vthost get: hosts one request control as a container would, sends one
// request and reports what the control fires. The control is created by its
// ProgID from the registry (the bundled module is registered first when it
// is not); its events go to standard output as JSON lines (--events) or
// drive a progress line on standard error while the body goes to standard
// output or a file, byte for byte.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Commands.h"
#include "PullwireIds.h"
#include "base/Root.h"
#include "gdi/WindowPng.h"
#include "user/Pump.h"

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
    std::string output;
    std::string snapshot;
    std::string url;
};

// Text of a BSTR as UTF-8, for JSON.
std::string Utf8(BSTR bstr) {
    int chars = bstr != nullptr ? static_cast<int>(SysStringLen(bstr)) : 0;
    if (chars == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, bstr, chars, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, bstr, chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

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

BSTR AnsiBstr(const std::string& bytes) {
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                    nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    if (chars > 0 && out != nullptr)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, chars);
    return out;
}

// The text of an error for the "error N: text" line: without the line end
// that system message texts carry.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void PrintJson(const nlohmann::ordered_json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class CGetHost : public CWnd {
public:
    explicit CGetHost(const Options& options) : m_options(options) {}

    CWnd m_control;
    const Options& m_options;
    bool m_bDone = false;
    LONG m_lError = 0;
    std::string m_errorText;
    size_t m_bodyBytes = 0;
    // Where the body went wrong, if it did.
    bool m_bWriteFailed = false;
    std::string m_status;
    LONG m_lProgress = 0;
    LONG m_lProgressMax = 0;
    std::string m_shownStatus;
    std::chrono::steady_clock::time_point m_lastShown;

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
        else {
            DrawLine();
            std::fputc('\n', stderr);
        }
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

    // "status [#####     ]  45%" on standard error, redrawn in place when
    // the status changes and otherwise at most every 100 ms.
    void ShowLine() {
        auto now = std::chrono::steady_clock::now();
        if (m_status == m_shownStatus && now - m_lastShown < std::chrono::milliseconds(100))
            return;
        m_shownStatus = m_status;
        m_lastShown = now;
        DrawLine();
    }

    void DrawLine() {
        const int kBar = 30;
        int filled = 0;
        std::string percent = "    ";
        if (m_lProgressMax > 0) {
            long long pct = static_cast<long long>(m_lProgress) * 100 / m_lProgressMax;
            if (pct > 100)
                pct = 100;
            if (pct < 0)
                pct = 0;
            filled = static_cast<int>(pct * kBar / 100);
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%3d%%", static_cast<int>(pct));
            percent = buffer;
        }
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBar - filled), ' ');
        std::fprintf(stderr, "\r%-24.24s [%s] %s %ld bytes", m_status.c_str(), bar.c_str(), percent.c_str(),
                     static_cast<long>(m_lProgress));
        std::fflush(stderr);
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CGetHost, CWnd)
ON_EVENT(CGetHost, kControlId, eventidProgress, OnProgress, VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidDone, OnDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidStatus, OnStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost get [--wininet] [--header LINE]... [--data TEXT | --data-file FILE]\n"
        "                  [--context N] [--events] [-o FILE] [--snapshot FILE.png] URL\n"
        "\n"
        "Each --header LINE gets CR LF appended; --events prints one JSON object per\n"
        "event on standard output, otherwise the body goes to standard output or FILE.\n"
        "Exit status: 0 done without error, 1 failed, 2 usage error.\n",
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
                std::fprintf(stderr, "vthost get: %s needs a value\n", name);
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
                std::fputs("vthost get: give --data or --data-file once\n", stderr);
                return 2;
            }
            options->hasData = true;
            if (arg == "--data") {
                options->data = v;
            } else if (!ReadFile(v, &options->data)) {
                std::fprintf(stderr, "vthost get: cannot read %s\n", v);
                return 2;
            }
        } else if (arg == "--context") {
            const char* v = value("--context");
            if (v == nullptr)
                return 2;
            char* end = nullptr;
            long long n = std::strtoll(v, &end, 10);
            if (end == v || *end != '\0' || n < -2147483648LL || n > 2147483647LL) {
                std::fprintf(stderr, "vthost get: --context needs a 32-bit number, not '%s'\n", v);
                return 2;
            }
            options->context = static_cast<LONG>(n);
        } else if (arg == "-o" || arg == "--snapshot") {
            const char* v = value(arg.c_str());
            if (v == nullptr)
                return 2;
            (arg == "-o" ? options->output : options->snapshot) = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vthost get: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (options->url.empty()) {
            options->url = arg;
        } else {
            std::fputs("vthost get: give one URL\n", stderr);
            return 2;
        }
    }
    if (options->url.empty()) {
        std::fputs("vthost get: no URL\n", stderr);
        return 2;
    }
    return 0;
}

// Registers the bundled request control when its ProgID is not known yet.
bool EnsureRegistered() {
    CLSID clsid;
    std::u16string progId(PULLWIRE_PROGID, PULLWIRE_PROGID + std::strlen(PULLWIRE_PROGID));
    if (CLSIDFromProgID(progId.c_str(), &clsid) == S_OK)
        return true;
    HMODULE module = LoadLibraryA(PULLWIRE_FILE);
    if (module == nullptr) {
        std::fprintf(stderr, "vthost: cannot load %s (error %u)\n", PULLWIRE_FILE,
                     static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    FreeLibrary(module);
    if (hr != S_OK) {
        std::fprintf(stderr, "vthost: registering %s failed (0x%08X)\n", PULLWIRE_FILE,
                     static_cast<unsigned>(hr));
        return false;
    }
    std::fprintf(stderr, "vthost: registered %s in %s\n", PULLWIRE_FILE, vt::root::Dir().c_str());
    return true;
}

}  // namespace get

int RunGet(int argc, char** argv) {
    using namespace get;
    Options options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        Usage(rc < 0 ? stdout : stderr);
        return rc < 0 ? 0 : rc;
    }
    if (!EnsureRegistered())
        return 1;

    CGetHost host(options);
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
        if (!options.events)
            std::fputc('\n', stderr);
        std::fprintf(stderr, "error %d: %s\n", static_cast<int>(lError), OneLine(startError).c_str());
        status = 1;
    } else {
        // Every socket request ends by itself: its idle time-outs bound it.
        VtPumpUntil([&] { return host.m_bDone; }, INFINITE);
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
