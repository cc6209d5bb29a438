// A growing little-endian byte buffer for the binary resource formats.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vtrc {

// Appends fields in file order with no padding of its own; callers ask for it with align(). Sizes
// known only later are written as zero and patched afterwards.
class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // Low half first: 0x12345678 is stored as 78 56 34 12.
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    // UTF-16 units, optionally followed by a terminating zero unit.
    void utf16(std::u16string_view s, bool terminate) {
        for (char16_t c : s)
            u16(c);
        if (terminate)
            u16(0);
    }
    void bytes(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // Pads with zeros, counted from the start of this buffer; n must not be zero.
    void align(size_t n) {
        while (bytes_.size() % n != 0)
            u8(0);
    }
    // Overwrites bytes already written and never grows the buffer, so offset + 1 must be below
    // size().
    void put16At(size_t offset, uint16_t v) {
        bytes_[offset] = static_cast<uint8_t>(v);
        bytes_[offset + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32At(size_t offset, uint32_t v) {
        put16At(offset, static_cast<uint16_t>(v));
        put16At(offset + 2, static_cast<uint16_t>(v >> 16));
    }
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    // Moves the bytes out, so call it last.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace vtrc
