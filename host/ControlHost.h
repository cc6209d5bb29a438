// What every hosting command of vthost (get, update) shares: its command
// line (a table of options, "--" ending them, -h/--help anywhere), and the
// container itself: a popup window that creates the control by ProgID or
// {CLSID} (registering the bundled module first when it is not known),
// pumps the message loop until the command is done or its time is up (or
// SIGINT/SIGTERM arrive), and saves a picture of the control's face.
#pragma once

#include <afxctl.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "ProgressView.h"

namespace vthost {

// One option of a command: its names ("-o", "--output"), whether a value
// follows it, and what it does with the value. `take` returns false with
// the reason in *why for a value it refuses.
struct OptionSpec {
    std::vector<std::string> names;
    bool takesValue;
    std::function<bool(const std::string& value, std::string* why)> take;
};

enum class ParseResult { Ok, Help, UsageError };

// Parses argv against `options`; every other argument (also "-" alone,
// and everything after "--") goes to *positional. A usage error prints its
// one line (UsageError) before returning.
ParseResult ParseCommandLine(const char* command, const char* synopsis, int argc, char** argv,
                             const std::vector<OptionSpec>& options, std::vector<std::string>* positional);

// The options both hosting commands take.
struct HostOptions {
    bool events = false;
    bool quiet = false;
    std::string snapshot;
    // The overall limit in whole seconds (0: none): a command may set a
    // default here. --timeout sets `timeout` too, to the millisecond, and
    // this to those seconds rounded up.
    unsigned timeoutSeconds = 0;
    std::chrono::milliseconds timeout{0};

    // The limit Pump keeps: `timeout` when given, else timeoutSeconds.
    std::chrono::milliseconds Limit() const;
    // The limit as a person writes it: "1", "0.25", "600".
    std::string LimitText() const;
};

// --events, --quiet (-q, -s, --silent), --snapshot FILE.png, --timeout SECONDS
// (fractions of a second allowed).
void AddHostOptions(std::vector<OptionSpec>* specs, HostOptions* options);

// A number in [low, high], or false with the reason.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out);

// Seconds written as digits with an optional fraction ("2", "0.5", "1.25"),
// from 1 ms to 86400 s, rounded to the millisecond; false otherwise.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds* out);

class ControlHost : public CWnd {
public:
    ControlHost(const char* command, const HostOptions& options);
    ~ControlHost() override;

    // Registers `file` when `progId` is unknown (a "{...}" CLSID text is
    // used as it is), creates the host window and the control as its child
    // `id`. With --events, standard output is kept for the event stream
    // first. false after an error line.
    bool Open(const char* progId, const char* file, const char* title, int width, int height, UINT id);

    // Pumps the message loop until `done` holds, the --timeout passes or a
    // stop signal arrives; `tick` runs about every 100 ms. true when `done`
    // held.
    bool Pump(const std::function<bool()>& done, const std::function<void()>& tick = {});

    // Whether Pump ended because the time was up.
    bool TimedOut() const { return m_bTimedOut; }

    // Saves --snapshot when given; false after an error line.
    bool Snapshot();

    // Destroys the control and the window.
    void Close();

    CWnd m_control;
    // --events owns standard output and says everything there: no view.
    ProgressView m_view;

protected:
    const char* m_command;
    const HostOptions& m_hostOptions;
    bool m_bTimedOut = false;
};

}  // namespace vthost
