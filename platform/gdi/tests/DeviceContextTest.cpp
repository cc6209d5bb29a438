/*
 * Draws into small in-memory canvases and compares the resulting pixels, return values and last
 * errors with hand-worked expectations. A test makes a canvas, draws on its DC through the C
 * functions or through a CDC attached to the same handle, then reads the outcome back as a
 * picture, in which '#' is a painted pixel and '.' an untouched one, or as single surface values.
 * Tests that attach a CDC detach it before it goes out of scope, and tests that select their own
 * bitmap put the previous one back or delete the DC before deleting the bitmap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "GdiTestUtil.h"

using vt::gdi::test::Canvas;
using vt::gdi::test::ExpectRect;
using vt::gdi::test::kWhite;

namespace {

// Right and bottom edges are exclusive: {1, 1, 3, 2} paints columns 1 and 2 of row 1 and nothing
// else. An inverted rectangle counts as empty; its corners are not swapped into order.
TEST(DeviceContext, FillSolidRect_PaintsOnlyTheRectangleInsideTheSurface) {
    struct Case {
        const char* name;
        RECT rect;
        const char* picture;
    };
    const Case kCases[] = {
        {"inside", {1, 1, 3, 2}, "....\n.##.\n....\n"},
        {"overhanging every edge", {-2, -1, 9, 9}, "####\n####\n####\n"},
        {"empty", {2, 1, 2, 3}, "....\n....\n....\n"},
        {"inverted", {3, 2, 1, 0}, "....\n....\n....\n"},
        {"outside", {5, 0, 8, 3}, "....\n....\n....\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(4, 3);
        CDC dc;
        // The wrapper only borrows the canvas's DC. Detach leaves the handle alone, so the CDC
        // ends its life holding nothing and the canvas can still be read afterwards.
        dc.Attach(canvas.dc());
        dc.FillSolidRect(&c.rect, RGB(0x12, 0x34, 0x56));
        dc.Detach();
        EXPECT_EQ(canvas.Picture(), c.picture);
        // Pins the channel order. RGB(0x12, 0x34, 0x56) is the COLORREF 0x563412, with red in the
        // low byte, while the surface keeps red in bits 16 to 23.
        if (std::string(c.name) == "inside") {
            EXPECT_EQ(canvas.At(1, 1), 0x123456u);  // COLORREF order swapped
        }
    }
}

// The fill colour stays behind as the DC's background colour, so a caller that needs the old one
// must set it again after the fill.
TEST(DeviceContext, FillSolidRect_SetsTheBackgroundColour) {
    Canvas canvas(2, 2);
    CDC dc;
    dc.Attach(canvas.dc());
    dc.FillSolidRect(0, 0, 1, 1, RGB(1, 2, 3));
    EXPECT_EQ(dc.GetBkColor(), RGB(1, 2, 3));
    EXPECT_EQ(canvas.Picture(), "#.\n..\n");
    dc.Detach();
}

// The clip is held in device coordinates: moving the window origin changes the numbers GetClipBox
// reports, not the pixels that can be drawn.
TEST(DeviceContext, ClipRegion_LimitsFillsAndIsReportedInLogicalCoordinates) {
    Canvas canvas(6, 4);
    HRGN region = CreateRectRgn(1, 1, 4, 3);  // device coordinates
    ASSERT_EQ(SelectClipRgn(canvas.dc(), region), SIMPLEREGION);
    // The DC keeps a copy: deleting the region does not undo the clip.
    EXPECT_TRUE(DeleteObject(region));

    RECT box{};
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    ExpectRect(box, 1, 1, 4, 3);
    // Logical is device plus origin, so the device box 1, 1, 4, 3 now reads 11, 21, 14, 23.
    SetWindowOrgEx(canvas.dc(), 10, 20, nullptr);
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    ExpectRect(box, 11, 21, 14, 23);

    // Minus the origin this is 0, 0, 6, 4, the whole canvas, so whatever stays unpainted is due to
    // the clip alone.
    RECT all{10, 20, 16, 24};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(canvas.Picture(), "......\n.###..\n.###..\n......\n");

    // Releasing the clip gives the whole surface back.
    EXPECT_EQ(SelectClipRgn(canvas.dc(), nullptr), SIMPLEREGION);
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(canvas.Picture(), "######\n######\n######\n######\n");
}

TEST(DeviceContext, ClipBox_OfAPaintDcIsItsClipAndAnEmptyClipIsNull) {
    Canvas canvas(8, 8, RECT{2, 3, 6, 5});
    RECT box{};
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
    ExpectRect(box, 2, 3, 6, 5);
    // This region lies on the 8 by 8 surface but outside the canvas's own clip. NULLREGION
    // therefore shows that a selected region is intersected with that clip and cannot widen it.
    HRGN away = CreateRectRgn(0, 0, 1, 1);
    EXPECT_EQ(SelectClipRgn(canvas.dc(), away), NULLREGION);
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), NULLREGION);
    DeleteObject(away);
}

// The off-screen pattern of a paint step: a memory DC covering the target's
// clip box, its window origin at the box's corner, drawn in the target's
// coordinates and copied back at the same place.
TEST(DeviceContext, BitBlt_FromAnOffscreenBitmapWithWindowOrigin) {
    Canvas target(8, 5, RECT{2, 1, 6, 4}, 0x00AAAAAA);
    RECT box{};
    ASSERT_EQ(GetClipBox(target.dc(), &box), SIMPLEREGION);
    // The clip 2, 1, 6, 4 gives a bitmap of 4 by 3 pixels.
    const int w = box.right - box.left, h = box.bottom - box.top;

    HDC memory = CreateCompatibleDC(target.dc());
    HBITMAP bitmap = CreateCompatibleBitmap(target.dc(), w, h);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    ASSERT_NE(previous, nullptr);
    // Logical (2, 1) now falls on bitmap pixel (0, 0), so drawing code can use the target's
    // coordinates unchanged.
    SetWindowOrgEx(memory, box.left, box.top, nullptr);

    RECT clipInMemory{};
    EXPECT_EQ(GetClipBox(memory, &clipInMemory), SIMPLEREGION);
    EXPECT_EQ(clipInMemory.left, box.left);
    EXPECT_EQ(clipInMemory.bottom, box.bottom);

    // Everything in the target's coordinates, some of it beyond the bitmap.
    RECT left{0, 0, 4, 8}, right{4, 0, 8, 8};
    // The two fills meet at x = 4, so of the bitmap's logical columns 2 to 5 the first two turn
    // red and the last two blue.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(memory, &left, red);
    FillRect(memory, &right, blue);
    EXPECT_EQ(GetPixel(memory, 2, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(memory, 1, 1), CLR_INVALID);  // left of the bitmap

    // Source coordinates are logical in the source DC as well, which is why the box corner is
    // passed for both sides; passing 0, 0 would start left of and above the bitmap.
    ASSERT_TRUE(BitBlt(target.dc(), box.left, box.top, w, h, memory, box.left, box.top, SRCCOPY));
    EXPECT_EQ(target.Picture(0x00AAAAAA), "........\n..####..\n..####..\n..####..\n........\n");
    EXPECT_EQ(target.At(2, 1), 0xFF0000u);
    EXPECT_EQ(target.At(3, 3), 0xFF0000u);
    EXPECT_EQ(target.At(4, 1), 0x0000FFu);
    EXPECT_EQ(target.At(5, 3), 0x0000FFu);

    // Copying the whole target area only lands inside the target's clip.
    BitBlt(target.dc(), 0, 0, 8, 5, memory, 0, 0, SRCCOPY);
    EXPECT_EQ(target.At(1, 1), 0xAAAAAAu);

    // The bitmap has to be deselected first, because DeleteObject refuses one that is still
    // selected into a DC.
    EXPECT_EQ(SelectObject(memory, previous), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    DeleteObject(red);
    DeleteObject(blue);
}

// The red values start as 0, 1, 2, 3, 4 and must end as 0, 0, 1, 2, 3. A plain left-to-right copy
// would read pixels it had just overwritten and spread the 0 over the whole row.
TEST(DeviceContext, BitBlt_OverlappingCopyWithinOneSurface) {
    Canvas canvas(5, 1);
    for (int x = 0; x < 5; ++x)
        SetPixel(canvas.dc(), x, 0, RGB(x, 0, 0));
    ASSERT_TRUE(BitBlt(canvas.dc(), 1, 0, 4, 1, canvas.dc(), 0, 0, SRCCOPY));
    for (int x = 1; x < 5; ++x)
        EXPECT_EQ(canvas.At(x, 0), static_cast<std::uint32_t>(x - 1) << 16) << x;
    // An unsupported raster operation is refused with an error, not replaced by a plain copy.
    EXPECT_FALSE(BitBlt(canvas.dc(), 0, 0, 1, 1, canvas.dc(), 0, 0, 0x00EE0086 /* SRCPAINT */));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DeviceContext, Handles_StaleWrongKindAndMadeUpAreRefused) {
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 2, 2);
    HRGN region = CreateRectRgn(0, 0, 1, 1);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(region, nullptr);

    struct Case {
        const char* name;
        HDC dc;
    };
    const Case kCases[] = {
        {"region as DC", reinterpret_cast<HDC>(region)},
        {"bitmap as DC", reinterpret_cast<HDC>(bitmap)},
        {"made-up value", reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x1234))},
        {"null", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round so that the error checked below must come from this GetClipBox
        // call and not from an earlier case.
        SetLastError(0);
        RECT box{};
        EXPECT_EQ(GetClipBox(c.dc, &box), RGN_ERROR);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // Failure is CLR_INVALID because 0 is itself a valid colour, black.
        EXPECT_EQ(SetTextColor(c.dc, 0), CLR_INVALID);
        EXPECT_FALSE(DeleteDC(c.dc));
    }

    // A bitmap in use is not deleted, nor selected into a second DC.
    ASSERT_NE(SelectObject(memory, bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);
    EXPECT_TRUE(DeleteDC(other));

    // Deleting the DC releases the bitmap; after that every handle is stale.
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(region));
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DeleteObject(region));
    EXPECT_FALSE(DeleteDC(memory));

    // A new object in the freed slot does not revive the old handle.
    HRGN again = CreateRectRgn(0, 0, 1, 1);
    EXPECT_NE(again, region);
    EXPECT_FALSE(DeleteObject(region));
    EXPECT_TRUE(DeleteObject(again));
}

// A canvas's DC is refused by DeleteDC, unlike one from CreateCompatibleDC, and it must keep
// working after the refused call.
TEST(DeviceContext, SurfaceDc_IsNotDeletedByDeleteDc) {
    Canvas canvas(2, 2);
    EXPECT_FALSE(DeleteDC(canvas.dc()));
    RECT box{};
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
}

TEST(DeviceContext, CreateCompatibleBitmap_SizesAndLimits) {
    HDC memory = CreateCompatibleDC(nullptr);
    struct Case {
        int width, height;
        bool ok;
        DWORD error;
        int clipRight, clipBottom;
    };
    // The last case asks for 10,000,000,000 pixels. That product does not fit in 32 bits, where it
    // would wrap to 1,410,065,408, so the limit has to be tested on a wider value or before
    // multiplying.
    const Case kCases[] = {
        {3, 2, true, 0, 3, 2},
        {0, 0, true, 0, 1, 1},
        {-1, 4, false, ERROR_INVALID_PARAMETER, 0, 0},
        {100000, 100000, false, ERROR_NOT_ENOUGH_MEMORY, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SetLastError(0);
        HBITMAP bm = CreateCompatibleBitmap(memory, c.width, c.height);
        EXPECT_EQ(bm != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        // The size is read back indirectly: with no clip selected, the clip box of a memory DC is
        // the extent of its bitmap.
        HGDIOBJ old = SelectObject(memory, bm);
        RECT box{};
        GetClipBox(memory, &box);
        EXPECT_EQ(box.right, c.clipRight);
        EXPECT_EQ(box.bottom, c.clipBottom);
        EXPECT_EQ(GetPixel(memory, 0, 0), RGB(0, 0, 0));  // a new bitmap is black
        // Without this the delete below would be refused, as the bitmap would still be in use.
        SelectObject(memory, old);
        EXPECT_TRUE(DeleteObject(bm));
    }
    DeleteDC(memory);
}

TEST(DeviceContext, SysColors_FixedPaletteAndBrushes) {
    struct Case {
        int index;
        COLORREF color;
    };
    const Case kCases[] = {
        {COLOR_WINDOW, RGB(255, 255, 255)},   {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
        {COLOR_HIGHLIGHT, RGB(0, 0, 128)},    {COLOR_HIGHLIGHTTEXT, RGB(255, 255, 255)},
        {COLOR_BTNFACE, RGB(192, 192, 192)},  {COLOR_BTNSHADOW, RGB(128, 128, 128)},
        {COLOR_GRAYTEXT, RGB(128, 128, 128)}, {COLOR_INFOBK, RGB(255, 255, 225)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetSysColor(c.index), c.color);
        Canvas canvas(1, 1, 0x123456);
        RECT all{0, 0, 1, 1};
        ASSERT_NE(GetSysColorBrush(c.index), nullptr);
        FillRect(canvas.dc(), &all, GetSysColorBrush(c.index));
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), c.color);
        // The documented shorthand: a colour index plus one stands for its brush.
        canvas.surface().pixels[0] = 0x123456;
        // The plus one keeps index 0 apart from a null brush; COLOR_WINDOW, index 5, is passed as
        // the value 6.
        FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(c.index + 1)));
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), c.color);
    }
    // An unknown index yields 0, which is also black, so only the null result of GetSysColorBrush
    // tells the two apart.
    EXPECT_EQ(GetSysColor(-1), 0u);
    EXPECT_EQ(GetSysColor(99), 0u);
    EXPECT_EQ(GetSysColorBrush(99), nullptr);
    // System brushes are stock objects: deleting them changes nothing.
    EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_WINDOW)));
    EXPECT_NE(GetSysColorBrush(COLOR_WINDOW), nullptr);
}

TEST(DeviceContext, AttributesReturnTheirPreviousValues) {
    Canvas canvas(1, 1);
    EXPECT_EQ(SetBkMode(canvas.dc(), TRANSPARENT), OPAQUE);
    EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);
    // An unknown mode returns 0 and leaves the current mode in place.
    EXPECT_EQ(SetBkMode(canvas.dc(), 7), 0);
    EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);
    EXPECT_EQ(SetTextColor(canvas.dc(), RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(SetTextColor(canvas.dc(), RGB(4, 5, 6)), RGB(1, 2, 3));
    POINT previous{};
    SetWindowOrgEx(canvas.dc(), 3, 4, nullptr);
    SetWindowOrgEx(canvas.dc(), 0, 0, &previous);
    EXPECT_EQ(previous.x, 3);
    EXPECT_EQ(previous.y, 4);
    EXPECT_EQ(GetDeviceCaps(canvas.dc(), LOGPIXELSY), 96);
}

// Pixels are kept by row and column, not by position in the vector. Going from 2 by 2 to 3 by 1
// keeps row 0 and drops the 7 at (1, 1); going on to 1 by 3 keeps only column 0, where merely
// resizing the vector would have left 1, 1, 9.
TEST(Surface, Resize_KeepsWhatFitsAndFillsTheRest) {
    vt::gdi::Surface s(2, 2, 1);
    s.pixels[3] = 7;
    s.Resize(3, 1, 9);
    EXPECT_EQ(s.width, 3);
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.pixels, (std::vector<std::uint32_t>{1, 1, 9}));
    s.Resize(1, 3, 5);
    EXPECT_EQ(s.pixels, (std::vector<std::uint32_t>{1, 5, 5}));
}

// Coordinates at the ends of the 32-bit range must neither overflow (the
// sanitizer build checks) nor draw anywhere they should not.
TEST(DeviceContext, ExtremeCoordinatesAreSafe) {
    Canvas canvas(4, 2);
    CDC dc;
    dc.Attach(canvas.dc());
    // The width of this rectangle is 4,294,967,295, too large for an int, so even right minus left
    // needs wider arithmetic.
    RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // Logical INT_MAX is device 0 with this origin: everything lies left of
    // or above the surface.
    dc.SetWindowOrg(INT_MAX, INT_MAX);
    dc.FillSolidRect(&huge, RGB(0, 0, 0));
    // Position plus size is 4,294,967,294 here, so the right and bottom edges overflow an int if
    // added directly.
    dc.FillSolidRect(INT_MAX, INT_MAX, INT_MAX, INT_MAX, RGB(0, 0, 0));
    EXPECT_EQ(dc.GetPixel(INT_MIN, INT_MAX), CLR_INVALID);
    // A copy that is clipped away entirely still counts as success.
    EXPECT_TRUE(dc.BitBlt(INT_MAX, INT_MAX, INT_MAX, INT_MAX, &dc, INT_MIN, INT_MIN, SRCCOPY));
    dc.SetTextColor(RGB(0, 0, 0));
    // The text height is returned even though none of the text reaches the surface.
    EXPECT_GT(dc.DrawText("text", -1, &huge, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    RECT calc{INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX};
    EXPECT_GT(dc.DrawText("text", -1, &calc, DT_CALCRECT), 0);
    // Just the region kind is checked, since the box's right edge would be INT_MAX + 4, which a
    // RECT cannot hold.
    RECT box{};
    EXPECT_EQ(dc.GetClipBox(&box), SIMPLEREGION);
    EXPECT_EQ(canvas.Picture(), "....\n....\n");

    dc.SetWindowOrg(INT_MIN, INT_MIN);
    EXPECT_EQ(dc.GetClipBox(&box), SIMPLEREGION);
    dc.SetWindowOrg(0, 0);
    dc.FillSolidRect(&huge, RGB(0, 0, 0));
    // Starting at -1, the far edges come to INT_MAX - 1, still well past the 4 by 2 surface, so
    // all of it is covered.
    dc.FillSolidRect(-1, -1, INT_MAX, INT_MAX, RGB(0, 0, 0));
    EXPECT_EQ(canvas.Picture(), "####\n####\n");
    dc.Detach();
}

}  // namespace
