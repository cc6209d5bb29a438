/*
 * Repacks a surface into 24-bit RGB and writes it through libpng's simplified API, turning each
 * failure into an errno value and a message.
 */
#include "gdi/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vt::gdi::png {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int Write(const Surface& surface, const std::string& path, std::string& message) {
    if (surface.width <= 0 || surface.height <= 0 ||
        surface.pixels.size() != static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height)) {
        message = "empty or inconsistent surface";
        return EINVAL;
    }
    std::vector<png_byte> rgb(surface.pixels.size() * 3);
    for (size_t i = 0; i < surface.pixels.size(); ++i) {
        std::uint32_t p = surface.pixels[i];
        // The casts keep the low 8 bits, so 0x00123456 becomes the bytes 12 34 56 and the top byte
        // is dropped.
        rgb[i * 3 + 0] = static_cast<png_byte>(p >> 16);
        rgb[i * 3 + 1] = static_cast<png_byte>(p >> 8);
        rgb[i * 3 + 2] = static_cast<png_byte>(p);
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        int err = errno;
        message = "cannot create " + path + ": " + std::strerror(err);
        return err;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(surface.width);
    image.height = static_cast<png_uint_32>(surface.height);
    image.format = PNG_FORMAT_RGB;
    // The zero stride tells libpng that the rows are tightly packed; RGB needs no colour map,
    // hence the null pointer.
    int ok = png_image_write_to_stdio(&image, file.get(), 0, rgb.data(), 0, nullptr);
    int err = 0;
    if (!ok) {
        message = std::string("libpng: ") + image.message;
        err = EINVAL;
    }
    png_image_free(&image);
    // Buffered data may reach the disk only at the close, so its result counts. release() keeps
    // the deleter from closing the file twice. An earlier libpng error is kept.
    if (std::fclose(file.release()) != 0 && err == 0) {
        err = errno;
        message = "cannot write " + path + ": " + std::strerror(err);
    }
    if (err != 0)
        std::remove(path.c_str());
    return err;
}

}  // namespace vt::gdi::png
