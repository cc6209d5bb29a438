// Internal seam between windows and drawing: the pixels a window paints into.
//
// A Surface is a plain 32-bit bitmap in 0x00RRGGBB order (blue in the low
// byte, as a device-independent bitmap stores it). Windows own one surface for
// their client area; device contexts draw into surfaces; a window and its
// children can be composed into one surface and saved as PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/WinTypes.h"

namespace vt::gdi {

struct Surface {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // row-major, width * height

    Surface() = default;
    Surface(int w, int h, std::uint32_t fill = 0x00FFFFFF)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

    // Keeps what fits of the old picture; new area gets `fill`.
    void Resize(int w, int h, std::uint32_t fill = 0x00FFFFFF);

    std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A device context that draws into `surface` (kept alive by the DC), with its
// clip box limited to `clip` in surface coordinates. Released by ReleaseSurfaceDC.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, const RECT& clip);
void ReleaseSurfaceDC(HDC dc);

// Writes a surface as a PNG file; FALSE with a Windows error number set on failure.
BOOL SaveSurfacePng(const Surface& surface, const char* path);

}  // namespace vt::gdi
