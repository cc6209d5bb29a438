// The pixels of a window's client area, for drawing and PNG export.
#pragma once

#include <memory>

#include "gdi/Surface.h"

namespace vt::user {

// The window's surface, sized to its client area and resized with it (what
// fits is kept). NULL for an invalid handle or another thread's window.
std::shared_ptr<vt::gdi::Surface> GetWindowSurface(HWND hwnd);

}  // namespace vt::user
