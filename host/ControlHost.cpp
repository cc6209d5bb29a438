/*
 * Parses a command's arguments against a table of options and runs the window that holds the
 * control. A command fills the table, parses into its own HostOptions, then calls Open, Pump,
 * Snapshot and Close on the host in that order. The signal handlers only record a number, which
 * Pump polls, so a stop request ends the loop and the command still cleans up. The host refers to
 * the caller's HostOptions instead of copying them, so they must outlive it.
 */
#include "ControlHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HostSupport.h"
#include "vtplatform.h"

namespace vthost {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

// No SA_RESTART is set, so a blocking read or write returns with EINTR and its caller gets a
// chance to look at StopSignal.
void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const OptionSpec* Find(const std::vector<OptionSpec>& options, const std::string& name) {
    for (const OptionSpec& spec : options)
        for (const std::string& n : spec.names)
            if (n == name)
                return &spec;
    return nullptr;
}

}  // namespace

int StopSignal() {
    return g_stopSignal;
}

ParseResult ParseCommandLine(const char* command, const char* synopsis, int argc, char** argv,
                             const std::vector<OptionSpec>& options, std::vector<std::string>* positional) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument are too short to be options, so they count as
        // positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional->push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            return ParseResult::Help;
        // The whole argument must equal a name: "--timeout=5" or a bundle such as "-qf" is
        // unknown.
        const OptionSpec* spec = Find(options, arg);
        if (spec == nullptr) {
            UsageError(command, synopsis, "unknown option '" + arg + "'");
            return ParseResult::UsageError;
        }
        std::string value;
        if (spec->takesValue) {
            if (i + 1 >= argc) {
                UsageError(command, synopsis, arg + " needs a value");
                return ParseResult::UsageError;
            }
            // The next argument is taken as it stands, even when it starts with a dash, which is
            // how "-o -" and "--context -5" work.
            value = argv[++i];
        }
        std::string why;
        if (!spec->take(value, &why)) {
            UsageError(command, synopsis, why);
            return ParseResult::UsageError;
        }
    }
    return ParseResult::Ok;
}

bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // The text must be used up to its end: "12x" stops at the x and is refused. errno, cleared
    // above, catches numbers beyond long long. *out is written only on success.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno != 0 || n < low || n > high)
        return false;
    *out = n;
    return true;
}

// The actions keep the `options` pointer, so *options must live as long as the table is used.
void AddHostOptions(std::vector<OptionSpec>* specs, HostOptions* options) {
    specs->push_back({{"--events"}, false, [options](const std::string&, std::string*) {
                          options->events = true;
                          return true;
                      }});
    specs->push_back(
        {{"--quiet", "-q", "-s", "--silent"}, false, [options](const std::string&, std::string*) {
             options->quiet = true;
             return true;
         }});
    specs->push_back({{"--snapshot"}, true, [options](const std::string& v, std::string*) {
                          options->snapshot = v;
                          return true;
                      }});
    specs->push_back(
        {{"--timeout", "-m", "--max-time"}, true, [options](const std::string& v, std::string* why) {
             long long n = 0;
             if (!ParseNumber(v, 1, 86400, &n)) {
                 *why = "--timeout needs 1 to 86400 seconds, not '" + v + "'";
                 return false;
             }
             options->timeoutSeconds = static_cast<unsigned>(n);
             return true;
         }});
}

ControlHost::ControlHost(const char* command, const HostOptions& options)
    : m_view(ProgressView::ModeFor(options.quiet || options.events, STDERR_FILENO), stderr,
             ProgressView::TerminalColumns(STDERR_FILENO)),
      m_command(command),
      m_hostOptions(options) {}

ControlHost::~ControlHost() {
    Close();
}

bool ControlHost::Open(const char* progId, const char* file, const char* title, int width, int height,
                       UINT id) {
    if (m_hostOptions.events && !KeepStandardOutputForEvents()) {
        std::fprintf(stderr, "vthost %s: cannot set up the event stream: %s\n", m_command,
                     std::strerror(errno));
        return false;
    }
    // A ProgID may need its module registered first; a text starting with "{" skips that step and
    // is converted to a CLSID below.
    if (progId[0] != '{' && !EnsureRegistered(progId, file, m_hostOptions.quiet))
        return false;
    if (!CreateEx(0, nullptr, title, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr)) {
        std::fprintf(stderr, "vthost %s: cannot create the host window\n", m_command);
        return false;
    }
    BOOL created = FALSE;
    if (progId[0] == '{') {
        CLSID clsid;
        BSTR text = AnsiBstr(progId);
        created = CLSIDFromString(text, &clsid) == S_OK &&
                  m_control.CreateControl(clsid, title, WS_CHILD | WS_VISIBLE, CRect(0, 0, width, height),
                                          this, id);
        SysFreeString(text);
    } else {
        created = m_control.CreateControl(progId, title, WS_CHILD | WS_VISIBLE, CRect(0, 0, width, height),
                                          this, id);
    }
    if (!created) {
        std::fprintf(stderr, "vthost %s: cannot create %s\n", m_command, progId);
        DestroyWindow();
        return false;
    }
    // Until here SIGINT and SIGTERM keep the action they had before; from here on they only set
    // the number Pump looks at.
    InstallStopHandlers();
    return true;
}

bool ControlHost::Pump(const std::function<bool()>& done, const std::function<void()>& tick) {
    using Clock = std::chrono::steady_clock;
    const bool bounded = m_hostOptions.timeoutSeconds > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_hostOptions.timeoutSeconds);
    // `done` is asked before the signal and the deadline, so work that finished in the last slice
    // still counts as success.
    while (!done()) {
        if (StopSignal() != 0)
            return false;
        if (bounded && Clock::now() >= deadline) {
            m_bTimedOut = true;
            return false;
        }
        // The wait is cut into slices so that the deadline is looked at and `tick` runs even when
        // no message arrives.
        VtPumpUntil([&] { return done() || StopSignal() != 0; }, 100);
        if (tick && !done())
            tick();
    }
    return true;
}

bool ControlHost::Snapshot() {
    if (m_hostOptions.snapshot.empty())
        return true;
    // Any pending repaint is carried out first, so the picture shows the control's current state.
    m_control.UpdateWindow();
    if (!VtSaveWindowPng(m_control.GetSafeHwnd(), m_hostOptions.snapshot.c_str())) {
        std::fprintf(stderr, "vthost %s: cannot save %s\n", m_command, m_hostOptions.snapshot.c_str());
        return false;
    }
    return true;
}

// The window handles are checked, so a second call, such as the destructor's after an explicit
// Close, destroys nothing twice. The control goes before its parent.
void ControlHost::Close() {
    if (m_control.GetSafeHwnd() != nullptr)
        m_control.DestroyWindow();
    if (GetSafeHwnd() != nullptr)
        DestroyWindow();
    VtPumpFor(0);
}

}  // namespace vthost
