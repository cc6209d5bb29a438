// Platform-internal: the text conversions the resource readers share.
// Resources hold UTF-16 little-endian text at any byte alignment; the ANSI
// functions hand it out in code page 1252.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vt::rsrc {

// count units of UTF-16LE text starting at bytes[0] (the caller checked the bounds).
std::u16string ReadUtf16(std::span<const uint8_t> bytes, size_t count);

// UTF-16 to code page 1252; characters outside it become '?'.
std::string ToAnsi(std::u16string_view text);

}  // namespace vt::rsrc
