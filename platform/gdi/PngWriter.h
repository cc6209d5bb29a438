// Internal: the one place that talks to libpng.
#pragma once

#include <string>

#include "gdi/Surface.h"

namespace vt::gdi::png {

// Writes the surface as an 8-bit RGB PNG at host path `path`. Returns 0, or
// the errno value of the failure (EINVAL for an empty surface or a libpng
// error); `message` then says what went wrong. A failed write removes the
// partial file.
int Write(const Surface& surface, const std::string& path, std::string& message);

}  // namespace vt::gdi::png
