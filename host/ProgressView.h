// The live progress view of vthost get and vthost update on standard error.
//
// Three modes:
// - Terminal: one line redrawn in place ("\r", the line, clear to end of
//   line): status text, a bar, percent, bytes received of the total when
//   known, and the average rate (once 0.2 s of counted bytes went by).
//   Redrawn when the status text changes and otherwise at most every
//   100 ms; Finish draws the last state once more and ends the line.
// - Lines (standard error is a file or a pipe): the same text as plain
//   lines without control characters: one whenever the status text
//   changes, and otherwise one when the percent passed another 10% step or
//   a second went by with new bytes. Finish prints the last state when no
//   line showed it yet.
// - Quiet: prints nothing.
// Status text from the network is printed with its control characters
// replaced by blanks, in every mode. Not thread-safe: one thread drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vthost {

class ProgressView {
public:
    enum class Mode { Terminal, Lines, Quiet };
    using Clock = std::chrono::steady_clock;

    // Quiet when `quiet`, Terminal when `fd` is a terminal, Lines otherwise.
    static Mode ModeFor(bool quiet, int fd);
    // Columns of the terminal on `fd`, 0 when unknown.
    static int TerminalColumns(int fd);

    // `columns` > 0 keeps a terminal line shorter than that, so it never
    // wraps (a wrapped line cannot be redrawn with "\r").
    ProgressView(Mode mode, std::FILE* out, int columns = 0);

    // The current state: status text; the done part in [0, 1], negative when
    // unknown; bytes received, negative when not counted; the total bytes,
    // negative when unknown. When `fraction` is negative and both byte
    // counts are known, the fraction is taken from them.
    void Update(std::string_view status, double fraction, int64_t bytes, int64_t total,
                Clock::time_point now = Clock::now());

    // A line of its own between the view's lines (a file taken up, a
    // transport switch): on a terminal the redrawn line is cleared first
    // and drawn again below it at the next update. Cleaned like status text.
    void Note(std::string_view line, Clock::time_point now = Clock::now());

    // Ends the view: the last state is shown and a terminal line ended, so
    // whatever prints next starts on a line of its own. Safe to call twice.
    void Finish(Clock::time_point now = Clock::now());

    Mode mode() const { return m_mode; }

    // `text` safe for a terminal: C0 and C1 control characters and DEL
    // become blanks, bytes that are not UTF-8 become '?'.
    static std::string Clean(std::string_view text);

    // Formatting, visible for tests: "512 B", "12.3 KiB", "256.0 MiB".
    static std::string FormatBytes(int64_t bytes);

private:
    // The text of the current state, without control characters: status,
    // bar and percent when the done part is known, bytes and rate when
    // counted. `pad` gives the status a fixed width, for the terminal line.
    std::string StateText(bool pad, Clock::time_point now) const;
    void Draw(Clock::time_point now);
    void PrintLine(Clock::time_point now);
    int Percent() const;

    Mode m_mode;
    std::FILE* m_out;
    int m_columns;

    std::string m_status;
    double m_fraction = -1;
    int64_t m_bytes = -1;
    int64_t m_total = -1;
    bool m_hasState = false;
    // The first time bytes were counted, and how many: the rate is the
    // average since then.
    bool m_rateStarted = false;
    Clock::time_point m_rateStart;
    int64_t m_rateStartBytes = 0;

    // What was shown last, and when.
    bool m_shownAny = false;
    bool m_lineOpen = false;  // a terminal line is drawn and not ended
    std::string m_shownStatus;
    int m_shownPercent = -1;
    int64_t m_shownBytes = -1;
    Clock::time_point m_shownAt;
    bool m_finished = false;
};

}  // namespace vthost
