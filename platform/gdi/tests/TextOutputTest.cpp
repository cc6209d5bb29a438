/*
 * Tests text drawing, measuring and font creation by looking at the pixels they leave on a Canvas.
 * Most tests draw a short string and examine the bounding box that Ink() returns, or compare two
 * canvases that should match. Exact glyph shapes are not assumed: positions are checked against
 * ranges, or against another measurement from the same font. Tests that only measure use
 * DT_CALCRECT and read the adjusted rectangle.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "GdiTestUtil.h"

using vt::gdi::test::Canvas;
using vt::gdi::test::kWhite;

namespace {

// The right edge is exclusive and the division drops a half: 91 and 110 give 100.
int CentreX(const RECT& r) {
    return (r.left + r.right) / 2;
}
int CentreY(const RECT& r) {
    return (r.top + r.bottom) / 2;
}

TEST(DrawText, CentredSingleLinePutsItsInkAroundTheCentre) {
    Canvas canvas(200, 20);
    // In TRANSPARENT mode only glyph pixels change, so Ink() measures the text and not its cell.
    SetBkMode(canvas.dc(), TRANSPARENT);
    RECT rect{0, 0, 200, 20};
    int height = DrawTextA(canvas.dc(), "50%", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_GT(height, 0);
    RECT ink = canvas.Ink();
    ASSERT_LT(ink.left, ink.right) << "no ink at all";
    EXPECT_NEAR(CentreX(ink), 100, 2);
    EXPECT_NEAR(CentreY(ink), 10, 2);
    // An 8-point line of three characters: about 20 pixels wide, 8 to 9 tall.
    EXPECT_GT(ink.right - ink.left, 12);
    EXPECT_LT(ink.right - ink.left, 30);
    EXPECT_GE(ink.bottom - ink.top, 6);
    EXPECT_LE(ink.bottom - ink.top, 11);
    // Black text: the darkest pixel is (nearly) black.
    std::uint32_t darkest = kWhite;
    // The low byte is the blue channel. The limit of 0x40 leaves room for antialiased glyphs that
    // have no fully black pixel.
    for (std::uint32_t p : canvas.surface().pixels)
        darkest = std::min(darkest, p & 0xFF);
    EXPECT_LT(darkest, 0x40u);
}

TEST(DrawText, AlignmentFlagsPlaceTheLine) {
    struct Case {
        const char* name;
        UINT format;
        int minLeft, maxLeft;    // ink left edge
        int minRight, maxRight;  // ink right edge
        int minTop, maxTop;
    };
    // The ranges are wide enough to tell the placements apart without fixing glyph sizes. In the
    // 200 by 40 rectangle, "right" must end its ink between 196 and 200, and "bottom" must start
    // at row 20 or lower. The last case has DT_VCENTER but no DT_SINGLELINE, so its line is
    // expected at the top.
    const Case kCases[] = {
        {"left top", DT_LEFT | DT_TOP | DT_SINGLELINE, 0, 2, 10, 60, 0, 4},
        {"right", DT_RIGHT | DT_SINGLELINE, 130, 190, 196, 200, 0, 4},
        {"bottom", DT_BOTTOM | DT_SINGLELINE, 0, 2, 10, 60, 20, 36},
        {"centre middle", DT_CENTER | DT_VCENTER | DT_SINGLELINE, 60, 95, 105, 140, 10, 26},
        // Vertical placement needs a single line.
        {"vcenter multi-line", DT_VCENTER, 0, 2, 10, 60, 0, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh canvas for each case, since Ink() would otherwise include the text of the case
        // before.
        Canvas canvas(200, 40);
        SetBkMode(canvas.dc(), TRANSPARENT);
        RECT rect{0, 0, 200, 40};
        ASSERT_GT(DrawTextA(canvas.dc(), "Hallo", 5, &rect, c.format), 0);
        RECT ink = canvas.Ink();
        EXPECT_GE(ink.left, c.minLeft);
        EXPECT_LE(ink.left, c.maxLeft);
        EXPECT_GE(ink.right, c.minRight);
        EXPECT_LE(ink.right, c.maxRight);
        EXPECT_GE(ink.top, c.minTop);
        EXPECT_LE(ink.top, c.maxTop);
    }
}

TEST(DrawText, TextColourAppearsOnlyInsideTheClip) {
    Canvas canvas(200, 20);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), RGB(255, 0, 0));
    HRGN left = CreateRectRgn(0, 0, 100, 20);
    // GDI copies the region into the DC, so left still belongs to the test, which deletes it at
    // the end.
    SelectClipRgn(canvas.dc(), left);
    RECT rect{0, 0, 200, 20};
    // Wide letters centred at x = 100 reach across the clip edge, which gives the clip something
    // to cut.
    DrawTextA(canvas.dc(), "WWWWWW", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT ink = canvas.Ink();
    ASSERT_LT(ink.left, ink.right);
    EXPECT_LE(ink.right, 100);
    EXPECT_GE(ink.right, 95);  // the text reached the clip edge and was cut there
    for (std::uint32_t p : canvas.surface().pixels) {
        // Red blended over white: red stays full, green and blue fall together.
        if (p == kWhite)
            continue;
        // A pixel with less than full red would mean that another colour than the text colour was
        // blended in.
        EXPECT_EQ(p >> 16, 0xFFu);
        EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF);
    }
    DeleteObject(left);
}

// The two-colour label of a progress bar: the same text drawn twice, clipped to
// the filled and to the empty part, each in its own colour.
TEST(DrawText, SplitLabelChangesColourExactlyAtTheEdge) {
    Canvas canvas(200, 20);
    CDC dc;
    dc.Attach(canvas.dc());
    // Both labels are laid out in the same rectangle, so their glyphs coincide; bar and empty only
    // choose which half becomes visible.
    RECT all{0, 0, 200, 20}, bar{0, 0, 100, 20}, empty{100, 0, 200, 20};
    // The backgrounds are filled before a clip is selected, while the whole surface can still be
    // reached.
    dc.FillSolidRect(&bar, RGB(0, 255, 0));
    dc.FillSolidRect(&empty, RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    CRgn clip;
    clip.CreateRectRgnIndirect(&bar);
    dc.SelectClipRgn(&clip);
    dc.SetTextColor(RGB(255, 0, 0));
    dc.DrawText("50%", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The wrapper has to give up its region before it can take the next one. The DC works with its
    // own copy, so the deletion does not disturb the clip.
    clip.DeleteObject();
    clip.CreateRectRgnIndirect(&empty);
    dc.SelectClipRgn(&clip);
    dc.SetTextColor(RGB(0, 0, 255));
    dc.DrawText("50%", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // A null region removes the clip.
    dc.SelectClipRgn(nullptr);
    dc.Detach();

    // These counts prove that both halves received some text; the colour checks alone would pass
    // on a missing label.
    int leftInk = 0, rightInk = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 200; ++x) {
            std::uint32_t p = canvas.At(x, y);
            if (x < 100) {
                // Red over green: never any blue.
                EXPECT_EQ(p & 0xFF, 0u) << x << "," << y;
                if (p != 0x00FF00)
                    ++leftInk;
            } else {
                // Blue over white: blue stays full, red and green fall together.
                EXPECT_EQ(p & 0xFF, 0xFFu) << x << "," << y;
                EXPECT_EQ(p >> 16, (p >> 8) & 0xFF) << x << "," << y;
                if (p != kWhite)
                    ++rightInk;
            }
        }
    }
    EXPECT_GT(leftInk, 10);
    EXPECT_GT(rightInk, 10);
}

TEST(DrawText, ClipsToItsRectangleUnlessNoClip) {
    struct Case {
        UINT extra;
        bool leaks;
    };
    const Case kCases[] = {{0, false}, {DT_NOCLIP, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extra);
        Canvas canvas(60, 20);
        // The text is far wider than these 10 pixels, so it must be cut at the edge or leak past
        // it.
        RECT rect{10, 5, 20, 15};
        SetBkMode(canvas.dc(), TRANSPARENT);
        DrawTextA(canvas.dc(), "Wide text", -1, &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | c.extra);
        RECT ink = canvas.Ink();
        ASSERT_LT(ink.left, ink.right);
        // Ink beyond any of the four edges counts as a leak. Comparing with c.leaks also makes the
        // DT_NOCLIP case fail when nothing leaks.
        EXPECT_EQ(ink.left < 10 || ink.right > 20 || ink.top < 5 || ink.bottom > 15, c.leaks);
    }
}

TEST(DrawText, BackgroundModeOpaqueFillsTheTextCell) {
    struct Case {
        int mode;
        bool filled;
    };
    const Case kCases[] = {{OPAQUE, true}, {TRANSPARENT, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        Canvas canvas(40, 20);
        SetBkMode(canvas.dc(), c.mode);
        SetBkColor(canvas.dc(), RGB(0, 0, 255));
        RECT rect{0, 0, 40, 20};
        DrawTextA(canvas.dc(), "ab", -1, &rect, DT_LEFT | DT_SINGLELINE);
        // RGB(0, 0, 255) is blue, which the surface stores as 0x0000FF.
        EXPECT_EQ(canvas.At(0, 0) == 0x0000FFu, c.filled);  // top-left of the cell carries no glyph
        EXPECT_EQ(canvas.At(39, 19), kWhite);               // beyond the cell
    }
}

TEST(DrawText, CalcRectMeasuresWithoutDrawing) {
    Canvas canvas(100, 40);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), "Hallo", 5, &extent));
    EXPECT_GT(extent.cx, 15);
    EXPECT_GE(extent.cy, 11);

    // The measured size must replace the 1 by 1 extent while the top left corner is the anchor:
    // the differences below have to equal the text extent.
    RECT rect{5, 5, 6, 6};
    int height = DrawTextA(canvas.dc(), "Hallo", -1, &rect, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(height, extent.cy);
    EXPECT_EQ(rect.right - rect.left, extent.cx);
    EXPECT_EQ(rect.bottom - rect.top, extent.cy);
    EXPECT_EQ(canvas.Ink().right, 0) << "DT_CALCRECT drew something";

    // The pair "\r\n" counts as one line break, so the text has two lines and not three.
    RECT two{0, 0, 100, 0};
    EXPECT_EQ(DrawTextA(canvas.dc(), "a\r\nb", -1, &two, DT_CALCRECT), 2 * extent.cy);
    // At 30 pixels each word needs a line of its own, hence three line heights.
    RECT wrapped{0, 0, 30, 0};
    EXPECT_EQ(DrawTextA(canvas.dc(), "one two three", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK),
              3 * extent.cy);
}

TEST(DrawText, PrefixCharacters) {
    Canvas canvas(10, 10);
    // Measures a single line from an empty rectangle. With the left edge at 0, the right edge that
    // DT_CALCRECT sets is the width.
    auto width = [&](const char* text, UINT format) {
        RECT r{0, 0, 0, 0};
        DrawTextA(canvas.dc(), text, -1, &r, format | DT_CALCRECT | DT_SINGLELINE);
        return r.right;
    };
    EXPECT_EQ(width("&Open", 0), width("Open", 0));
    // A doubled ampersand shows as one, so "a&&b" is as wide as a literal "a&b".
    EXPECT_EQ(width("a&&b", 0), width("a&b", DT_NOPREFIX));
    // Without prefix processing the ampersand is an ordinary character and takes up width.
    EXPECT_GT(width("&Open", DT_NOPREFIX), width("Open", 0));
}

TEST(DrawText, BadArgumentsFailCleanly) {
    Canvas canvas(10, 10);
    RECT rect{0, 0, 10, 10};
    SetLastError(0);
    EXPECT_EQ(DrawTextA(canvas.dc(), "x", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DrawTextA(canvas.dc(), nullptr, -1, &rect, 0), 0);
    // Of the negative lengths, -1 alone means a zero-terminated string; -7 is refused.
    EXPECT_EQ(DrawTextA(canvas.dc(), "x", -7, &rect, 0), 0);
    EXPECT_EQ(DrawTextA(nullptr, "x", -1, &rect, 0), 0);
    // The null DC yields a different code from the one for the missing rectangle, so this value
    // cannot be left over from that first call.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(canvas.Ink().right, 0);
}

TEST(DrawText, WindowOriginShiftsText) {
    Canvas plain(60, 20), shifted(60, 20);
    RECT rect{0, 0, 60, 20};
    DrawTextA(plain.dc(), "Ab", -1, &rect, DT_SINGLELINE);
    // The device position is the logical one minus the window origin: 0 - (-7) = 7 and 0 - (-3) =
    // 3.
    SetWindowOrgEx(shifted.dc(), -7, -3, nullptr);
    DrawTextA(shifted.dc(), "Ab", -1, &rect, DT_SINGLELINE);
    RECT a = plain.Ink(), b = shifted.Ink();
    EXPECT_EQ(b.left - a.left, 7);
    EXPECT_EQ(b.top - a.top, 3);
}

TEST(Fonts, SizesFollowTheLogicalHeight) {
    Canvas canvas(10, 10);
    // Returns the extent of a fixed word in a font of the given height and weight. The font is
    // deselected before it is deleted, and the deletion is itself checked. The canvas DC is left
    // with its default font, which the last measurement of this test relies on.
    auto cellHeight = [&](LONG lfHeight, LONG weight) {
        LOGFONTA lf{};
        lf.lfHeight = lfHeight;
        lf.lfWeight = weight;
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(canvas.dc(), font);
        SIZE size{};
        GetTextExtentPoint32A(canvas.dc(), "Hallo", 5, &size);
        SelectObject(canvas.dc(), old);
        EXPECT_TRUE(DeleteObject(font));
        return size;
    };
    // A negative height sets the character height, so going from 11 to 22 doubles the width, give
    // or take rounding.
    SIZE small = cellHeight(-11, FW_NORMAL), large = cellHeight(-22, FW_NORMAL);
    EXPECT_NEAR(large.cx, 2 * small.cx, 3);
    EXPECT_NEAR(cellHeight(20, FW_NORMAL).cy, 20, 1);  // a positive height is the cell
    EXPECT_GT(cellHeight(-11, FW_BOLD).cx, small.cx);
    SIZE deflt{};
    GetTextExtentPoint32A(canvas.dc(), "Hallo", 5, &deflt);
    // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    EXPECT_EQ(deflt.cx, small.cx) << "the default font is 8 points, 11 pixels";
}

TEST(DrawText, MnemonicUnderlineOnlyUnderTheMarkedCharacter) {
    struct Case {
        const char* name;
        const char* text;
        UINT extra;
        const char* plain;  // the same text with nothing to process
        bool underlined;
    };
    const Case kCases[] = {
        {"marked", "&Open", 0, "Open", true},
        {"hidden", "&Open", DT_HIDEPREFIX, "Open", false},
        {"escaped ampersand", "&&Open", 0, "&Open", false},
        {"no prefix processing", "&Open", DT_NOPREFIX, "&Open", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Canvas plain(60, 20), marked(60, 20);
        RECT rect{0, 0, 60, 20};
        // The reference is drawn with DT_NOPREFIX, so an ampersand in c.plain stands for itself
        // and adds no underline.
        DrawTextA(plain.dc(), c.plain, -1, &rect, DT_SINGLELINE | DT_NOPREFIX);
        DrawTextA(marked.dc(), c.text, -1, &rect, DT_SINGLELINE | c.extra);
        // The two pictures differ in one row at most: the underline.
        int differingRows = 0, row = -1;
        for (int y = 0; y < 20; ++y) {
            bool differs = false;
            for (int x = 0; x < 60; ++x)
                differs = differs || plain.At(x, y) != marked.At(x, y);
            // row keeps the last differing row, which is the underline's row only once exactly one
            // row is known to differ.
            if (differs) {
                ++differingRows;
                row = y;
            }
        }
        if (!c.underlined) {
            EXPECT_EQ(differingRows, 0);
            continue;
        }
        ASSERT_EQ(differingRows, 1);
        // The extent of "O" bounds the underline: no added pixel may lie at or beyond o.cx, and
        // together they must cover at least half of it.
        SIZE o{};
        GetTextExtentPoint32A(plain.dc(), "O", 1, &o);
        int added = 0;
        for (int x = 0; x < 60; ++x) {
            if (marked.At(x, row) != plain.At(x, row)) {
                EXPECT_LT(x, o.cx) << "underline beyond the marked character";
                EXPECT_EQ(marked.At(x, row), 0u);
                ++added;
            }
        }
        EXPECT_GE(added, o.cx / 2);
    }
}

TEST(DrawText, ExpandTabsMovesToStopsOfEightWidths) {
    Canvas canvas(10, 10);
    auto width = [&](const char* text, UINT format) {
        RECT r{0, 0, 0, 0};
        DrawTextA(canvas.dc(), text, -1, &r, format | DT_CALCRECT | DT_SINGLELINE);
        return r.right;
    };
    // A tab stop is eight character widths, measured here with "x".
    const int stop = 8 * width("x", 0);
    // The tab moves to the next stop and does not add a fixed width, so the width of "a" does not
    // appear in the sum.
    EXPECT_EQ(width("a\tb", DT_EXPANDTABS), stop + width("b", 0));
    // The second tab starts exactly on the first stop and must still advance to the second.
    EXPECT_EQ(width("a\t\tb", DT_EXPANDTABS), 2 * stop + width("b", 0));
    EXPECT_EQ(width("\tb", DT_EXPANDTABS), stop + width("b", 0));
}

// Threads drawing into their own surfaces share the font engine and the
// handle table; each must still get exactly the single-threaded picture.
TEST(DrawText, ConcurrentDrawingMatchesSingleThreadedPictures) {
    // One complete drawing with its own canvas and font, returned as a copy of the pixels because
    // the canvas dies with the call. The size also sets the red value, so pictures mixed up
    // between threads would differ in colour as well.
    auto draw = [](int size) {
        Canvas canvas(120, 40);
        LOGFONTA lf{};
        lf.lfHeight = -size;
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(canvas.dc(), font);
        RECT rect{0, 0, 120, 40};
        SetTextColor(canvas.dc(), RGB(size, 0, 0));
        DrawTextA(canvas.dc(), "Thread text", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(canvas.dc(), old);
        DeleteObject(font);
        return canvas.surface().pixels;
    };
    const int kSizes[] = {9, 11, 13, 17};
    std::vector<std::vector<std::uint32_t>> expected;
    // The reference pictures are finished before a thread starts; from then on expected is only
    // read.
    for (int size : kSizes)
        expected.push_back(draw(size));
    // One counter per thread, so the threads write to separate elements and need no lock.
    std::vector<int> mismatches(std::size(kSizes), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(kSizes); ++t) {
        // t is captured by value because the loop goes on changing it. The variables captured by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                if (draw(kSizes[t]) != expected[t])
                    ++mismatches[t];
            }
        });
    }
    // The counters may be read only after all threads have finished.
    for (std::thread& th : threads)
        th.join();
    for (size_t t = 0; t < std::size(kSizes); ++t)
        EXPECT_EQ(mismatches[t], 0) << kSizes[t];
}

}  // namespace
