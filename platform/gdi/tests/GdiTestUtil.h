// Small fixtures for the drawing tests: a DC over a surface whose pixels the
// test reads directly (0x00RRGGBB), and helpers that turn pixels into text.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Reads a PNG back with libpng into 0x00RRGGBB pixels.
inline bool ReadPng(const std::string& path, int& width, int& height, std::vector<std::uint32_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    }
    return true;
}

// Expects `r` to be the rectangle (left, top, right, bottom).
inline void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

}  // namespace vt::gdi::test
