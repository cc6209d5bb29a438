/*
 * Renders a window and its descendants into one picture and hands it to the PNG writer. The export
 * first forces pending paints down the tree, then recursively composes surfaces, and finally saves
 * the result. Painting must come first, because composing only copies pixels that are already
 * there.
 */
#include "user/WindowPng.h"

#include <algorithm>
#include <vector>

#include "base/LastError.h"
#include "base/WinError.h"
#include "gdi/Surface.h"
#include "user/WinUser.h"
#include "user/WindowSurface.h"

namespace {

using vt::gdi::Surface;

void RepaintTree(HWND window) {
    UpdateWindow(window);
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RepaintTree(child);
    }
}

// Copies `from` onto `to` with its top-left corner at (x, y), clipped to `to`.
void Place(Surface& to, const Surface& from, int x, int y) {
    // Clipping happens in the target's coordinates. With x = -5, a source 20 wide and a target 10
    // wide, left is 0 and right is 10, so each row copies ten pixels starting at source column 5.
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(to.width, x + from.width), bottom = std::min(to.height, y + from.height);
    for (int row = top; row < bottom; ++row) {
        auto first = from.pixels.begin() + static_cast<std::ptrdiff_t>(row - y) * from.width + (left - x);
        std::copy(first, first + std::max(0, right - left),
                  to.pixels.begin() + static_cast<std::ptrdiff_t>(row) * to.width + left);
    }
}

// The window's client picture with its visible children drawn over it,
// bottom of the sibling order first, each clipped to its parent.
Surface Compose(HWND window) {
    Surface picture;
    // Copied, so drawing children over it leaves the window's own surface unchanged.
    if (auto surface = vt::user::GetWindowSurface(window))
        picture = *surface;
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // Skipping a hidden child also drops its whole subtree, since the recursion is never
        // entered.
        if (!IsWindowVisible(*it))
            continue;
        RECT r{};
        GetWindowRect(*it, &r);
        // The window rectangle is in screen coordinates, while Place needs the corner relative to
        // this window's client area.
        POINT corner{r.left, r.top};
        ScreenToClient(window, &corner);
        Place(picture, Compose(*it), corner.x, corner.y);
    }
    return picture;
}

}  // namespace

extern "C" BOOL WINAPI VtSaveWindowPng(HWND window, LPCSTR path) {
    if (!IsWindow(window) || vt::user::GetWindowSurface(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RepaintTree(window);
    Surface picture = Compose(window);
    return vt::gdi::SaveSurfacePng(picture, path);
}
