/*
 * Turns a stream of progress states into terminal redraws or plain lines. Update stores the state
 * and decides whether it is worth showing; Draw and PrintLine render it through StateText and then
 * record what was shown and when, and the next Update or Finish compares against that record. Text
 * from outside passes through Printable before it is stored or printed, so the later cutting and
 * padding can rely on valid UTF-8. Once Finish has run, Update does nothing, while Note still
 * prints.
 */
#include "ProgressView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace vthost {

namespace {

const int kStatusColumns = 24;
const int kBarCells = 30;
const auto kTerminalInterval = std::chrono::milliseconds(100);
const auto kLinesInterval = std::chrono::seconds(1);

// `text` made safe for a terminal: C0 and C1 control characters and DEL
// become blanks, bytes that are not UTF-8 become '?'. `columns` gets the
// number of characters (each counted as one column).
std::string Printable(std::string_view text, int* columns) {
    std::string out;
    // Enough for the result: each turn below writes no more bytes than it consumes.
    out.reserve(text.size());
    int count = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte tell the length: 0xC3 starts two bytes, 0xE2 three. A
        // stray continuation byte such as 0x80 gets 0 and is invalid.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        bool valid = length > 0 && i + length <= text.size();
        // Keeps the payload bits of the first byte; each further byte adds six. C3 A9 gives 0x03,
        // then 0x03 << 6 | 0x29 = 0xE9.
        uint32_t code = length == 1   ? lead
                        : length == 2 ? (lead & 0x1Fu)
                        : length == 3 ? (lead & 0x0Fu)
                                      : (lead & 0x07u);
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms and surrogates are not text either.
        if (valid &&
            ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
             (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += '?';
            // Skips one byte and not the presumed length, so what follows is still read: E2 41
            // becomes "?A".
            i += 1;
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            // Tested on the decoded character, so the two bytes C2 9B, a C1 control, become a
            // single blank.
            out += ' ';
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
        ++count;
    }
    *columns = count;
    return out;
}

// The first `columns` characters of UTF-8 `text` (already made printable).
std::string FirstColumns(const std::string& text, int columns) {
    // Counts first bytes and passes over continuation bytes, so the cut falls between characters:
    // "aéb" cut to 2 returns at byte 3 with "aé".
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (seen == columns)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace

std::string ProgressView::Clean(std::string_view text) {
    int columns = 0;
    return Printable(text, &columns);
}

ProgressView::Mode ProgressView::ModeFor(bool quiet, int fd) {
    if (quiet)
        return Mode::Quiet;
    return isatty(fd) == 1 ? Mode::Terminal : Mode::Lines;
}

int ProgressView::TerminalColumns(int fd) {
    winsize size{};
    // With 0, Draw leaves the line uncut.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

ProgressView::ProgressView(Mode mode, std::FILE* out, int columns)
    : m_mode(mode), m_out(out), m_columns(columns) {}

std::string ProgressView::FormatBytes(int64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    char buffer[32];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%lld B", static_cast<long long>(bytes));
        return buffer;
    }
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so larger amounts stay in TiB. 1536 bytes become "1.5 KiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    return buffer;
}

// Rounds down, so 0.999 shows as 99 and 100 means complete. A fraction above 1 is held to 100; -1
// stands for unknown.
int ProgressView::Percent() const {
    if (m_fraction < 0)
        return -1;
    return static_cast<int>(std::clamp(m_fraction, 0.0, 1.0) * 100);
}

void ProgressView::Update(std::string_view status, double fraction, int64_t bytes, int64_t total,
                          Clock::time_point now) {
    if (m_mode == Mode::Quiet || m_finished)
        return;
    int columns = 0;
    m_status = Printable(status, &columns);
    // A fraction given by the caller wins; otherwise 256 of 1024 bytes gives 0.25. The total must
    // be positive, which also keeps the division from meeting zero.
    if (fraction < 0 && bytes >= 0 && total > 0)
        fraction = static_cast<double>(bytes) / static_cast<double>(total);
    m_fraction = fraction;
    m_bytes = bytes;
    m_total = total;
    m_hasState = true;
    // Set once and not moved again. Bytes already present at this first count are left out of the
    // rate.
    if (bytes >= 0 && !m_rateStarted) {
        m_rateStarted = true;
        m_rateStart = now;
        m_rateStartBytes = bytes;
    }

    // The first state counts as changed, whatever its text.
    bool statusChanged = !m_shownAny || m_status != m_shownStatus;
    if (m_mode == Mode::Terminal) {
        if (statusChanged || now - m_shownAt >= kTerminalInterval)
            Draw(now);
        return;
    }
    // A line without a status text says little; the first one waits for it.
    if (!m_shownAny && m_status.empty())
        return;
    int percent = Percent();
    // Integer division finds the 10% step: from 19 to 20 goes from 1 to 2. The initial -1 divides
    // to 0, so a first known percent below 10 is no new step.
    bool newStep = percent >= 0 && percent / 10 > m_shownPercent / 10;
    bool moved = bytes != m_shownBytes || percent != m_shownPercent;
    if (statusChanged || newStep || (moved && now - m_shownAt >= kLinesInterval))
        PrintLine(now);
}

void ProgressView::Note(std::string_view line, Clock::time_point now) {
    if (m_mode == Mode::Quiet)
        return;
    std::string text = Clean(line);
    if (m_mode == Mode::Terminal) {
        // Overwrites the open progress line, erases its remainder and ends it, so the note stays
        // on screen as a line of its own.
        std::fprintf(m_out, "\r%s\x1b[K\n", text.c_str());
        m_lineOpen = false;
        // The state is drawn again below the note.
        if (m_hasState && !m_finished)
            Draw(now);
    } else {
        std::fprintf(m_out, "%s\n", text.c_str());
    }
    std::fflush(m_out);
}

void ProgressView::Finish(Clock::time_point now) {
    if (m_mode == Mode::Quiet || m_finished)
        return;
    // Set before drawing; a second call returns at the test above and prints nothing more.
    m_finished = true;
    if (m_mode == Mode::Terminal) {
        // Ignores the redraw interval, so a state that Update held back still appears.
        if (m_hasState)
            Draw(now);
        if (m_lineOpen)
            std::fputc('\n', m_out);
        m_lineOpen = false;
        std::fflush(m_out);
        return;
    }
    if (!m_shownAny && m_status.empty())
        return;
    if (m_hasState && (m_status != m_shownStatus || Percent() != m_shownPercent || m_bytes != m_shownBytes))
        PrintLine(now);
}

std::string ProgressView::StateText(bool pad, Clock::time_point now) const {
    std::string text = m_status;
    if (pad) {
        // Pads by characters and not bytes, so the bar starts in the same column for non-ASCII
        // text as well.
        int columns = 0;
        Printable(m_status, &columns);
        if (columns > kStatusColumns)
            text = FirstColumns(text, kStatusColumns);
        else
            text.append(static_cast<size_t>(kStatusColumns - columns), ' ');
    }
    int percent = Percent();
    if (percent >= 0) {
        // 50 percent fills 15 of the 30 cells. Percent stays within 0 to 100, so neither repeat
        // count can go negative.
        int filled = percent * kBarCells / 100;
        text += " [";
        text.append(static_cast<size_t>(filled), '#');
        text.append(static_cast<size_t>(kBarCells - filled), ' ');
        text += ']';
    }
    char buffer[48];
    if (percent >= 0) {
        std::snprintf(buffer, sizeof buffer, " %3d%%", percent);
        text += buffer;
    }
    if (m_bytes >= 0) {
        text += ' ' + FormatBytes(m_bytes);
        if (m_total > 0)
            text += " of " + FormatBytes(m_total);
        // The rate is left out during the first 0.2 seconds, where the division would give wild
        // values, and when the count has fallen below its start. From 1 MiB to 3 MiB in 2 seconds
        // reads "1.0 MiB/s".
        double seconds = std::chrono::duration<double>(now - m_rateStart).count();
        if (m_rateStarted && seconds >= 0.2 && m_bytes >= m_rateStartBytes)
            text +=
                ' ' +
                FormatBytes(static_cast<int64_t>(static_cast<double>(m_bytes - m_rateStartBytes) / seconds)) +
                "/s";
    }
    return text;
}

void ProgressView::Draw(Clock::time_point now) {
    std::string line = StateText(true, now);
    if (m_columns > 1) {
        int columns = 0;
        Printable(line, &columns);
        // Keeps the last column free: on 80 columns the line is cut to 79 characters.
        if (columns >= m_columns)
            line = FirstColumns(line, m_columns - 1);
    }
    // Carriage return, the line, then erase whatever a longer earlier line
    // left to the right (CSI K).
    std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
    std::fflush(m_out);
    m_lineOpen = true;
    m_shownAny = true;
    m_shownStatus = m_status;
    m_shownPercent = Percent();
    m_shownBytes = m_bytes;
    m_shownAt = now;
}

void ProgressView::PrintLine(Clock::time_point now) {
    std::string line = StateText(false, now);
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
    m_shownAny = true;
    m_shownStatus = m_status;
    m_shownPercent = Percent();
    m_shownBytes = m_bytes;
    m_shownAt = now;
}

}  // namespace vthost
