// What vthost update says about a run, built from the starter control's
// own events and nothing else: its Step events (which entry it took up,
// where it stores it, what it fetched, how the boot file was checked, why
// it started over) and its Done. No boot file is read here, so the report
// cannot drift from what the starter does.
//
// The view's lines come back from Step as they happen; Outcome gives the
// last line or lines once Done came. Not thread-safe: the thread that
// hosts the control drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vthost {

class UpdateReport {
public:
    using Clock = std::chrono::steady_clock;
    // Turns a path as the starter names it into the path a user reads.
    using PathFn = std::function<std::string(const std::string&)>;

    UpdateReport(std::string bootUrl, PathFn hostPath);

    // A Step event (lStep one of VTSTARTER_STEP_*): the line the view shows
    // for it, empty for a step the view does not show.
    std::string Step(long step, const std::string& name, const std::string& detail, long value,
                     Clock::time_point now = Clock::now());

    // The Done event.
    void Done(long error, const std::string& text);

    // After Done: "update done: ..." with what was fetched and kept, or
    // the error line, each ending in a line end. After a transport switch
    // that did not help, both errors, the first one first.
    std::string Outcome() const;

    bool Failed() const { return m_done.number != 0; }

    // "boot-file", "entry", ...: the name of a step in the event stream.
    static std::string StepName(long step);

private:
    // An error of the run with the entry it concerns.
    struct Failure {
        long number = 0;
        std::string text;
        std::string where;
    };
    // What the starter told of the pass under way; a transport switch
    // starts a new one.
    struct Pass {
        // The entry taken up last, once there is one; before it, the run
        // is at its boot file.
        bool hasEntry = false;
        std::string entry;
        std::string url;
        // Stored paths of the entries taken up, by name.
        std::map<std::string, std::string> paths;
        size_t current = 0;
        size_t fetched = 0;
        int64_t fetchedBytes = 0;
        std::string launchName;
        std::string launchPath;
        Clock::time_point requestStart{};
    };

    std::string FileLine(const std::string& name, long bytes, Clock::time_point now) const;
    std::string Restart(const std::string& to, const std::string& text, long error);
    // Which entry an error concerns, as the starter last told.
    std::string Where(long error, const std::string& text) const;
    static std::string ErrorLine(const Failure& failure);

    std::string m_bootUrl;
    PathFn m_hostPath;
    Pass m_pass;
    Failure m_done;
    // The failure that made the starter switch transports, and the
    // transports before and after it.
    bool m_restarted = false;
    Failure m_first;
    std::string m_firstTransport;
    std::string m_secondTransport;
};

}  // namespace vthost
