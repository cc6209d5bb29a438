// The progress view on its own, driven with explicit times: what each mode
// writes, how often, and that network text cannot reach the terminal as
// control sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgressView.h"

namespace {

using vthost::ProgressView;
using Clock = ProgressView::Clock;
using std::chrono::milliseconds;

// A FILE* whose bytes the test reads back.
class Captured {
public:
    // The stream grows a malloc'ed buffer and reports it through data_ and size_, so both must
    // stay at the same address while it is open.
    Captured() : file_(open_memstream(&data_, &size_)) {}
    ~Captured() {
        if (file_ != nullptr)
            std::fclose(file_);
        // The buffer belongs to the caller and may be freed only after fclose, which can still
        // write to it.
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // data_ and size_ are current only after a flush. The flush leaves the stream open, so a
        // test may read, write more and read again.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    // Declared before file_ on purpose: members are initialized in this order, and these
    // initializers would otherwise wipe what open_memstream had stored.
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// Counts matches that do not overlap; `what` must not be empty, or the search would never advance.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Control characters other than the line end.
bool HasControls(const std::string& text) {
    // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there
    // and pass for values below 0x20. C1 controls, encoded as two bytes, are not detected here.
    return std::any_of(text.begin(), text.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n') || u == 0x7F;
    });
}

// The times straddle the limit: the second drawing is at 10 ms, so 109 ms is 99 ms later and
// skipped, while 111 ms is 101 ms later and drawn. The update at 150 ms is held back too, which
// leaves the 100% state for Finish to show.
TEST(ProgressView, Terminal_RedrawsInPlaceAtMostEvery100msAndEndsTheLine) {
    Captured out;
    ProgressView view(ProgressView::Mode::Terminal, out.file());
    const Clock::time_point t0{};
    view.Update("Connecting", -1, -1, -1, t0);                           // drawn: first
    view.Update("Receiving", -1, 1000, 10000, t0 + milliseconds(10));    // drawn: new status
    view.Update("Receiving", -1, 2000, 10000, t0 + milliseconds(60));    // too soon
    view.Update("Receiving", -1, 3000, 10000, t0 + milliseconds(109));   // too soon
    view.Update("Receiving", -1, 5000, 10000, t0 + milliseconds(111));   // drawn: 100 ms on
    view.Update("Receiving", -1, 10000, 10000, t0 + milliseconds(150));  // too soon
    view.Finish(t0 + milliseconds(250));                                 // drawn: final
    view.Finish(t0 + milliseconds(260));                                 // nothing more
    std::string text = out.text();
    // One return and one erase sequence per drawing: first status, new status, the 111 ms update
    // and the first Finish. A second Finish that drew again would make it five.
    EXPECT_EQ(Count(text, "\r"), 4u) << text;
    EXPECT_EQ(Count(text, "\x1b[K"), 4u) << text;
    EXPECT_EQ(Count(text, "\n"), 1u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string last = text.substr(text.rfind('\r'));
    EXPECT_NE(last.find("Receiving"), std::string::npos) << last;
    EXPECT_NE(last.find("[" + std::string(30, '#') + "]"), std::string::npos) << last;
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_NE(last.find("9.8 KiB of 9.8 KiB"), std::string::npos) << last;
    // 9000 bytes in 240 ms since the first counted byte.
    EXPECT_NE(last.find("36.6 KiB/s"), std::string::npos) << last;
    EXPECT_EQ(text.find("2000"), std::string::npos) << "an update within 100 ms was drawn";
}

// With a width of 40 the text between the return and the erase sequence may take 39 columns at
// most, leaving the last one free so that the line cannot wrap and break redrawing in place. The
// input is ASCII, so bytes equal columns.
TEST(ProgressView, Terminal_LineStaysShorterThanTheTerminal) {
    Captured out;
    ProgressView view(ProgressView::Mode::Terminal, out.file(), 40);
    view.Update("A status text that is rather long", -1, 123456, 7654321, Clock::time_point{});
    view.Finish(Clock::time_point{} + milliseconds(500));
    std::string text = out.text();
    for (size_t start = text.find('\r'); start != std::string::npos; start = text.find('\r', start + 1)) {
        size_t end = text.find("\x1b[K", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start - 1, 39u) << text.substr(start + 1, end - start - 1);
    }
}

TEST(ProgressView, Lines_PlainLinesPerStatusAndPerTenPercentOrSecond) {
    Captured out;
    ProgressView view(ProgressView::Mode::Lines, out.file());
    const Clock::time_point t0{};
    view.Update("", 0, -1, -1, t0);  // nothing to say yet
    view.Update("Connecting", 0, -1, -1, t0);
    view.Update("Connected", 0, -1, -1, t0 + milliseconds(5));
    // 1 MiB in 10 s at an even pace, one update every 10 ms.
    const int64_t kTotal = 1 << 20;
    // Each step adds 0.1%, so 100 steps make both 10% and one second. The last update comes at
    // 10010 ms, just before Finish.
    for (int step = 1; step <= 1000; ++step)
        view.Update("Receiving", -1, kTotal * step / 1000, kTotal, t0 + milliseconds(10 + 10 * step));
    view.Finish(t0 + milliseconds(10020));
    std::string text = out.text();
    EXPECT_FALSE(HasControls(text)) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // rfind at position 0 is a starts-with test: the empty status before it must not have produced
    // a line.
    EXPECT_EQ(text.rfind("Connecting", 0), 0u) << text;
    // Three statuses, ten 10% steps (the first of which is the Receiving
    // line) and a line per second between them: never one per update.
    size_t lines = Count(text, "\n");
    // The lower bound is Connecting, Connected and ten percentage lines; the upper one allows ten
    // more for the seconds, far below the 1000 updates.
    EXPECT_GE(lines, 12u) << text;
    EXPECT_LE(lines, 2u + 10u + 10u) << text;
    for (int percent = 10; percent <= 100; percent += 10) {
        char mark[8];
        // The number is padded to three places, so the first mark is " 10%" with its leading
        // blank.
        std::snprintf(mark, sizeof mark, "%3d%%", percent);
        EXPECT_NE(text.find(mark), std::string::npos) << mark << "\n" << text;
    }
    // Starts the search before the final line end, which would otherwise be found and leave an
    // empty last line.
    std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_NE(last.find("Receiving [" + std::string(30, '#') + "] 100% 1.0 MiB of 1.0 MiB"),
              std::string::npos)
        << last;
}

// With the total unknown (-1) there is no percentage to trigger a line, and 100 ms is less than a
// second. The 200 B state is therefore still unwritten when Finish comes, and makes the second
// line.
TEST(ProgressView, Lines_FinishShowsALastStateNoLineShowed) {
    Captured out;
    ProgressView view(ProgressView::Mode::Lines, out.file());
    const Clock::time_point t0{};
    view.Update("Receiving", -1, 100, -1, t0);
    view.Update("Receiving", -1, 200, -1, t0 + milliseconds(100));
    view.Finish(t0 + milliseconds(200));
    std::string text = out.text();
    EXPECT_EQ(Count(text, "\n"), 2u) << text;
    EXPECT_NE(text.find("Receiving 200 B"), std::string::npos) << text;
}

TEST(ProgressView, Quiet_WritesNothing) {
    Captured out;
    ProgressView view(ProgressView::Mode::Quiet, out.file());
    view.Update("Receiving", -1, 10, 100, Clock::time_point{});
    view.Finish(Clock::time_point{} + milliseconds(300));
    EXPECT_EQ(out.text(), "");
}

TEST(ProgressView, StatusTextCannotCarryControlSequences) {
    struct Case {
        const char* status;
        const char* shown;
    };
    // A control character becomes one blank, so "\r\n" gives two, and the two bytes of a C1
    // control give one. Bytes that are not valid UTF-8 become "?", while a valid accented letter
    // passes unchanged. The C1 literal is split because a hex escape would otherwise take in the
    // digits of "31m".
    const Case kCases[] = {
        {"evil\x1b]0;title\x07 text", "evil ]0;title  text"},
        {"two\r\nlines\ttab", "two  lines tab"},
        {"c1 \xc2\x9b"
         "31m",
         "c1  31m"},
        {"bad \xff byte \xc3", "bad ? byte ?"},
        {"caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
        {"del\x7f", "del "},
    };
    for (ProgressView::Mode mode : {ProgressView::Mode::Terminal, ProgressView::Mode::Lines}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.shown);
            Captured out;
            ProgressView view(mode, out.file());
            view.Update(c.status, -1, -1, -1, Clock::time_point{});
            view.Finish(Clock::time_point{});
            std::string text = out.text();
            EXPECT_NE(text.find(c.shown), std::string::npos) << text;
            std::string stripped = text;
            // Removes the sequences the terminal mode itself writes, so that a control character
            // still left must have come from the status text.
            for (const char* drawn : {"\r", "\x1b[K"})
                for (size_t at = stripped.find(drawn); at != std::string::npos; at = stripped.find(drawn))
                    stripped.erase(at, std::string(drawn).size());
            EXPECT_FALSE(HasControls(stripped)) << text;
            // Needs its own check, since HasControls looks at single bytes and sees neither half
            // of this character as a control.
            EXPECT_EQ(stripped.find("\xc2\x9b"), std::string::npos);
        }
    }
}

TEST(ProgressView, FormatBytes) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Units step by 1024, with one decimal from KiB up: 1023 stays in bytes, and 1536 / 1024 gives
    // 1.5. The ll suffixes are needed because 3 << 30 does not fit a 32-bit int.
    const Case kCases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {256ll << 20, "256.0 MiB"},
        {3ll << 30, "3.0 GiB"},
        {5ll << 40, "5.0 TiB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ProgressView::FormatBytes(c.bytes), c.text);
    }
}

}  // namespace
