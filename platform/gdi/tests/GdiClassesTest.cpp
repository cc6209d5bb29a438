/*
 * Checks the MFC-style wrappers for device contexts, bitmaps, regions, brushes and fonts against
 * surfaces held in memory. A typical drawing test attaches a CDC to the DC of a Canvas, draws
 * through the wrapper and reads the pixels back from the canvas. The lifetime tests instead keep
 * raw handles or wrapper pointers and compare them after a selection, a destructor or a thread
 * change. A CDC attached to a canvas has to be detached before it goes out of scope, because the
 * Canvas releases that DC itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "GdiTestUtil.h"
#include "afx.h"

using vt::gdi::test::Canvas;

namespace {

// A paint helper in the way a control draws: everything goes to a bitmap
// covering the target's clip box and is copied back in one step.
class OffscreenDC : public CDC {
public:
    // The clip box comes first because it sets the size of the bitmap. The bitmap is made
    // compatible with the target and not with the new memory DC, which in GDI starts out with a
    // monochrome one.
    explicit OffscreenDC(CDC* target) : target_(target) {
        target->GetClipBox(&rect_);
        CreateCompatibleDC(target);
        bitmap_.CreateCompatibleBitmap(target, rect_.right - rect_.left, rect_.bottom - rect_.top);
        old_ = SelectObject(&bitmap_);
        // Drawing code keeps using target coordinates: with a clip box starting at x = 3, logical
        // x = 3 falls on bitmap column 0.
        SetWindowOrg(rect_.left, rect_.top);
    }
    ~OffscreenDC() override {
        // The source position is logical too, so the window origin lets the same rect_ corner
        // serve for both sides of the copy.
        target_->BitBlt(rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top, this,
                        rect_.left, rect_.top, SRCCOPY);
        // The bitmap must leave the DC before bitmap_ is destroyed, since GDI does not delete a
        // bitmap that is still selected.
        SelectObject(old_);
    }
    CBitmap* old() const { return old_; }

private:
    // Not owned; it must outlive this object, whose destructor still draws into it.
    CDC* target_;
    CBitmap bitmap_;
    CBitmap* old_ = nullptr;
    RECT rect_{};
};

TEST(GdiClasses, OffscreenPaintStepLandsOnTheTargetAndCleansUp) {
    Canvas canvas(10, 4, RECT{3, 0, 10, 4}, 0x00AAAAAA);
    CDC target;
    target.Attach(canvas.dc());
    HDC memoryHandle = nullptr;
    {
        OffscreenDC dc(&target);
        memoryHandle = dc.m_hDC;
        ASSERT_NE(dc.old(), nullptr);
        EXPECT_NE(dc.old()->m_hObject, nullptr);
        EXPECT_FALSE(dc.IsPrinting());
        // The fill asks for columns 0 to 9, but the canvas is clipped to begin at column 3, so
        // columns 0 to 2 keep the background.
        RECT r{0, 0, 10, 4};
        dc.FillSolidRect(&r, RGB(0, 0, 0));
        dc.FillSolidRect(8, 0, 2, 4, RGB(255, 0, 0));
    }
    // Detaching has to wait for the inner scope to end, because the copy back goes through target.
    target.Detach();
    EXPECT_EQ(canvas.Picture(0x00AAAAAA), "...#######\n...#######\n...#######\n...#######\n");
    EXPECT_EQ(canvas.At(3, 0), 0x000000u);
    // A COLORREF carries red in its low byte, the surface in its high one: RGB(255, 0, 0) is
    // 0x0000FF as a COLORREF and reads back as 0xFF0000.
    EXPECT_EQ(canvas.At(9, 3), 0xFF0000u);
    // The memory DC died with its wrapper.
    RECT box{};
    EXPECT_EQ(GetClipBox(memoryHandle, &box), RGN_ERROR);
}

TEST(GdiClasses, SelectObjectGivesBackTheWrapperOfThePreviousHandle) {
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    CBitmap a, b;
    ASSERT_TRUE(a.CreateCompatibleBitmap(&dc, 2, 2));
    ASSERT_TRUE(b.CreateCompatibleBitmap(&dc, 3, 3));
    CBitmap* stock = dc.SelectObject(&a);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(dc.SelectObject(&b), &a);  // the attached wrapper itself
    // Putting the first bitmap back also frees b from the DC, so its destructor can delete it.
    EXPECT_EQ(dc.SelectObject(stock), &b);
    // A temporary wrapper is the same object for the same handle.
    EXPECT_EQ(CBitmap::FromHandle(static_cast<HBITMAP>(stock->m_hObject)), stock);
    EXPECT_EQ(CDC::FromHandle(dc.m_hDC), &dc);
    EXPECT_EQ(CBitmap::FromHandle(nullptr), nullptr);
}

TEST(GdiClasses, DestructorsDeleteOwnedHandlesButNotTemporaryOnes) {
    HGDIOBJ bitmapHandle = nullptr;
    HRGN regionHandle = nullptr;
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap bm;
        bm.CreateCompatibleBitmap(&dc, 1, 1);
        bitmapHandle = bm.m_hObject;
        CRgn rgn;
        rgn.CreateRectRgn(0, 0, 1, 1);
        regionHandle = static_cast<HRGN>(rgn.m_hObject);
        // A temporary wrapper going out of use must not delete what it wraps.
        HRGN raw = CreateRectRgn(0, 0, 2, 2);
        EXPECT_NE(CRgn::FromHandle(raw), nullptr);
        EXPECT_TRUE(DeleteObject(raw));
    }
    // DeleteObject failing is the evidence here: the handle was already gone when the wrapper's
    // scope ended.
    EXPECT_FALSE(DeleteObject(bitmapHandle));
    EXPECT_FALSE(DeleteObject(regionHandle));
}

TEST(GdiClasses, WrappersOnAnotherThreadAreTheirOwn) {
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    CDC* seen = nullptr;
    // The pointer is compared but not dereferenced, since the wrapper belongs to a thread that has
    // ended.
    std::thread([&] { seen = CDC::FromHandle(dc.m_hDC); }).join();
    EXPECT_NE(seen, &dc);
    EXPECT_EQ(CDC::FromHandle(dc.m_hDC), &dc);
}

TEST(GdiClasses, BrushAndFontWrappers) {
    Canvas canvas(4, 1);
    CDC dc;
    dc.Attach(canvas.dc());
    CBrush brush(RGB(9, 8, 7));
    // The right edge is exclusive, so columns 0 and 1 are filled and column 2 stays white.
    RECT r{0, 0, 2, 1};
    dc.FillRect(&r, &brush);
    EXPECT_EQ(canvas.At(1, 0), 0x090807u);
    EXPECT_EQ(canvas.At(2, 0), 0xFFFFFFu);
    CFont font;
    // The size is in tenths of a point: 160 is 16 points, twice the default font, hence the
    // doubled width expected below.
    ASSERT_TRUE(font.CreatePointFont(160, "MS Sans Serif"));
    CFont* old = dc.SelectObject(&font);
    ASSERT_NE(old, nullptr);
    SIZE big = dc.GetTextExtent("Hallo", 5);
    dc.SelectObject(old);
    SIZE normal = dc.GetTextExtent("Hallo", 5);
    EXPECT_NEAR(big.cx, 2 * normal.cx, 3);
    dc.Detach();
}

TEST(GdiClasses, DrawTextTakesACStringByItsLength) {
    Canvas byString(80, 20), byPointer(80, 20);
    CDC a, b;
    a.Attach(byString.dc());
    b.Attach(byPointer.dc());
    RECT rect{0, 0, 80, 20};
    const CString text("Done");
    EXPECT_GT(a.DrawText(text, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    EXPECT_GT(b.DrawText("Done", 4, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    // Without this check two blank canvases would compare equal and the test would pass.
    EXPECT_NE(byString.Ink().right, 0);
    EXPECT_EQ(byString.surface().pixels, byPointer.surface().pixels);
    a.Detach();
    b.Detach();
}

TEST(GdiClasses, RunTimeClassesFollowTheHierarchy) {
    CBitmap bitmap;
    CRgn region;
    CDC dc;
    EXPECT_TRUE(bitmap.IsKindOf(RUNTIME_CLASS(CGdiObject)));
    EXPECT_TRUE(bitmap.IsKindOf(RUNTIME_CLASS(CBitmap)));
    EXPECT_FALSE(region.IsKindOf(RUNTIME_CLASS(CBitmap)));
    EXPECT_TRUE(dc.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(dc.IsKindOf(RUNTIME_CLASS(CGdiObject)));
    EXPECT_TRUE(RUNTIME_CLASS(CPaintDC)->IsDerivedFrom(RUNTIME_CLASS(CDC)));
    // CreateObject allocates on the heap and hands the object to the caller, who deletes it
    // through the CObject base.
    CObject* made = RUNTIME_CLASS(CDC)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDC)));
    delete made;
}

}  // namespace
