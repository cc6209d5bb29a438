/*
 * Resizes pixel surfaces, opens and releases the device contexts that draw into them, and saves
 * them as PNG, reporting failures through the last-error value.
 */
#include "gdi/Surface.h"

#include <algorithm>
#include <cstdio>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"
#include "gdi/DcAccess.h"
#include "gdi/GdiTable.h"
#include "gdi/PngWriter.h"

namespace vt::gdi {

// Negative sizes count as 0. Going from 4x3 to 2x5 keeps the left 2 pixels of the 3 old rows and
// leaves 2 rows of fill.
void Surface::Resize(int w, int h, std::uint32_t fill) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // A separate buffer is needed because the row length changes, which puts each kept row at a
    // new offset.
    std::vector<std::uint32_t> next(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    const int keepW = std::min(w, width), keepH = std::min(h, height);
    for (int y = 0; y < keepH; ++y) {
        auto from = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width;
        std::copy(from, from + keepW, next.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
    pixels = std::move(next);
    width = w;
    height = h;
}

HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, const RECT& clip) {
    if (surface == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto lock = Lock();
    RECT visible = Intersect(clip, RECT{0, 0, surface->width, surface->height});
    return NewDc(std::move(surface), visible, false, nullptr);
}

void ReleaseSurfaceDC(HDC handle) {
    auto lock = Lock();
    DcObject* dc = FindAs<DcObject>(handle, Kind::kDc);
    // Memory DCs and handles that do not decode are silently ignored here.
    if (dc != nullptr && !dc->memory)
        FreeDc(handle);
}

BOOL SaveSurfacePng(const Surface& surface, const char* path) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string message;
    const std::string hostPath = vt::path::ToHost(path);
    int err = png::Write(surface, hostPath, message);
    if (err != 0) {
        // The errno value from the writer is translated with the host path, not the path the
        // caller passed.
        SetLastError(Win32ErrorForPath(err, hostPath));
        return FALSE;
    }
    return TRUE;
}

}  // namespace vt::gdi
