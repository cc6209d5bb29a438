#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "afxwin.h"
#include "gdi/Gdi.h"
#include "gdi/tests/GdiTestUtil.h"

namespace {

// The parent paints itself red through BeginPaint; the child paints blue and
// a black label through CPaintDC, as a class-library control does.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &client, red);
        DeleteObject(red);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        CPaintDC dc(CWnd::FromHandle(hwnd));
        RECT client{};
        GetClientRect(hwnd, &client);
        dc.FillSolidRect(&client, RGB(0, 0, 255));
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(255, 255, 255));
        dc.DrawText("Hi", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void Register(const char* name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

TEST(WindowPng, ComposesChildrenOverTheParentAfterPainting) {
    Register("VtGdiPngParent", ParentProc);
    Register("VtGdiPngChild", ChildProc);
    HWND parent = CreateWindowExA(0, "VtGdiPngParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 60, 30, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // Half of the child hangs over the parent's right edge and is cut there.
    HWND child = CreateWindowExA(0, "VtGdiPngChild", "", WS_CHILD | WS_VISIBLE, 40, 5, 40, 20, parent,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    HWND hidden =
        CreateWindowExA(0, "VtGdiPngChild", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(hidden, nullptr);

    std::string pattern = (std::filesystem::temp_directory_path() / "vt-gdi-png-XXXXXX").string();
    std::string dir = mkdtemp(pattern.data());
    std::string path = dir + "/window.png";
    ASSERT_TRUE(VtSaveWindowPng(parent, path.c_str()));

    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(vt::gdi::test::ReadPng(path, w, h, px));
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 30);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
    EXPECT_EQ(at(0, 0), 0xFF0000u);    // parent, where the hidden child would be
    EXPECT_EQ(at(39, 10), 0xFF0000u);  // just left of the child
    EXPECT_EQ(at(40, 5), 0x0000FFu);   // the child's corner
    EXPECT_EQ(at(59, 24), 0x0000FFu);
    EXPECT_EQ(at(45, 25), 0xFF0000u);  // below the child
    // The child's label is centred on the child's full width (40 pixels from
    // x = 40), so its left half lands near x = 56 and the rest is cut off.
    int white = 0;
    for (int y = 5; y < 25; ++y) {
        for (int x = 40; x < 60; ++x) {
            if (at(x, y) != 0x0000FFu)
                ++white;
        }
    }
    EXPECT_GT(white, 3);

    SetLastError(0);
    EXPECT_FALSE(VtSaveWindowPng(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x777)), path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(VtSaveWindowPng(parent, (dir + "/missing/x.png").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    DestroyWindow(parent);
    std::filesystem::remove_all(dir);
}

}  // namespace
