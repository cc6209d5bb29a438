// vthost update: hosts the starter control as a web page would, gives it a
// window, calls UpdateFiles and pumps until the control fires Done. With
// --events both the call's result and the Done event go to standard output
// as JSON lines, in the order they happen (Done may come first, when the
// boot INF request fails to start); a program the run launches writes to
// standard error instead. Otherwise standard error shows a live view of the
// child request control's progress display (its text line and bar), a line
// per file taken up, a line when the starter switches transports and why,
// and one line with the outcome.
//
// The starter tells only its outcome. What the view adds comes from the
// child request control's own events (the host connects a second sink to
// it) and from the boot file as the child delivered it: the host reads it
// with the starter's reader and finds the entries that will be downloaded,
// in the order the starter takes them.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BootInf.h"
#include "Commands.h"
#include "ControlHost.h"
#include "FileSteps.h"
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

// One entry of the boot file as the starter takes it up.
struct Entry {
    std::string name;
    std::string url;
    std::string path;  // the destination as a host path
};

// The entries of a boot file in the order the starter visits them (its
// pending map is filled from the ADD.CODE section and walked from the
// start), with `download` those that are not current and so are fetched.
struct Plan {
    std::vector<Entry> all;
    std::vector<Entry> download;
};

Plan ReadPlan(const std::string& body, const std::string& writableDir) {
    Plan plan;
    std::string text = body.substr(0, body.find('\0'));
    CString upper(text.c_str());
    upper.MakeUpper();
    CBootInf inf(upper);
    void* addCode = nullptr;
    if (!inf.Lookup("ADD.CODE", addCode) || addCode == nullptr)
        return plan;
    CMapStringToString* entries = static_cast<CMapStringToString*>(addCode);
    CMapStringToString pending(10);
    for (POSITION pos = entries->GetStartPosition(); pos != nullptr;) {
        CString name, section;
        entries->GetNextAssoc(pos, name, section);
        pending.SetAt(name, section);
    }
    CString dir(writableDir.c_str());
    if (dir.IsEmpty() || dir[dir.GetLength() - 1] != '\\')
        dir += '\\';
    for (POSITION pos = pending.GetStartPosition(); pos != nullptr;) {
        CString name, sectionName;
        pending.GetNextAssoc(pos, name, sectionName);
        void* sectionPtr = nullptr;
        if (!inf.Lookup(sectionName, sectionPtr) || sectionPtr == nullptr)
            break;
        CMapStringToString* section = static_cast<CMapStringToString*>(sectionPtr);
        CString url, version, destDir, size;
        section->Lookup("FILE", url);
        section->Lookup("FILEVERSION", version);
        section->Lookup("DESTDIR", destDir);
        int expected = 0;
        if (section->Lookup("SIZE", size) && !size.IsEmpty())
            std::sscanf(size, "%d", &expected);
        CString winPath = CFileSteps::ResolveDestDir(destDir, dir) + name;
        Entry entry{static_cast<const char*>(name), static_cast<const char*>(url),
                    VtHostPath(static_cast<const char*>(winPath))};
        plan.all.push_back(entry);
        if (!CFileSteps::IsFileCurrent(winPath, expected, version))
            plan.download.push_back(entry);
    }
    return plan;
}

// The argument at `index` (in declaration order) of an event's parameters.
const VARIANT* Arg(const DISPPARAMS* dp, UINT index) {
    if (dp == nullptr || index >= dp->cArgs)
        return nullptr;
    return &dp->rgvarg[dp->cArgs - 1 - index];
}

LONG LongArg(const DISPPARAMS* dp, UINT index) {
    const VARIANT* v = Arg(dp, index);
    if (v == nullptr)
        return 0;
    if (v->vt == VT_I4)
        return v->lVal;
    if (v->vt == (VT_I4 | VT_BYREF) && v->plVal != nullptr)
        return *v->plVal;
    return 0;
}

BSTR BstrArg(const DISPPARAMS* dp, UINT index) {
    const VARIANT* v = Arg(dp, index);
    if (v == nullptr)
        return nullptr;
    if (v->vt == VT_BSTR)
        return v->bstrVal;
    if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal != nullptr)
        return *v->pbstrVal;
    return nullptr;
}

// The host's own sink on the child request control's events, beside the
// starter's. The starter's sink was connected when the child was made, so
// it runs first: when this one hears of a Done, the starter has acted on it.
class ChildSink final : public IDispatch {
public:
    std::function<void(DISPID, const DISPPARAMS*)> onEvent;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__DPullropeEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as a member of the host, which outlives the connection.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo != nullptr)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (onEvent)
            onEvent(dispid, dp);
        return S_OK;
    }

private:
    ULONG m_refs = 1;
};

class CUpdateHost : public ControlHost {
public:
    explicit CUpdateHost(const Options& options) : ControlHost("update", options.host), m_options(options) {}
    ~CUpdateHost() override { Disconnect(); }

    const Options& m_options;
    bool m_bDone = false;
    LONG m_lError = 0;
    std::string m_errorText;

    // What the child did in the current run: the boot file is the first
    // request, the files of m_plan.download follow.
    bool m_bExpectBootInf = true;
    Plan m_plan;
    size_t m_filesDone = 0;
    // The entry the last Done was about; none for the boot file.
    bool m_bHasLastEntry = false;
    Entry m_lastEntry;
    std::chrono::steady_clock::time_point m_requestStart = std::chrono::steady_clock::now();
    BOOL m_bUseWinsock = TRUE;

    void OnDone(BSTR* pbstrError, LONG lErrorNum) {
        m_lError = lErrorNum;
        m_errorText = Utf8(pbstrError != nullptr ? *pbstrError : nullptr);
        m_bDone = true;
        if (m_options.host.events)
            PrintJson({{"event", "Done"}, {"error", lErrorNum}, {"errorText", m_errorText}});
        else
            ShowProgress();
    }

    // Connects ChildSink to the child request control.
    void Connect() {
        HWND hChild = ::GetDlgItem(m_control.GetSafeHwnd(), VTSTARTER_CHILD_ID);
        CWnd* child = hChild != nullptr ? CWnd::FromHandle(hChild) : nullptr;
        IUnknown* unknown = child != nullptr ? child->GetControlUnknown() : nullptr;
        IConnectionPointContainer* container = nullptr;
        if (unknown == nullptr || FAILED(unknown->QueryInterface(IID_IConnectionPointContainer,
                                                                 reinterpret_cast<void**>(&container))))
            return;
        if (SUCCEEDED(container->FindConnectionPoint(DIID__DPullropeEvents, &m_point)) &&
            FAILED(m_point->Advise(&m_sink, &m_cookie))) {
            m_point->Release();
            m_point = nullptr;
        }
        container->Release();
        if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_pChildDispatch))))
            m_pChildDispatch = nullptr;
        m_bUseWinsock = UseWinsock();
        m_sink.onEvent = [this](DISPID dispid, const DISPPARAMS* dp) { OnChildEvent(dispid, dp); };
    }

    void Disconnect() {
        if (m_point != nullptr) {
            m_point->Unadvise(m_cookie);
            m_point->Release();
            m_point = nullptr;
        }
        if (m_pChildDispatch != nullptr) {
            m_pChildDispatch->Release();
            m_pChildDispatch = nullptr;
        }
    }

    BOOL UseWinsock() {
        if (m_pChildDispatch == nullptr)
            return TRUE;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        std::memset(&result, 0, sizeof result);
        if (FAILED(m_pChildDispatch->Invoke(dispidUseWinsock, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                            &result, nullptr, nullptr)) ||
            result.vt != VT_BOOL)
            return m_bUseWinsock;
        return result.boolVal != 0;
    }

    // A transport switch shows as the child's UseWinsock turning over. The
    // run starts over with the boot file. `why` is the failure that caused
    // it, when a Done told it.
    bool CheckSwitch(const std::string& why) {
        BOOL now = UseWinsock();
        if (now == m_bUseWinsock)
            return false;
        m_bUseWinsock = now;
        m_bExpectBootInf = true;
        m_filesDone = 0;
        m_plan = Plan();
        m_view.Note(std::string("switched to the ") + (now ? "socket" : "WinInet") +
                    " transport and started over after " + why);
        return true;
    }

    // Between events: a switch after a request that failed to start.
    void Tick() {
        if (!m_bDone)
            CheckSwitch(std::string("the ") + (m_bUseWinsock ? "socket" : "WinInet") +
                        " transport could not start a request");
        if (!m_options.host.events && !m_bDone)
            ShowProgress();
    }

    void OnChildEvent(DISPID dispid, const DISPPARAMS* dp) {
        if (dispid != eventidDone)
            return;
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - m_requestStart).count();
        m_requestStart = now;
        BSTR data = BstrArg(dp, 2);
        const size_t bytes = data != nullptr ? SysStringLen(data) : 0;
        LONG lError = LongArg(dp, 4);
        std::string errorText = Utf8(BstrArg(dp, 3));
        // The starter has acted on this Done: a switch means it failed.
        if (!m_bDone) {
            std::string why;
            if (lError != 0) {
                why = "error " + std::to_string(lError) + ": " + OneLine(errorText);
            } else {
                std::string headers = Utf8(BstrArg(dp, 1));
                std::string status = headers.substr(0, headers.find('\n'));
                why = "the starter refused the response (" + OneLine(status) + ")";
            }
            if (CheckSwitch(why))
                return;
        }
        const bool bootInf = m_bExpectBootInf;
        m_bExpectBootInf = false;
        m_bHasLastEntry = !bootInf && m_filesDone < m_plan.download.size();
        if (m_bHasLastEntry)
            m_lastEntry = m_plan.download[m_filesDone];
        if (!bootInf)
            ++m_filesDone;
        if (lError != 0)
            return;
        if (bootInf) {
            m_plan = ReadPlan(AnsiText(data), m_options.dir);
            return;
        }
        // Taken up unless the starter refused it (its Done came with one
        // of its own errors about this file).
        if (m_bDone && m_lError != 0)
            return;
        if (m_bHasLastEntry) {
            std::string line =
                m_lastEntry.name + "  " + ProgressView::FormatBytes(static_cast<int64_t>(bytes));
            if (seconds >= 0.001)
                line +=
                    "  " +
                    ProgressView::FormatBytes(static_cast<int64_t>(static_cast<double>(bytes) / seconds)) +
                    "/s";
            m_view.Note(line);
        }
    }

    // Which entry an error of the starter concerns, for its line.
    std::string Where() const {
        switch (m_lError) {
            case VTSTARTER_E_READ_FILE:
            case VTSTARTER_E_SIZE_MISMATCH:
            case VTSTARTER_E_VERSION_MISMATCH:
            case VTSTARTER_E_STORE:
            case VTSTARTER_E_CHECKSUM:
            case VTSTARTER_E_HTTP_STATUS:
                break;
            case VTSTARTER_E_LAUNCH:
                if (!m_plan.all.empty())
                    return " (entry " + m_plan.all.back().name + ", opening " + m_plan.all.back().path + ")";
                return "";
            default:
                return "";
        }
        if (m_lError == VTSTARTER_E_STORE) {
            // The starter stores files in batches, so a failed store may be
            // an earlier entry's; its text names the entry first.
            const std::string prefix = "Failed to store downloaded file: ";
            if (m_errorText.compare(0, prefix.size(), prefix) == 0) {
                const std::string name =
                    m_errorText.substr(prefix.size(), m_errorText.find(':', prefix.size()) - prefix.size());
                for (const Entry& entry : m_plan.all)
                    if (entry.name == name)
                        return " (entry " + entry.name + ", storing " + entry.path + ")";
            }
        }
        if (!m_bHasLastEntry)
            return m_lError == VTSTARTER_E_HTTP_STATUS ? " (the boot file " + OneLine(m_options.url) + ")"
                                                       : "";
        std::string where = " (entry " + m_lastEntry.name;
        where += m_lError == VTSTARTER_E_STORE ? ", storing " + m_lastEntry.path
                                               : " from " + OneLine(m_lastEntry.url);
        return where + ")";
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

    void FinishView() { m_view.Finish(); }

    DECLARE_EVENTSINK_MAP()

private:
    ChildSink m_sink;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
    IDispatch* m_pChildDispatch = nullptr;
};

BEGIN_EVENTSINK_MAP(CUpdateHost, ControlHost)
ON_EVENT(CUpdateHost, kControlId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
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
        "  --events            print the call's result and the Done event as JSON\n"
        "                      lines on standard output (no progress view then);\n"
        "                      a program the run launches writes to standard error\n"
        "  -q, -s, --quiet, --silent\n"
        "                      no progress view and no notes; errors still print\n"
        "  --snapshot FILE.png save the control as a PNG image when the run ends\n"
        "  -m, --timeout, --max-time SECONDS\n"
        "                      wait at most SECONDS (1 to 86400, 600 unless given)\n"
        "  --create-dirs       make DIR (and its parents) when it does not exist\n"
        "  --                  end of options\n"
        "  -h, --help          show this text\n"
        "\n"
        "DIR must exist unless --create-dirs is given. Progress goes to standard\n"
        "error: the child request control's text line and bar, redrawn in place on\n"
        "a terminal, plain lines otherwise; a line per file taken up (name, bytes,\n"
        "rate), a line when the starter switches transports after a failure and\n"
        "why, and the outcome. An error of the run names the entry it concerns.\n"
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

// DIR exists (or is made with --create-dirs); false after an error line.
bool CheckDirectory(const Options& options) {
    // An empty name is UpdateFiles' to refuse.
    if (options.dir.empty())
        return true;
    std::string host = VtHostPath(options.dir.c_str());
    struct stat st {};
    if (stat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        std::fprintf(stderr, "vthost update: %s is not a directory\n", options.dir.c_str());
        return false;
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
    host.Connect();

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
        } else if (host.m_lError != 0) {
            std::fprintf(stderr, "error %d: %s%s\n", static_cast<int>(host.m_lError),
                         OneLine(host.m_errorText).c_str(), host.Where().c_str());
            status = 1;
        } else if (!options.host.events && !options.host.quiet) {
            std::fputs("update done\n", stderr);
        }
    }
    if (!host.Snapshot() && status == 0)
        status = 1;
    host.Disconnect();
    host.Close();
    if (StopSignal() != 0)
        return 128 + StopSignal();
    return status;
}

}  // namespace vthost
