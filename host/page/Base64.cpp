/*
 * Turns bytes into Base64 text and back, using lookup tables built at compile time. AppendBase64
 * does the encoding onto the end of an existing string and Base64 wraps it for a new one. Unbase64
 * reverses them and skips characters outside the alphabet instead of failing.
 */
#include "page/Base64.h"

#include <array>
#include <cstdint>

namespace vthost::page {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 12-bit value as its two characters, so that three bytes take two
// lookups: a long string's body goes through here at memory speed.
struct PairTable {
    // The pair for value v starts at 2 * v: 65 is 1 * 64 + 1, so positions 130 and 131 hold "BB".
    std::array<char, 2 * 4096> text{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            text[2 * i] = kAlphabet[i >> 6];
            text[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// The value of each character, or -1 outside the alphabet.
struct ValueTable {
    std::array<int8_t, 256> value{};
    constexpr ValueTable() {
        for (auto& v : value)
            v = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr ValueTable kValues;

}  // namespace

void AppendBase64(std::string_view bytes, std::string* out) {
    const size_t start = out->size();
    // Rounds up to whole groups of four: 4 bytes give 6 / 3 * 4 = 8 characters. Growing once keeps
    // the pointer below valid, but may move the buffer, so bytes must not view *out.
    out->resize(start + (bytes.size() + 2) / 3 * 4);
    char* to = out->data() + start;
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        const uint32_t n =
            static_cast<uint32_t>(from[i]) << 16 | static_cast<uint32_t>(from[i + 1]) << 8 | from[i + 2];
        const char* high = &kPairs.text[2 * (n >> 12)];
        const char* low = &kPairs.text[2 * (n & 0xFFF)];
        to[0] = high[0];
        to[1] = high[1];
        to[2] = low[0];
        to[3] = low[1];
    }
    // One or two bytes are left over, and the missing ones count as zero bits: "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        uint32_t n = static_cast<uint32_t>(from[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<uint32_t>(from[i + 1]) << 8;
        to[0] = kAlphabet[(n >> 18) & 63];
        to[1] = kAlphabet[(n >> 12) & 63];
        to[2] = i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        to[3] = '=';
    }
}

std::string Base64(std::string_view bytes) {
    std::string out;
    AppendBase64(bytes, &out);
    return out;
}

std::string Unbase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t n = 0;
    int bits = 0;
    for (char c : text) {
        const int v = kValues.value[static_cast<unsigned char>(c)];
        // Padding and line breaks land here too, so "=" does not end the decoding.
        if (v < 0)
            continue;
        n = (n << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most one byte is ready per character. Old bits drop off the top of n harmlessly, and
        // fewer than 8 left at the end are discarded: "TQ==" carries 12 bits and yields one byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((n >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace vthost::page
