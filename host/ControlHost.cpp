/*
 * Parses a command's arguments against a table of options, and runs one ActiveX control inside a
 * popup window of its own. Each option carries a callback that stores its value, so the parser
 * knows nothing of what an option means. The host options filled in that way then steer the
 * window: Open reads the event, quiet and snapshot settings, Pump the time limit. Open must
 * succeed before Pump and Snapshot are of use, and Snapshot has to run before Close, which
 * destroys the window it saves.
 */
#include "ControlHost.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostSupport.h"
#include "vtplatform.h"

namespace vthost {

namespace {

// Returns a pointer into the caller's vector, valid only while that vector is left unchanged, or
// null when no spec lists the name. The match is exact, so "--timeout=5" does not find
// "--timeout".
const OptionSpec* Find(const std::vector<OptionSpec>& options, const std::string& name) {
    for (const OptionSpec& spec : options)
        for (const std::string& n : spec.names)
            if (n == name)
                return &spec;
    return nullptr;
}

}  // namespace

// Options and positional arguments may be mixed in any order. Callbacks run as their options are
// met, so those before a later error or --help have already taken effect, and a repeated option
// runs its callback again.
ParseResult ParseCommandLine(const char* command, const char* synopsis, int argc, char** argv,
                             const std::vector<OptionSpec>& options, std::vector<std::string>* positional) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument are too short to be options and count as positional.
        // After "--", so does everything else, even "--help".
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
            // The next argument is taken whatever it looks like, so a value may begin with '-'.
            // Advancing i keeps it from being parsed again as an option.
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

// Accepts a decimal number within low and high, both included. *out is written only on success.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must have moved and must stand at the terminator: "12x" stops at the 'x' and
    // is refused.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno != 0 || n < low || n > high)
        return false;
    *out = n;
    return true;
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds* out) {
    // Digits, then at most one dot and more digits: no sign, exponent or
    // hexadecimal form that strtod would take.
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    // An empty fraction is fine without a dot, but "5." is refused, and so is ".5", which has no
    // whole part.
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (dot != std::string::npos && fraction.empty()))
        return false;
    long long seconds = 0;
    if (whole.size() > 6 || !ParseNumber(whole, 0, 86400, &seconds))
        return false;
    // Milliseconds from the first three digits of the fraction, rounded by the fourth.
    fraction.resize(4, '0');
    // "1.23456" has its fraction cut to "2345", giving 1000 + 234 + 1 = 1235 ms. "0.9996" carries
    // over to 1000 ms.
    long long ms = seconds * 1000 + std::stoll(fraction.substr(0, 3)) + (fraction[3] >= '5' ? 1 : 0);
    // Checked after rounding: "0.0004" becomes 0 ms and is refused, "0.0005" becomes 1 ms and
    // passes, and "86400.5" exceeds the day that its whole part alone would allow.
    if (ms < 1 || ms > 86400LL * 1000)
        return false;
    *out = std::chrono::milliseconds(ms);
    return true;
}

// The millisecond value wins when it is set; otherwise the whole seconds apply. A result of 0
// means no limit to Pump.
std::chrono::milliseconds HostOptions::Limit() const {
    return timeout.count() > 0 ? timeout : std::chrono::milliseconds(timeoutSeconds * 1000LL);
}

std::string HostOptions::LimitText() const {
    const long long ms = Limit().count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
        text += fraction;
        // The loop ends before the dot because the fraction is not zero here: 1500 ms gives
        // "1.500", then "1.5".
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

// The callbacks keep the options pointer, so the HostOptions object must outlive every use of the
// specs.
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
             std::chrono::milliseconds limit{0};
             if (!ParseSeconds(v, &limit)) {
                 *why = "--timeout needs 0.001 to 86400 seconds, not '" + v + "'";
                 return false;
             }
             options->timeout = limit;
             // Rounded up, so that a limit below one second does not become 0: 1 ms gives 1, and
             // 1500 ms gives 2.
             options->timeoutSeconds = static_cast<unsigned>((limit.count() + 999) / 1000);
             return true;
         }});
}

ControlHost::ControlHost(const char* command, const HostOptions& options)
    : m_view(ProgressView::ModeFor(options.quiet || options.events, STDERR_FILENO), stderr,
             ProgressView::TerminalColumns(STDERR_FILENO)),
      m_command(command),
      m_hostOptions(options) {}

// Runs while m_control is still alive, since members are destroyed only after this body.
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
    // A progId starting with '{' is a class ID in text form: it skips EnsureRegistered, and file
    // goes unused.
    if (progId[0] != '{' && !EnsureRegistered(progId, file, m_hostOptions.quiet))
        return false;
    // Nobody sees the control's face except in a --snapshot: without one the
    // window stays hidden, so the control keeps its state but paints nothing
    // (its bar repaints at once at every move, with many requests at once
    // at nearly every read).
    const DWORD shown = m_hostOptions.snapshot.empty() ? 0 : WS_VISIBLE;
    if (!CreateEx(0, nullptr, title, WS_POPUP | shown, 0, 0, width, height, nullptr, nullptr)) {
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
        // The host window already exists at this point, so a failed Open takes it down again.
        DestroyWindow();
        return false;
    }
    InstallStopHandlers();
    return true;
}

// Returns true once done() holds, and false on a stop signal or at the deadline; m_bTimedOut is
// set only for the deadline. Because done() is tested first, work that has finished counts as
// success even if the time has run out meanwhile.
bool ControlHost::Pump(const std::function<bool()>& done, const std::function<void()>& tick) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds limit = m_hostOptions.Limit();
    const bool bounded = limit.count() > 0;
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (StopSignal() != 0)
            return false;
        if (bounded && Clock::now() >= deadline) {
            m_bTimedOut = true;
            return false;
        }
        // A slice of at most 100 ms, less when the deadline is nearer.
        long long slice = 100;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast drops part of a millisecond, so one is added: 30.7 ms left becomes 30, then
            // a slice of 31, which ends past the deadline instead of just short of it. The lower
            // bound of 1 covers a deadline that passed since the check above.
            slice = std::clamp<long long>(left.count() + 1, 1, slice);
        }
        VtPumpUntil([&] { return done() || StopSignal() != 0; }, static_cast<DWORD>(slice));
        // done() is asked again because the pumping may have completed the work, and tick must not
        // run after that.
        if (tick && !done())
            tick();
    }
    return true;
}

// Having no snapshot to take counts as success.
bool ControlHost::Snapshot() {
    if (m_hostOptions.snapshot.empty())
        return true;
    // Makes the control paint any area still waiting for it, so the picture shows its current
    // state.
    m_control.UpdateWindow();
    if (!VtSaveWindowPng(m_control.GetSafeHwnd(), m_hostOptions.snapshot.c_str())) {
        std::fprintf(stderr, "vthost %s: cannot save %s\n", m_command, m_hostOptions.snapshot.c_str());
        return false;
    }
    return true;
}

// The control goes before the window that contains it. The handle checks allow repeated calls,
// which the destructor relies on after an explicit Close or a failed Open.
void ControlHost::Close() {
    if (m_control.GetSafeHwnd() != nullptr)
        m_control.DestroyWindow();
    if (GetSafeHwnd() != nullptr)
        DestroyWindow();
    VtPumpFor(0);
}

}  // namespace vthost
