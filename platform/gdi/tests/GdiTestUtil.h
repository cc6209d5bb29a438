// Small fixtures for the drawing tests: a DC over a surface whose pixels the
// test reads directly (0x00RRGGBB), and helpers that turn pixels into text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/LastError.h"
#include "base/WinError.h"
#include "gdi/Gdi.h"
#include "gdi/Surface.h"

namespace vt::gdi::test {

constexpr std::uint32_t kWhite = 0xFFFFFF;

// A surface of width by height filled with `fill` and a DC drawing into it,
// limited to `clip` (the whole surface by default).
class Canvas {
public:
    Canvas(int width, int height, std::uint32_t fill = kWhite)
        : surface_(std::make_shared<Surface>(width, height, fill)) {
        dc_ = CreateSurfaceDC(surface_, RECT{0, 0, width, height});
    }
    Canvas(int width, int height, const RECT& clip, std::uint32_t fill = kWhite)
        : surface_(std::make_shared<Surface>(width, height, fill)) {
        dc_ = CreateSurfaceDC(surface_, clip);
    }
    ~Canvas() { ReleaseSurfaceDC(dc_); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    Surface& surface() const { return *surface_; }
    std::uint32_t At(int x, int y) const { return surface_->At(x, y); }

    // Rows of the picture as characters: '.' for `background`, '#' otherwise.
    std::string Picture(std::uint32_t background = kWhite) const {
        std::string out;
        for (int y = 0; y < surface_->height; ++y) {
            for (int x = 0; x < surface_->width; ++x)
                out += At(x, y) == background ? '.' : '#';
            out += '\n';
        }
        return out;
    }

    // The bounding box of every pixel that differs from `background`;
    // an empty RECT when there is none.
    RECT Ink(std::uint32_t background = kWhite) const {
        RECT box{surface_->width, surface_->height, 0, 0};
        for (int y = 0; y < surface_->height; ++y) {
            for (int x = 0; x < surface_->width; ++x) {
                if (At(x, y) == background)
                    continue;
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
        }
        return box.left < box.right ? box : RECT{};
    }

private:
    std::shared_ptr<Surface> surface_;
    HDC dc_ = nullptr;
};

}  // namespace vt::gdi::test
