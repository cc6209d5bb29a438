#include "page/PageHost.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "ExitStatus.h"
#include "HostSupport.h"
#include "PullwireIds.h"
#include "VtstarterIds.h"
#include "page/Base64.h"
#include "page/BridgeScript.h"
#include "page/PagePolicy.h"
#include "vtplatform.h"

namespace vthost::page {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

const int kDefaultWidth = 320;
const int kDefaultHeight = 24;
// Faces are looked at this often; a picture goes to the page only when it
// changed.
const std::chrono::milliseconds kFacePeriod{100};
// How long the browser may take to start and show the first page, and to
// leave after it is told to.
const DWORD kStartMs = 30000;
const DWORD kQuitMs = 5000;
// Strings longer than this many bytes of UTF-8 reach the page as fetched
// bodies, and a delivery holds at most kBatchBytes of encoded JSON: the
// browser's end of the pipe takes messages of up to 100 MiB. One byte of
// text may take six in JSON (a control character as \u00XX).
const size_t kLongString = 256u << 10;
const size_t kWorstEscape = 6;
// The host the page fetches long strings from; requests to it never leave
// the browser (vthost answers them through the Fetch domain).
const char kBlobHost[] = "vthost-bridge.invalid";
// The path of that host the page's synchronous calls are posted to (no
// long string's token is ever this word).
const char kSyncPath[] = "sync";
const size_t kBatchBytes = 24u << 20;
// How long a page that called window.close() may take to receive what it
// was sent before it is closed.
const DWORD kCloseDrainMs = 2000;
// How long a synchronous request may wait for the browser's records of the
// document that made it.
const DWORD kSyncWaitMs = 3000;
// Deliveries to one document that may be on their way at once. The
// renderer runs them in the order sent; with several under way the pipe
// and the renderer stay busy while each one waits for its answer.
const int kInFlight = 1;
// Waits two animation frames and gives the boxes of the page's <object>
// elements in the viewport.
const char kBoxesScript[] =
    "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r("
    "[...document.querySelectorAll('object[classid]')].map(e => { const b = e.getBoundingClientRect();"
    " return {id: e.id, x: b.left, y: b.top, width: b.width, height: b.height}; }))))) ";
// Strings longer than this are shortened in --events lines.
const size_t kPrintedString = 200;

// A stop signal ends the run cleanly (Run checks at least every 200 ms):
// the controls go, a run in flight stops where the starter can stop it, the
// browser and its profile go, exit 128+N.
bool Stopped() {
    return StopSignal() != 0;
}

// Fails only when the file cannot be opened, and then leaves *out alone; an empty file succeeds
// with an empty string.
bool ReadAll(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Appends 16 random lower-case letters. With the prefixes used here the result serves as a
// JavaScript property name and as the last part of a URL without any escaping.
std::string RandomName(const char* prefix) {
    std::random_device rd;
    std::string name = prefix;
    for (int i = 0; i < 16; ++i)
        name.push_back("abcdefghijklmnopqrstuvwxyz"[rd() % 26]);
    return name;
}

// The first kPrintedString bytes of UTF-8 text, never half a character.
std::string StartOf(const std::string& s) {
    if (s.size() <= kPrintedString)
        return s;
    size_t cut = kPrintedString;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return s.substr(0, cut);
}

// A copy of a value for an --events line, long strings shortened (also a
// string that went the long way, which holds what to print of it).
OJson Printable(const Json& v) {
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s.size() <= kPrintedString)
            return s;
        // Its length in UTF-16 units, as the page sees it.
        size_t units = 0;
        for (unsigned char c : s)
            units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
        return OJson{{"length", units}, {"start", StartOf(s)}};
    }
    if (v.is_object() && v.contains("$print") && v["$print"].is_object())
        return OJson{{"length", v["$print"].value("length", 0)},
                     {"start", StartOf(v["$print"].value("start", ""))}};
    if (v.is_array()) {
        OJson out = OJson::array();
        for (const Json& e : v)
            out.push_back(Printable(e));
        return out;
    }
    if (v.is_object()) {
        OJson out = OJson::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            out[it.key()] = Printable(it.value());
        return out;
    }
    return OJson::parse(v.dump());
}

std::string GuidText(const CLSID& clsid) {
    OLECHAR text[64];
    // The count returned includes the terminating zero, hence n - 1 below; 0 means the text did
    // not fit.
    int n = StringFromGUID2(clsid, text, 64);
    return n > 0 ? Utf8Of(text, static_cast<size_t>(n - 1)) : std::string();
}

bool KeyExists(const std::string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// A class of an in-process module that is marked as a control: its
// "Control" key, or the controls' category among the categories it
// implements. A property page or any other class of a control's module
// is not one.
bool RegisteredControl(const CLSID& clsid) {
    const std::string key = "CLSID\\" + GuidText(clsid);
    return KeyExists(key + "\\InprocServer32") &&
           (KeyExists(key + "\\Control") ||
            KeyExists(key + "\\Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}"));
}

// A <param> value as the property type most likely meant.
Json ParamValue(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Letter case does not matter here: "TRUE" becomes the boolean true.
    if (lower == "true" || lower == "false")
        return lower == "true";
    // A number must use up the whole text and fit 32 bits. "12" becomes 12, while "12px", the
    // empty string and "3000000000" stay text. A value too large even for long long comes back as
    // its limit and so fails the range test too.
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX)
        return static_cast<int32_t>(n);
    return text;
}

}  // namespace

// Answers one ambient property itself, and only when boot keys were given; everything else goes to
// the MFC default. The string is newly allocated and passes to the caller with the VARIANT.
BOOL ContainerWindow::OnAmbientProperty(COleControlSite* pSite, LONG dispid, VARIANT* pvar) {
    if (dispid != dispidAmbientBootKeys || bootKeys.empty())
        return CWnd::OnAmbientProperty(pSite, dispid, pvar);
    pvar->vt = VT_BSTR;
    pvar->bstrVal = CString(bootKeys.c_str()).AllocSysString();
    return TRUE;
}

PageHost::PageHost(const PageOptions& options)
    : m_options(options),
      m_binding(RandomName("vtb")),
      m_world(RandomName("vtw")),
      m_channel(RandomName("vtc")),
      m_receiver(RandomName("vtr")) {
    // The trusted origins are the browser's reading of the start URL and
    // the --trust values (ReadTrustedOrigins). The platform root's drive folders and the directories given.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VtRootDirectory(), ec))
        if (entry.is_directory() && entry.path().filename().string().rfind("drive_", 0) == 0)
            m_allowDirs.push_back(entry.path().string());
    for (char letter = 'a'; letter <= 'z'; ++letter)
        m_allowDirs.push_back(VtHostPath((std::string(1, letter) + ":\\").c_str()));
    m_allowDirs.insert(m_allowDirs.end(), options.allowDirs.begin(), options.allowDirs.end());
    for (const std::string& key : options.bootKeys)
        m_window.bootKeys += (m_window.bootKeys.empty() ? "" : " ") + key;
}

PageHost::~PageHost() {
    if (m_faceTimer != 0)
        VtCancelLoopTimer(m_faceTimer);
    if (m_closeTimer != 0)
        VtCancelLoopTimer(m_closeTimer);
    if (m_syncTimer != 0)
        VtCancelLoopTimer(m_syncTimer);
    m_objects.clear();
    m_orphans.clear();
    if (m_window.GetSafeHwnd() != nullptr)
        m_window.DestroyWindow();
}

void PageHost::Print(OJson line) const {
    if (m_options.events)
        PrintJson(line);
}

int PageHost::Run() {
    InstallStopHandlers();
    // The stream holds JSON only: a program an install launches inherits
    // standard output, which now goes to standard error.
    if (m_options.events && !KeepStandardOutputForEvents()) {
        std::fputs("vthost page: cannot set up the event stream\n", stderr);
        return 1;
    }
    if (!EnsureRegistered(PULLWIRE_PROGID, PULLWIRE_FILE, m_options.events) ||
        !EnsureRegistered(VTSTARTER_PROGID, VTSTARTER_FILE, m_options.events))
        return 1;
    if (!m_window.CreateEx(0, nullptr, "vthost page", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 1024, nullptr,
                           nullptr)) {
        std::fputs("vthost page: cannot create the container window\n", stderr);
        return 1;
    }
    BrowserOptions browser;
    browser.headless = m_options.headless;
    std::string why;
    if (!m_browser.Start(browser, &why)) {
        std::fprintf(stderr, "vthost page: the browser cannot start: %s\n", why.c_str());
        Print({{"event", "exit"}, {"status", 1}, {"reason", why}});
        return 1;
    }
    Print({{"event", "browser"}, {"pid", m_browser.Pid()}, {"profile", m_browser.ProfileDir()}});
    m_browser.SetEventHandler(
        [this](const std::string& method, const Json& params, const std::string& session) {
            // A message of an unexpected shape (a value of another type than
            // the protocol or the bridge script sends) is dropped with a note.
            try {
                OnEvent(method, params, session);
            } catch (const nlohmann::json::exception& e) {
                std::fprintf(stderr, "vthost page: dropped a %s message of an unexpected shape (%s)\n",
                             method.c_str(), e.what());
            }
        });
    m_browser.SetDrainedHandler([this] { ServeFetches(); });
    m_browser.Send("Target.setDiscoverTargets", {{"discover", true}});
    m_browser.Send("Target.setAutoAttach",
                   {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = m_options.timeoutSeconds != 0
                              ? start + std::chrono::seconds(m_options.timeoutSeconds)
                              : std::chrono::steady_clock::time_point::max();
    bool timedOut = false;
    while (!m_done) {
        VtPumpUntil([&] { return m_done || m_browser.Closed() || Stopped() || m_updateEnded; }, 200);
        ReleaseFinished();
        if (Stopped())
            Finish(128 + StopSignal(), std::string("stopped by ") + SignalName(StopSignal()));
        if (m_done)
            break;
        if (m_browser.Closed()) {
            Finish(1, m_browser.CloseReason());
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (!m_navigated && now - start > std::chrono::milliseconds(kStartMs)) {
            Finish(1, "the browser showed no page within 30 seconds");
            break;
        }
        if (m_updateEnded) {
            FinishAfterPicture(m_updateEnded->first, m_updateEnded->second);
        } else if (!timedOut && now >= deadline) {
            timedOut = true;
            FinishAfterPicture(0, "the time given with --timeout passed");
        }
    }

    // A run in flight outlives its page; every other control goes before
    // the browser. After a signal the runs go too: the starter stops at its
    // next safe point (no file is left half written).
    std::vector<ObjectKey> keys;
    for (const auto& [key, o] : m_objects)
        keys.push_back(key);
    for (const ObjectKey& key : keys) {
        auto it = m_objects.find(key);
        if (it != m_objects.end() && !it->second.running.empty() && !Stopped()) {
            Object o = std::move(it->second);
            m_objects.erase(it);
            KeepRun(key, std::move(o), m_reason);
        }
    }
    m_objects.clear();
    if (Stopped())
        m_orphans.clear();
    if (!m_browser.Closed()) {
        m_browser.Send("Browser.close", Json::object());
        VtPumpUntil([&] { return m_browser.Closed() || m_browser.Pending() == 0 || Stopped(); }, kQuitMs);
    }
    m_browser.Close();
    WaitForRuns();
    if (Stopped() && m_status < 128) {
        m_status = 128 + StopSignal();
        m_reason = std::string("stopped by ") + SignalName(StopSignal());
    }
    if (m_status >= 128) {
        std::fprintf(stderr, "vthost page: %s\n", m_reason.c_str());
    } else if (m_status != 0) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (!m_options.headless && (display == nullptr || *display == '\0') &&
            (wayland == nullptr || *wayland == '\0'))
            m_reason += "; no DISPLAY is set, so no window can open (--headless runs without one)";
        std::fprintf(stderr, "vthost page: %s (the browser's log: %s)\n", m_reason.c_str(),
                     m_browser.LogPath().c_str());
        m_browser.KeepProfile();
    }
    Print({{"event", "exit"}, {"status", m_status}, {"reason", m_reason}});
    return m_status;
}

void PageHost::FinishAfterPicture(int status, const std::string& reason) {
    CaptureThen([this, status, reason] { Finish(status, reason); });
    // The picture is bounded too.
    VtPumpUntil([&] { return m_done || m_browser.Closed() || Stopped(); }, kStartMs);
    Finish(status, reason);
}

// --exit-on-done: the first UpdateFiles run of the page has ended, with
// `status` as the exit status; later runs change nothing.
void PageHost::OnUpdateEnded(int status, const std::string& reason) {
    if (m_options.exitOnDone && !m_updateEnded)
        m_updateEnded.emplace(status, reason);
}

bool PageHost::IsStarter(const ObjectKey& okey) const {
    for (const auto* objects : {&m_objects, &m_orphans})
        if (auto it = objects->find(okey); it != objects->end())
            return it->second.progId == VTSTARTER_PROGID;
    return false;
}

// A starter's Done: its error decides the exit status as vthost get's would.
void PageHost::OnUpdateDone(LONG error, const std::string& text) {
    if (!m_options.exitOnDone || m_updateEnded)
        return;
    if (error != 0)
        PrintError(error, text);
    OnUpdateEnded(ExitStatusOfError(error, ErrorStage::Done),
                  error == 0 ? "the page's update is done"
                             : "the page's update ended with error " + std::to_string(error));
}

// The first call wins. Closing the page can bring both detachedFromTarget and targetDestroyed, and
// the second must not replace the status or reason already recorded.
void PageHost::Finish(int status, const std::string& reason) {
    if (m_done)
        return;
    m_done = true;
    m_status = status;
    m_reason = reason;
}

void PageHost::OnEvent(const std::string& method, const Json& params, const std::string& session) {
    if (method == "Target.attachedToTarget") {
        OnAttached(params);
    } else if (method == "Target.detachedFromTarget") {
        std::string s = params.value("sessionId", "");
        DropSession(s);
        if (s == m_mainSession)
            Finish(0, "the page was closed");
    } else if (method == "Target.targetDestroyed") {
        if (params.value("targetId", "") == m_mainTarget)
            Finish(0, "the page was closed");
    } else if (method == "Page.frameAttached") {
        // A frame's parent is known from here on, before its first document.
        std::string id = params.value("frameId", "");
        if (!id.empty() && m_frames.count(id) == 0)
            m_frames[id] = {"", params.value("parentFrameId", "")};
    } else if (method == "Page.frameNavigated") {
        OnFrameNavigated(params.value("frame", Json::object()), session);
        if (!m_syncWaiting.empty())
            RetrySync();
    } else if (method == "Page.loadEventFired") {
        if (session == m_mainSession && m_frames.count(m_mainFrame) != 0) {
            const std::string& origin = m_frames[m_mainFrame].origin;
            Print({{"event", "load"},
                   {"url", m_mainUrl},
                   {"origin", origin},
                   {"trusted", TrustedFrame(m_mainFrame, m_frames, m_trusted)}});
        }
    } else if (method == "Runtime.executionContextCreated") {
        const Json c = params.value("context", Json::object());
        Context ctx;
        ctx.origin = c.value("origin", "");
        const Json aux = c.value("auxData", Json::object());
        ctx.frameId = aux.value("frameId", "");
        ctx.isDefault = aux.value("isDefault", false);
        ctx.name = c.value("name", "");
        m_contexts[{session, c.value("id", 0)}] = ctx;
        if (!m_syncWaiting.empty())
            RetrySync();
    } else if (method == "Runtime.executionContextDestroyed") {
        DropContext({session, params.value("executionContextId", 0)});
    } else if (method == "Runtime.executionContextsCleared") {
        std::vector<ContextKey> keys;
        for (const auto& [key, ctx] : m_contexts)
            if (key.first == session)
                keys.push_back(key);
        for (const ContextKey& key : keys)
            DropContext(key);
    } else if (method == "Fetch.requestPaused") {
        OnFetch(params, session);
    } else if (method == "Runtime.bindingCalled") {
        OnBinding(params, session);
    } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
        OnConsole(params, session);
    } else if (method == "Inspector.targetCrashed") {
        if (session == m_mainSession)
            Finish(1, "the page's renderer crashed");
    }
}

// The first page target becomes the main one. Later pages and frames with a session of their own
// get the same bridge but are not navigated from here; other kinds of target, such as workers, are
// only released from their initial pause.
void PageHost::OnAttached(const Json& params) {
    std::string session = params.value("sessionId", "");
    const Json info = params.value("targetInfo", Json::object());
    std::string type = info.value("type", "");
    if (type == "page" || type == "iframe") {
        bool main = type == "page" && m_mainSession.empty();
        if (main) {
            m_mainSession = session;
            m_mainTarget = info.value("targetId", "");
        }
        SetUpSession(session, main);
    } else {
        m_browser.Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }
}

void PageHost::SetUpSession(const std::string& session, bool main) {
    // Some commands are answered by the browser and some by the page's
    // renderer, so a later one may overtake an earlier one: the document
    // may run (and the main page navigate) only once every step of the
    // set-up has been answered. The main page's bridge waits for the
    // browser's reading of the trusted origins (ReadTrustedOrigins).
    auto left = std::make_shared<int>(main ? 6 : 7);
    auto step = [this, session, main, left](const Json&, const Json&) {
        if (--*left != 0)
            return;
        m_browser.Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
        if (main)
            ReadTrustedOrigins(session);
    };
    m_browser.Send("Page.enable", Json::object(), session, step);
    m_browser.Send("Runtime.enable", Json::object(), session, step);
    if (!main)
        AddBridge(session, step);
    // The binding exists only in the bridge's isolated world of each
    // document, never in a document's own world.
    m_browser.Send("Page.addScriptToEvaluateOnNewDocument",
                   {{"source", RelayScript(m_binding, m_channel)}, {"worldName", m_world}}, session, step);
    m_browser.Send("Runtime.addBinding", {{"name", m_binding}, {"executionContextName", m_world}}, session,
                   step);
    m_browser.Send("Fetch.enable",
                   {{"patterns", Json::array({{{"urlPattern", std::string("*://") + kBlobHost + "/*"}}})}},
                   session, step);
    m_browser.Send("Target.setAutoAttach",
                   {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session,
                   step);
}

void PageHost::AddBridge(const std::string& session, DevToolsPipe::ReplyFn then) {
    std::vector<std::string> trusted(m_trusted.begin(), m_trusted.end());
    m_browser.Send("Page.addScriptToEvaluateOnNewDocument",
                   {{"source", BridgeScript(m_channel, m_receiver, trusted, kBlobHost)}}, session,
                   std::move(then));
}

// The trusted origins are what the browser makes of the start URL and of
// each --trust value (its own URL parser, in the blank first page): the
// text "http://0x7f000001" is the origin http://127.0.0.1, and
// "http://a\\@b/" is http://a. A value the browser reads as no http(s)
// origin ends the run.
void PageHost::ReadTrustedOrigins(const std::string& session) {
    Json texts = Json::array({m_options.url});
    for (const std::string& t : m_options.trust)
        texts.push_back(t);
    const std::string expression =
        "JSON.stringify(" + texts.dump() +
        ".map((u) => { try { const o = new URL(u).origin; return /^https?:\\/\\//.test(o) ? o : ''; }"
        " catch (e) { return ''; } }))";
    m_browser.Send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session,
                   [this, session, texts](const Json& result, const Json& error) {
                       Json origins;
                       if (error.is_null() && result.contains("result") && result["result"].is_object())
                           origins = Json::parse(result["result"].value("value", ""), nullptr, false);
                       if (!origins.is_array() || origins.size() != texts.size()) {
                           Finish(1, "the browser did not read the origins of the start URL and --trust");
                           return;
                       }
                       for (size_t i = 0; i < texts.size(); ++i) {
                           if (!origins[i].is_string() || origins[i].get<std::string>().empty()) {
                               Finish(2, (i == 0 ? "the start URL '" : "the --trust value '") +
                                             texts[i].get<std::string>() +
                                             "' is no http(s) origin to the browser");
                               return;
                           }
                           m_trusted.insert(origins[i].get<std::string>());
                       }
                       Print({{"event", "trust"}, {"origins", Json(m_trusted)}});
                       AddBridge(session, [this, session](const Json&, const Json&) { Navigate(session); });
                   });
}

void PageHost::Navigate(const std::string& session) {
    m_browser.Send(
        "Page.navigate", {{"url", m_options.url}}, session, [this](const Json& result, const Json& error) {
            // A failure arrives either as a protocol error or, with the command itself accepted,
            // as errorText in the result. m_navigated is set in both cases, which ends the
            // start-up limit in Run.
            std::string failure = !error.is_null() ? error.value("message", "the browser refused it")
                                                   : result.value("errorText", "");
            if (!failure.empty())
                Finish(1, "cannot open " + m_options.url + ": " + failure);
            m_navigated = true;
        });
}

void PageHost::OnFrameNavigated(const Json& frame, const std::string& session) {
    std::string id = frame.value("id", "");
    std::string origin = frame.value("securityOrigin", "");
    std::string url = frame.value("url", "");
    m_frames[id] = {origin, frame.value("parentId", "")};
    bool main = session == m_mainSession && !frame.contains("parentId");
    if (main) {
        m_mainFrame = id;
        m_mainUrl = url;
    }
    Print({{"event", "navigate"},
           {"url", url},
           {"origin", origin},
           {"trusted", TrustedFrame(id, m_frames, m_trusted)},
           {"frame", main ? "main" : "child"}});
}

bool PageHost::Trusted(const ContextKey& key) const {
    auto ctx = m_contexts.find(key);
    return TrustedContext(ctx != m_contexts.end() ? &ctx->second : nullptr, m_frames, m_trusted, m_world);
}

std::optional<PageHost::ContextKey> PageHost::DocumentOf(const ContextKey& bridgeWorld) const {
    auto world = m_contexts.find(bridgeWorld);
    if (world == m_contexts.end())
        return std::nullopt;
    for (const auto& [key, ctx] : m_contexts)
        if (key.first == bridgeWorld.first && ctx.isDefault && ctx.frameId == world->second.frameId)
            return key;
    return std::nullopt;
}

void PageHost::OnBinding(const Json& params, const std::string& session) {
    if (params.value("name", "") != m_binding)
        return;
    ContextKey world{session, params.value("executionContextId", 0)};
    std::optional<ContextKey> document = DocumentOf(world);
    if (!Trusted(world) || !document) {
        auto ctx = m_contexts.find(world);
        auto frame = ctx != m_contexts.end() ? m_frames.find(ctx->second.frameId) : m_frames.end();
        Print({{"event", "refused"},
               {"origin", frame != m_frames.end() ? frame->second.origin : std::string()},
               {"reason", "a message from a document that is not trusted"}});
        return;
    }
    // Objects belong to the document's own world, which deliveries go to.
    const ContextKey key = *document;
    Json m = Json::parse(params.value("payload", ""), nullptr, false);
    if (!m.is_object() || !m.contains("t") || !m["t"].is_string())
        return;
    const std::string& t = m["t"].get_ref<const std::string&>();
    if (t == "close")
        HandleClose(key);
}

void PageHost::OnConsole(const Json& params, const std::string& session) {
    std::string level = "error", text;
    if (params.contains("exceptionDetails")) {
        const Json& d = params["exceptionDetails"];
        text = d.contains("exception") ? d["exception"].value("description", d.value("text", ""))
                                       : d.value("text", "");
    } else {
        level = params.value("type", "log");
        for (const Json& a : params.value("args", Json::array())) {
            if (!text.empty())
                text += ' ';
            // Strings are taken bare and other values as JSON. An argument without a value falls
            // back to its description, then to its unserializable form (NaN, for instance), then
            // to the name of its type.
            if (a.contains("value"))
                text += a["value"].is_string() ? a["value"].get<std::string>() : a["value"].dump();
            else
                text += a.value("description", a.value("unserializableValue", a.value("type", "")));
        }
    }
    auto ctx = m_contexts.find({session, params.value("executionContextId", 0)});
    std::string origin = ctx != m_contexts.end() ? ctx->second.origin : std::string();
    if (m_options.events)
        Print({{"event", "console"}, {"level", level}, {"origin", origin}, {"text", text}});
    else
        std::fprintf(stderr, "page %s: %s\n", level.c_str(), text.c_str());
}

void PageHost::DropContext(const ContextKey& key) {
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (std::get<0>(it->first) != key.first || std::get<1>(it->first) != key.second) {
            ++it;
            continue;
        }
        if (!it->second.running.empty())
            KeepRun(it->first, std::move(it->second), "its page is gone");
        it = m_objects.erase(it);
    }
    m_longStrings.Drop(key);
    m_outboxes.erase(key);
    m_contexts.erase(key);
}

void PageHost::DropSession(const std::string& session) {
    std::vector<ContextKey> keys;
    for (const auto& [key, ctx] : m_contexts)
        if (key.first == session)
            keys.push_back(key);
    for (const ContextKey& key : keys)
        DropContext(key);
}

void PageHost::HandleCreate(const ContextKey& key, const Json& m, Json& answer) {
    int obj = m.value("obj", 0);
    ObjectKey okey{key.first, key.second, obj};
    auto fail = [&](HRESULT hr, const std::string& text) {
        CallError e{hr, text};
        Print({{"event", "create"}, {"id", obj}, {"ok", false}, {"error", text}});
        answer = {{"t", "created"}, {"obj", obj}, {"ok", false}, {"error", e.ToJson()}};
    };
    if (obj <= 0 || m_objects.count(okey) != 0)
        return fail(E_INVALIDARG, "object " + std::to_string(obj) + " exists already");
    CLSID clsid{};
    std::string progId = m.value("progid", "");
    std::string name;
    if (m.contains("clsid")) {
        name = m.value("clsid", "");
        BSTR text = BstrOfUtf8(name);
        HRESULT hr = CLSIDFromString(text, &clsid);
        SysFreeString(text);
        if (FAILED(hr))
            return fail(hr, "not a class ID: " + name);
    } else {
        name = progId;
        BSTR text = BstrOfUtf8(progId);
        HRESULT hr = CLSIDFromProgID(text, &clsid);
        SysFreeString(text);
        if (FAILED(hr))
            return fail(hr, progId + " is not a registered ProgID");
    }
    if (!RegisteredControl(clsid))
        return fail(REGDB_E_CLASSNOTREG, name + " is not a control registered in " + VtRootDirectory());
    if (progId.empty()) {
        LPOLESTR text = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(clsid, &text)) && text != nullptr) {
            progId = Utf8Of(text, std::char_traits<OLECHAR>::length(text));
            CoTaskMemFree(text);
        }
    }
    bool face = m.value("face", false);
    int width = m.value("width", 0) > 0 ? m.value("width", 0) : kDefaultWidth;
    int height = m.value("height", 0) > 0 ? m.value("height", 0) : kDefaultHeight;
    std::string why;
    auto onEvent = [this, key, obj, okey](const PageControl::Member& event, Json args) {
        // A starter's Done ends the first run for --exit-on-done, also when
        // its page is gone and the run went on without it.
        const bool starterDone =
            event.name == "Done" && args.size() >= 2 && args[1].is_number_integer() && IsStarter(okey);
        if (starterDone)
            OnUpdateDone(args[1].get<LONG>(), args[0].is_string() ? args[0].get<std::string>() : "");
        if (event.name == "Done")
            EndRun(okey, event, args);
        if (m_orphans.count(okey) != 0)
            return;  // its page is gone
        if (m_options.events) {
            OJson detail = OJson::object();
            for (size_t i = 0; i < event.params.size() && i < args.size(); ++i)
                detail[event.params[i].name] = Printable(args[i]);
            Print({{"event", "deliver"}, {"id", obj}, {"name", event.name}, {"detail", detail}});
        }
        Deliver(key, {{"t", "event"}, {"obj", obj}, {"name", event.name}, {"args", std::move(args)}});
    };
    auto control = PageControl::Create(clsid, &m_window, m_nextControlId++, CRect(0, 0, width, height), face,
                                       onEvent, &why);
    if (!control)
        return fail(E_FAIL, name + ": " + why);
    // Long strings of this control skip the JSON text (see TakeLongStrings).
    control->SetLongStringHandler([this, key](const OLECHAR* text, size_t length, Json* out) {
        if (length * 3 <= kLongString)
            return false;
        *out = m_longStrings.Copy(key, text, length);
        // What an --events line shows of it: its length and start.
        if (m_options.events)
            (*out)["$print"] = {{"length", length},
                                {"start", Utf8Of(text, std::min(length, kPrintedString))}};
        return true;
    });
    // A body given to an event by reference changes hands without a copy.
    control->SetStringTaker([this, key](BSTR* slot, Json* out) {
        const size_t length = SysStringLen(*slot);
        if (length * 3 <= kLongString)
            return false;
        Json print;
        if (m_options.events)
            print = {{"length", length}, {"start", Utf8Of(*slot, std::min(length, kPrintedString))}};
        *out = m_longStrings.Take(key, *slot);
        *slot = nullptr;
        if (!print.is_null())
            (*out)["$print"] = std::move(print);
        return true;
    });
    Object& o = m_objects[okey];
    o.control = std::move(control);
    o.progId = progId;
    o.clsid = GuidText(clsid);
    o.face = face;
    OJson line = {{"event", "create"}, {"id", obj},        {"ok", true},
                  {"clsid", o.clsid},  {"progId", progId}, {"face", face}};
    if (m.contains("elementId"))
        line["element"] = m.value("elementId", "");
    Print(line);
    const Json params = m.value("params", Json::object());
    for (auto it = params.begin(); params.is_object() && it != params.end(); ++it) {
        CallError e;
        if (!it.value().is_string() ||
            !o.control->Put(it.key(), ParamValue(it.value().get<std::string>()), &e))
            ConsoleError(key, "<param name=\"" + it.key() + "\">: " + e.text);
    }
    answer = {{"t", "created"},
              {"obj", obj},
              {"ok", true},
              {"desc", o.control->Describe()},
              {"props", o.control->ReadProperties()}};
    if (face)
        ScheduleFaces();
}

void PageHost::HandleCall(const ContextKey& key, const Json& m, Json& answer) {
    int obj = m.value("obj", 0);
    std::string name = m.value("name", "");
    Json args = m.value("args", Json::array());
    auto it = m_objects.find({key.first, key.second, obj});
    auto reply = [&](bool ok, const Json& value, const Json& refs, const CallError& error,
                     const Json& props) {
        OJson line = {{"event", "call"}, {"id", obj}, {"method", name}};
        if (ok)
            line["result"] = Printable(value);
        else
            line["error"] = error.text;
        Print(line);
        Json r = {{"t", "result"}, {"ok", ok}, {"value", value}, {"refs", refs}};
        if (!ok)
            r["error"] = error.ToJson();
        if (!props.is_null())
            r["props"] = props;
        answer = std::move(r);
    };
    if (it == m_objects.end())
        return reply(false, nullptr, Json::object(), {E_HANDLE, name + ": the object does not exist"},
                     nullptr);
    PageControl& control = *it->second.control;
    const PageControl::Member* member = control.Find(name);
    if (member != nullptr && member->id == DISPID_ABOUTBOX)
        return reply(
            false, nullptr, Json::object(),
            {E_ACCESSDENIED, name + ": not available from a page (a modal dialog nobody could close)"},
            nullptr);
    // The arguments as the call will use them: the container's rules look
    // at what the control gets (UpdateFiles(123, ...) writes into "123").
    Json typed;
    CallError error;
    if (!control.Typed(name, args, &typed, &error)) {
        if (name == "UpdateFiles")
            OnUpdateEnded(kExitFailed, "UpdateFiles failed: " + error.text);
        return reply(false, nullptr, Json::object(), error, nullptr);
    }
    // The starter's Rollback renames files in its directory: the same rule.
    if (name == "Rollback" && typed.is_array() && !typed.empty()) {
        const Json& first = typed[0].is_object() ? typed[0].value("value", Json()) : typed[0];
        const std::string where = first.is_string() ? first.get<std::string>() : std::string();
        if (!InsideAllowed(where, m_allowDirs)) {
            std::string text = "Rollback: '" + where +
                               "' is outside the directories this page may write to (the platform "
                               "root's drives and --allow-dir)";
            ConsoleError(key, text);
            return reply(false, nullptr, Json::object(), {E_ACCESSDENIED, text}, nullptr);
        }
    }
    std::string dir;
    const bool update = name == "UpdateFiles" && typed.is_array() && !typed.empty();
    if (update) {
        const Json& first = typed[0].is_object() ? typed[0].value("value", Json()) : typed[0];
        dir = first.is_string() ? first.get<std::string>() : std::string();
        if (!InsideAllowed(dir, m_allowDirs)) {
            std::string text = "UpdateFiles: '" + dir +
                               "' is outside the directories this page may write to (the platform "
                               "root's drives and --allow-dir)";
            ConsoleError(key, text);
            OnUpdateEnded(kExitFailed, "UpdateFiles returned FALSE: " + text);
            return reply(true, false, Json::object(), {}, nullptr);
        }
        if (const std::string* busy = RunInto(dir)) {
            std::string text = "UpdateFiles: an install into '" + *busy +
                               "' is still running (started by a page before); '" + dir +
                               "' cannot take another one until it is done";
            ConsoleError(key, text);
            OnUpdateEnded(kExitFailed, "UpdateFiles returned FALSE: " + text);
            return reply(true, false, Json::object(), {}, nullptr);
        }
        // A page cannot make folders; an allowed one that is missing is made
        // here, so an install into "C:\Program Files\App" of a new root works.
        std::error_code ec;
        fs::create_directories(VtHostPath(dir.c_str()), ec);
        // Set before the call: its Done may come before the call returns.
        it->second.running = dir;
    }
    Json value, refs;
    bool ok = control.Call(name, typed, &value, &refs, &error);
    // The call's events may have ended the page's context meanwhile.
    it = m_objects.find({key.first, key.second, obj});
    if (update && !(ok && value == true)) {
        if (it != m_objects.end())
            it->second.running.clear();
        if (auto orphan = m_orphans.find({key.first, key.second, obj}); orphan != m_orphans.end())
            orphan->second.running.clear();
    }
    // The properties the page reads from its own copy: those it may
    // assign (it asks for the read-only ones each time it reads them).
    Json props = it != m_objects.end() ? it->second.control->ReadProperties() : Json();
    reply(ok, value, ok ? refs : Json::object(), error, props);
    if (name == "UpdateFiles" && (!ok || value != Json(true)))
        OnUpdateEnded(kExitFailed, "UpdateFiles returned FALSE" + (ok ? std::string() : ": " + error.text));
}

const std::string* PageHost::RunInto(const std::string& dir) const {
    for (const auto* objects : {&m_objects, &m_orphans})
        for (const auto& [key, o] : *objects)
            if (!o.running.empty() && DirectoriesOverlap(o.running, dir))
                return &o.running;
    return nullptr;
}

// The Done of a run: the directory is free again, and a run whose page is
// gone is over (its control goes at the next turn of the loop, not inside
// its own event).
void PageHost::EndRun(const ObjectKey& okey, const PageControl::Member& event, const Json& args) {
    if (auto live = m_objects.find(okey); live != m_objects.end()) {
        live->second.running.clear();
        return;
    }
    auto it = m_orphans.find(okey);
    if (it == m_orphans.end() || it->second.running.empty())
        return;
    std::string dir = std::move(it->second.running);
    it->second.running.clear();
    OJson detail = OJson::object();
    for (size_t i = 0; i < event.params.size() && i < args.size(); ++i)
        detail[event.params[i].name] = Printable(args[i]);
    Print({{"event", "finished"}, {"id", std::get<2>(okey)}, {"dir", dir}, {"detail", detail}});
    std::fprintf(stderr, "vthost page: the install into %s has reached its Done: %s\n", dir.c_str(),
                 detail.dump().c_str());
}

void PageHost::KeepRun(const ObjectKey& okey, Object&& object, const std::string& why) {
    Print({{"event", "wait"}, {"id", std::get<2>(okey)}, {"dir", object.running}, {"reason", why}});
    std::fprintf(stderr, "vthost page: %s; the install into %s runs on to its Done\n", why.c_str(),
                 object.running.c_str());
    object.face = false;
    m_orphans[okey] = std::move(object);
}

void PageHost::ReleaseFinished() {
    for (auto it = m_orphans.begin(); it != m_orphans.end();)
        it = it->second.running.empty() ? m_orphans.erase(it) : std::next(it);
}

// After the page: pumps until every run kept has reached its Done (each
// run is bounded by the starter's own time limits), or a signal stops them.
void PageHost::WaitForRuns() {
    ReleaseFinished();
    if (m_orphans.empty())
        return;
    std::fprintf(stderr, "vthost page: waiting for %zu install%s to finish before exiting\n",
                 m_orphans.size(), m_orphans.size() == 1 ? "" : "s");
    while (!m_orphans.empty() && !Stopped()) {
        VtPumpUntil(
            [&] {
                return Stopped() || std::all_of(m_orphans.begin(), m_orphans.end(),
                                                [](const auto& o) { return o.second.running.empty(); });
            },
            200);
        ReleaseFinished();
    }
    m_orphans.clear();
}

void PageHost::HandlePut(const ContextKey& key, const Json& m, Json& answer) {
    int obj = m.value("obj", 0);
    std::string name = m.value("name", "");
    auto it = m_objects.find({key.first, key.second, obj});
    if (it == m_objects.end()) {
        answer = {{"t", "put"},
                  {"obj", obj},
                  {"name", name},
                  {"ok", false},
                  {"error", CallError{E_HANDLE, name + ": the object does not exist"}.ToJson()}};
        return;
    }
    CallError error;
    bool ok = it->second.control->Put(name, m.value("value", Json()), &error);
    OJson line = {{"event", "put"}, {"id", obj}, {"property", name}, {"ok", ok}};
    if (!ok)
        line["error"] = error.text;
    Print(line);
    Json r = {{"t", "put"},
              {"obj", obj},
              {"name", name},
              {"ok", ok},
              {"props", it->second.control->ReadProperties()}};
    if (!ok)
        r["error"] = error.ToJson();
    answer = std::move(r);
}

void PageHost::HandleGet(const ContextKey& key, const Json& m, Json& answer) {
    int obj = m.value("obj", 0);
    std::string name = m.value("name", "");
    auto it = m_objects.find({key.first, key.second, obj});
    Json value;
    CallError error{E_HANDLE, name + ": the object does not exist"};
    bool ok = it != m_objects.end() && it->second.control->Get(name, &value, &error);
    answer = {{"t", "get"}, {"obj", obj}, {"name", name}, {"ok", ok}, {"value", value}};
    if (!ok)
        answer["error"] = error.ToJson();
}

void PageHost::HandleClose(const ContextKey& key) {
    auto ctx = m_contexts.find(key);
    if (key.first != m_mainSession || ctx == m_contexts.end() || ctx->second.frameId != m_mainFrame ||
        m_closing)
        return;
    m_closing = true;
    Print({{"event", "close"}, {"reason", "the page called window.close()"}});
    // What the page has been sent by now reaches it first (the console
    // errors of its last calls, say), for at most kCloseDrainMs.
    m_closeAfter = key;
    auto box = m_outboxes.find(key);
    m_closeMark = box != m_outboxes.end() ? box->second.queued : 0;
    m_closeTimer = VtAddLoopTimer(kCloseDrainMs, [this] {
        m_closeTimer = 0;
        ClosePage();
    });
    CloseIfDelivered(key);
}

void PageHost::CloseIfDelivered(const ContextKey& key) {
    if (!m_closeAfter || *m_closeAfter != key)
        return;
    auto box = m_outboxes.find(key);
    if (box != m_outboxes.end() && box->second.delivered < m_closeMark)
        return;
    ClosePage();
}

void PageHost::ClosePage() {
    if (!m_closeAfter)
        return;
    m_closeAfter.reset();
    if (m_closeTimer != 0) {
        VtCancelLoopTimer(m_closeTimer);
        m_closeTimer = 0;
    }
    CaptureThen([this] { m_browser.Send("Target.closeTarget", {{"targetId", m_mainTarget}}); });
}

// Replaces every string of `value` longer than kLongString bytes by a
// marker {"$blob": token} and keeps its text, as UTF-16LE bytes, for the
// page to fetch (see OnFetch): through the DevTools protocol as JSON such
// a string would cost the renderer far more than a response body does.
// Returns a bound on the encoded size of what is left in `value`.
size_t PageHost::TakeLongStrings(const ContextKey& key, Json& value, bool* any) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() <= kLongString)
            return text.size() * kWorstEscape + 2;
        value = m_longStrings.Take(key, BstrOfUtf8(text));
    }
    if (value.is_object() && value.contains("$blob")) {
        *any = true;
        return 64;
    }
    size_t size = 16;
    if (value.is_array() || value.is_object())
        for (auto& element : value)
            size += TakeLongStrings(key, element, any) + 8;
    else
        size += value.dump().size();
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it)
            size += it.key().size() + 4;
    return size;
}

void PageHost::OnFetch(const Json& params, const std::string& session) {
    std::string requestId = params.value("requestId", "");
    std::string url = params.contains("request") ? params["request"].value("url", "") : std::string();
    if (url.substr(url.rfind('/') + 1) == kSyncPath) {
        m_syncWaiting.push_back({requestId, params["request"], params.value("frameId", ""), session,
                                 std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs)});
        RetrySync();
        return;
    }
    // Only a trusted document whose ancestors are all trusted may have a
    // string, and only one of its own session (LongStrings::Fetch checks
    // that).
    if (!TrustedFrame(params.value("frameId", ""), m_frames, m_trusted)) {
        auto frame = m_frames.find(params.value("frameId", ""));
        Print({{"event", "refused"},
               {"origin", frame != m_frames.end() ? frame->second.origin : std::string()},
               {"reason", "a request to the bridge's host from a document that is not trusted"}});
        m_browser.Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}},
                       session);
        return;
    }
    m_fetches.push_back({requestId, session, url.substr(url.rfind('/') + 1)});
    ServeFetches();
}

// The page's synchronous calls: a POST whose body is a creation, a method
// call (object, method, arguments), an assignment or a read of a read-only
// property, as the page's bridge writes them. The renderer waits for the
// answer; the call runs here on the loop (events it raises go to the
// document's deliveries, which the renderer takes once the page's script
// has returned), and its reply is the response body. The document is the
// requesting frame's own, as the browser records it.
void PageHost::RetrySync() {
    // Taken out first: a call may pump the loop, which may come back here.
    std::vector<PausedSync> waiting;
    waiting.swap(m_syncWaiting);
    const auto now = std::chrono::steady_clock::now();
    std::vector<PausedSync> left;
    for (const PausedSync& p : waiting)
        if (!TryAnswerSync(p, now >= p.until))
            left.push_back(p);
    m_syncWaiting.insert(m_syncWaiting.begin(), left.begin(), left.end());
    if (!m_syncWaiting.empty() && m_syncTimer == 0)
        m_syncTimer = VtAddLoopTimer(20, [this] {
            m_syncTimer = 0;
            RetrySync();
        });
}

// The frame's document as the browser records it: its main world, of the
// origin the frame committed; the frame trusted with all its ancestors.
bool PageHost::TryAnswerSync(const PausedSync& p, bool last) {
    auto frame = m_frames.find(p.frameId);
    std::optional<ContextKey> key;
    for (const auto& [k, ctx] : m_contexts)
        if (k.first == p.session && ctx.isDefault && ctx.frameId == p.frameId && frame != m_frames.end() &&
            ctx.origin == frame->second.origin)
            key = k;
    const bool trusted = TrustedFrame(p.frameId, m_frames, m_trusted);
    if (key && trusted) {
        AnswerSync(p.requestId, p.request, *key, p.session);
        return true;
    }
    if (!last)
        return false;
    if (!trusted)
        Print({{"event", "refused"},
               {"origin", frame != m_frames.end() ? frame->second.origin : std::string()},
               {"reason", "a request to the bridge's host from a document that is not trusted"}});
    m_browser.Send("Fetch.failRequest", {{"requestId", p.requestId}, {"errorReason", "BlockedByClient"}},
                   p.session);
    return true;
}

void PageHost::AnswerSync(const std::string& requestId, const Json& request, const ContextKey& docKey,
                          const std::string& session) {
    auto refuse = [&] {
        m_browser.Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}},
                       session);
    };
    const std::optional<ContextKey> key = docKey;
    Json m = request.value("method", "") == "POST"
                 ? Json::parse(request.value("postData", ""), nullptr, false)
                 : Json();
    if (!m.is_object() || !m.contains("t") || !m["t"].is_string())
        return refuse();
    const std::string t = m["t"].get<std::string>();
    Json answer;
    if (t == "create")
        HandleCreate(*key, m, answer);
    else if (t == "call")
        HandleCall(*key, m, answer);
    else if (t == "put")
        HandlePut(*key, m, answer);
    else if (t == "get")
        HandleGet(*key, m, answer);
    if (answer.is_null())
        return refuse();
    const std::string body = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    const Json params = {
        {"requestId", requestId},
        {"responseCode", 200},
        {"responseHeaders",
         Json::array({{{"name", "Content-Type"}, {"value", "application/json; charset=utf-8"}},
                      {{"name", "Access-Control-Allow-Origin"}, {"value", "*"}},
                      {{"name", "Cache-Control"}, {"value", "no-store"}}})}};
    m_browser.SendWithBinary("Fetch.fulfillRequest", params, "body", body, session);
}

void PageHost::ServeFetches() {
    // Answers go one at a time: the next is encoded once the pipe has taken
    // the one before (DevToolsPipe's drained handler calls here again, even
    // from inside the Send below).
    if (m_serving)
        return;
    m_serving = true;
    while (!m_fetches.empty() && m_browser.Pending() == 0 && !m_browser.Closed()) {
        PausedFetch f = std::move(m_fetches.front());
        m_fetches.pop_front();
        LongStrings::Body body;
        if (!m_longStrings.Fetch(f.token, f.session, &m_pieceBytes, &body)) {
            m_browser.Send("Fetch.failRequest",
                           {{"requestId", f.requestId}, {"errorReason", "BlockedByClient"}}, f.session);
            continue;
        }
        const Json params = {
            {"requestId", f.requestId},
            {"responseCode", 200},
            {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", body.contentType}},
                                             {{"name", "Access-Control-Allow-Origin"}, {"value", "*"}},
                                             {{"name", "Cache-Control"}, {"value", "no-store"}}})}};
        m_browser.SendWithBinary("Fetch.fulfillRequest", params, "body", body.bytes, f.session);
    }
    m_serving = false;
}

void PageHost::Deliver(const ContextKey& key, Json message) {
    bool blobs = false;
    size_t size = TakeLongStrings(key, message, &blobs);
    if (blobs)
        message["$blobs"] = true;
    Outbox& box = m_outboxes[key];
    box.pending.push_back({std::move(message), size});
    ++box.queued;
    Flush(key);
}

void PageHost::Flush(const ContextKey& key) {
    auto it = m_outboxes.find(key);
    if (it == m_outboxes.end() || it->second.inFlight >= kInFlight || it->second.pending.empty())
        return;
    Json batch = Json::array();
    size_t size = 0;
    auto& pending = it->second.pending;
    while (!pending.empty() && (batch.empty() || size + pending.front().second <= kBatchBytes)) {
        size += pending.front().second;
        batch.push_back(std::move(pending.front().first));
        pending.pop_front();
    }
    ++it->second.inFlight;
    const uint64_t count = batch.size();
    // One delivery in flight per document: what happens meanwhile goes in
    // the next one, so a busy control sends larger batches, not more.
    // The list goes inside an object: the browser's binary form of the
    // protocol takes no array as an argument's value.
    m_browser.Send("Runtime.callFunctionOn",
                   {{"functionDeclaration", "function (b) { const r = globalThis['" + m_receiver +
                                                "']; if (typeof r === 'function') r(b.list); }"},
                    {"executionContextId", key.second},
                    {"arguments", Json::array({{{"value", {{"list", std::move(batch)}}}}})},
                    {"returnByValue", true}},
                   key.first, [this, key, count](const Json&, const Json&) {
                       auto box = m_outboxes.find(key);
                       if (box == m_outboxes.end())
                           return;
                       --box->second.inFlight;
                       box->second.delivered += count;
                       Flush(key);
                       CloseIfDelivered(key);
                   });
}

// Uses the same queue as results and events, so the page gets the text in order with them.
void PageHost::ConsoleError(const ContextKey& key, const std::string& text) {
    Deliver(key, {{"t", "console"}, {"level", "error"}, {"text", text}});
}

// Keeps at most one timer waiting, so calling it for each new control with a face does not
// multiply the work.
void PageHost::ScheduleFaces() {
    if (m_faceTimer != 0)
        return;
    m_faceTimer = VtAddLoopTimer(static_cast<DWORD>(kFacePeriod.count()), [this] {
        // Cleared before anything else, because ScheduleFaces does nothing while it is set.
        m_faceTimer = 0;
        UpdateFaces();
        // Goes on only while some object has a face; after the last one is gone, HandleCreate
        // starts the timer again for the next.
        for (const auto& [key, o] : m_objects)
            if (o.face) {
                ScheduleFaces();
                break;
            }
    });
}

// Saves every control's picture to the same file and reads it straight back, so the controls take
// turns with one path.
void PageHost::UpdateFaces() {
    std::string path = m_browser.ProfileDir() + "/face.png";
    for (auto& [key, o] : m_objects) {
        if (!o.face || o.control->Window() == nullptr)
            continue;
        std::string png;
        // A picture that cannot be saved or read is skipped with lastPng unchanged, so the next
        // round tries again. An identical one is not sent.
        if (!VtSaveWindowPng(o.control->Window(), path.c_str()) || !ReadAll(path, &png) || png == o.lastPng)
            continue;
        o.lastPng = png;
        Deliver({std::get<0>(key), std::get<1>(key)},
                {{"t", "face"}, {"obj", std::get<2>(key)}, {"png", "data:image/png;base64," + Base64(png)}});
    }
}

// Runs `next` in every case: at once when there is no picture to take, otherwise when the
// screenshot's answer has been handled. Callers put the closing step there.
void PageHost::CaptureThen(std::function<void()> next) {
    // At most one picture is taken per run: when the time limit passes after window.close() has
    // already started one, the second call goes straight to `next`.
    if (m_options.screenshot.empty() || m_captured || m_mainSession.empty() || m_browser.Closed()) {
        next();
        return;
    }
    m_captured = true;
    UpdateFaces();
    // Two animation frames: the last face pictures are painted by then. The
    // boxes of the <object> elements, in the picture's coordinates, go with
    // the picture in the --events line.
    auto boxes = std::make_shared<Json>();
    // The pointer is shared by both answer handlers, which run after this function has returned.
    // If the script gives no result, the boxes are printed as null.
    m_browser.Send("Runtime.evaluate",
                   {{"expression", kBoxesScript}, {"awaitPromise", true}, {"returnByValue", true}},
                   m_mainSession, [boxes](const Json& result, const Json&) {
                       if (result.contains("result"))
                           *boxes = result["result"].value("value", Json());
                   });
    m_browser.Send(
        "Page.captureScreenshot", {{"format", "png"}}, m_mainSession,
        [this, next, boxes](const Json& result, const Json& error) {
            std::string png = Unbase64(result.value("data", ""));
            std::ofstream out(m_options.screenshot, std::ios::binary | std::ios::trunc);
            // Tested from left to right: an error or an empty picture is reported without writing
            // anything.
            if (!error.is_null() || png.empty() ||
                !out.write(png.data(), static_cast<std::streamsize>(png.size())))
                std::fprintf(stderr, "vthost page: cannot save the picture to %s\n",
                             m_options.screenshot.c_str());
            else
                Print(OJson{
                    {"event", "screenshot"}, {"file", m_options.screenshot}, {"boxes", Printable(*boxes)}});
            // Also reached after a failed save, so a missing picture does not keep the run from
            // ending.
            next();
        });
}

}  // namespace vthost::page
