// The progress display drawn on a tiny window: the split of the bar, the
// percentage and its colour change at the bar's edge, repaints only when
// something visible changed, and nothing drawn for an empty range.
#include <afxcmn.h>
#include <afxwin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "display/LabeledProgressCtrl.h"
#include "support/TestRoot.h"
#include "user/Pump.h"

namespace {

class CCountingBar : public CLabeledProgressCtrl {
public:
    int m_nPaints = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_PAINT)
            ++m_nPaints;
        return CLabeledProgressCtrl::WindowProc(message, wParam, lParam);
    }
    using CLabeledProgressCtrl::SetPos;
    using CLabeledProgressCtrl::SetRange;
};

class Display : public ::testing::Test {
protected:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 20;

    void SetUp() override {
        root_ = std::make_unique<vt::test::ScopedRoot>();
        ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                     nullptr, nullptr));
        ASSERT_TRUE(bar_.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), &parent_, 1));
        bar_.UpdateWindow();
        bar_.m_nPaints = 0;
    }
    void TearDown() override {
        bar_.DestroyWindow();
        parent_.DestroyWindow();
        root_.reset();
    }
    COLORREF Pixel(int x, int y) {
        CClientDC dc(&bar_);
        return dc.GetPixel(x, y);
    }
    // Pixels in columns [x0, x1) drawn as text over a background of colour
    // `background`, in a colour nearer to `text` than to the background
    // (text edges are blended).
    int CountText(int x0, int x1, COLORREF background, COLORREF text) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < kHeight; ++y) {
                COLORREF p = Pixel(x, y);
                if (p != background && Distance(p, text) < Distance(p, background))
                    ++n;
            }
        return n;
    }
    static int Distance(COLORREF a, COLORREF b) {
        int d = 0;
        for (int shift = 0; shift < 24; shift += 8)
            d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        return d;
    }
    std::unique_ptr<vt::test::ScopedRoot> root_;
    CWnd parent_;
    CCountingBar bar_;
    const COLORREF highlight_ = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF window_ = GetSysColor(COLOR_WINDOW);
};

TEST_F(Display, Initial_EmptyBarWithZeroPercentInHighlight) {
    EXPECT_EQ(Pixel(0, 0), window_);
    EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), window_);
    EXPECT_EQ(Pixel(5, kHeight / 2), window_);
    EXPECT_GT(CountText(80, 120, window_, highlight_), 0) << "the text 0% is drawn in the highlight colour";
    EXPECT_EQ(CountText(0, 60, window_, highlight_), 0) << "nothing filled, no text at the sides";
}

TEST_F(Display, HalfOfTwoHundredPixels_SplitAndTextColours) {
    bar_.SetPos(50);
    // The filled part is exactly the left 100 pixels (away from the text).
    struct Case {
        int x;
        int y;
        bool filled;
    };
    const Case kCases[] = {{0, 0, true},   {99, 0, true},    {100, 0, false}, {199, 0, false},
                           {10, 10, true}, {190, 10, false}, {99, 19, true},  {100, 19, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Pixel(c.x, c.y), c.filled ? highlight_ : window_);
    }
    // "50%" straddles the edge: window-coloured on the bar, highlight on the rest.
    EXPECT_GT(CountText(80, 100, highlight_, window_), 0);
    EXPECT_GT(CountText(100, 120, window_, highlight_), 0);
    CString text;
    bar_.GetWindowText(text);
    EXPECT_STREQ(static_cast<LPCSTR>(text), "");
}

TEST_F(Display, Repaints_OnlyWhenSomethingVisibleChanged) {
    struct Step {
        const char* name;
        int pos;  // -1: set the text instead
        const char* text;
        int paintsAfter;  // total since the start
    };
    const Step kSteps[] = {
        {"first move", 50, nullptr, 1},
        {"less than a pixel", 50, nullptr, 1},
        {"another pixel", 51, nullptr, 2},
        {"a text", -1, "Connecting", 3},
        {"the same text again", -1, "Connecting", 3},
        {"empty text brings the percentage back", -1, "", 4},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        if (s.pos >= 0)
            bar_.SetPos(s.pos);
        else
            bar_.SetWindowText(s.text);
        bar_.UpdateWindow();
        EXPECT_EQ(bar_.m_nPaints, s.paintsAfter);
    }
    // After a resize the next SetPos repaints even at the same position.
    bar_.SetWindowPos(nullptr, 0, 0, kWidth - 1, kHeight, 0);
    bar_.UpdateWindow();
    int paints = bar_.m_nPaints;
    bar_.SetPos(51);
    EXPECT_EQ(bar_.m_nPaints, paints + 1);
}

TEST_F(Display, EmptyRange_DrawsNothingAndKeepsThePicture) {
    bar_.SetPos(50);
    ASSERT_EQ(Pixel(10, 0), highlight_);
    bar_.SetRange(5, 5);
    bar_.Invalidate(TRUE);
    bar_.UpdateWindow();
    EXPECT_EQ(Pixel(10, 0), highlight_) << "the previous picture stays";
    EXPECT_EQ(Pixel(150, 0), window_);
    bar_.Invalidate(TRUE);
    int paints = bar_.m_nPaints;
    bar_.UpdateWindow();
    EXPECT_EQ(bar_.m_nPaints, paints + 1);
    bar_.UpdateWindow();
    EXPECT_EQ(bar_.m_nPaints, paints + 1) << "the paint request was completed";
}

TEST_F(Display, OutOfRangePositions_FillAllOrNothing) {
    bar_.SetPos(250);
    EXPECT_EQ(Pixel(kWidth - 1, 0), highlight_);
    bar_.SetPos(-20);
    EXPECT_EQ(Pixel(0, 0), window_);
}

TEST_F(Display, GetText_ShortBufferEndsInNul) {
    bar_.SetWindowText("Connected to server");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    LRESULT n = bar_.SendMessage(WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(buffer, "Connect");
}

TEST(DisplayWithoutWindow, SetPos_ReturnsMinusOne) {
    CCountingBar bar;
    EXPECT_EQ(bar.SetPos(10), -1);
}

}  // namespace
