/*
 * Builds UTF-16 units from single bytes, which works at any alignment and on any host byte order,
 * and converts them to ANSI in one call.
 */
#include "resource/TextConversion.h"

#include "base/CodePage.h"

namespace vt::rsrc {

std::u16string ReadUtf16(std::span<const uint8_t> bytes, size_t count) {
    std::u16string out(count, u'\0');
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::string ToAnsi(std::u16string_view text) {
    // WideCharToMultiByte treats a length of zero as an error.
    if (text.empty())
        return {};
    std::string out(text.size() * 2, '\0');
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
    // A failed conversion gives an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace vt::rsrc
