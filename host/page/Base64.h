// Base64 (RFC 4648, with padding) for what vthost page exchanges with the
// browser: pictures both ways and long strings as response bodies. Any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace vthost::page {

// Appends the Base64 text of `bytes` to `*out`, growing it once.
void AppendBase64(std::string_view bytes, std::string* out);

std::string Base64(std::string_view bytes);

// The bytes of a Base64 text; characters outside the alphabet (line breaks,
// padding) are skipped.
std::string Unbase64(std::string_view text);

}  // namespace vthost::page
