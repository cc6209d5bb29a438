// Internal: helpers shared by the drawing files. All of them expect the
// drawing lock (GdiTable.h) to be held.
#pragma once

#include <cstdint>
#include <memory>

#include "gdi/GdiTable.h"

namespace vt::gdi {

// Coordinates are 32-bit, but sums and differences of them are taken in 64
// bits and brought back into +-2^30, so no caller input overflows; nothing
// drawable lies that far out.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 30;
constexpr LONG ClampCoord(std::int64_t v) {
    return static_cast<LONG>(v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v));
}
// The rectangle from x, y with the given extent, without overflow.
constexpr RECT RectFromExtent(int x, int y, int width, int height) {
    return RECT{ClampCoord(x), ClampCoord(y), ClampCoord(std::int64_t{x} + width),
                ClampCoord(std::int64_t{y} + height)};
}

// The overlap of two rectangles; an empty RECT{} when they do not overlap.
RECT Intersect(const RECT& a, const RECT& b);
bool IsEmpty(const RECT& r);
// What the DC may touch, in device coordinates: its visible area, the surface
// and the clip region.
RECT DrawableBox(const DcObject& dc);
RECT ToDevice(const DcObject& dc, const RECT& logical);
// The DC behind a handle, or nullptr with ERROR_INVALID_HANDLE set.
DcObject* FindDc(HDC handle);
// Fills a device rectangle, limited to the drawable box.
void Fill(DcObject& dc, const RECT& device, std::uint32_t rgb);
// A new DC with the stock brush and the default font selected.
HDC NewDc(std::shared_ptr<Surface> surface, const RECT& visible, bool memory, HBITMAP bitmap);
// Deselects everything the DC holds and removes it.
void FreeDc(HDC handle);

}  // namespace vt::gdi
