/*
 * Converts between nlohmann JSON values and the CBOR spoken on the DevTools pipe. Append recurses
 * over a value and adds its bytes to one growing string; OpenMap and CloseMap frame the objects,
 * and a caller can use them directly to write a map without first building it as JSON. Reading
 * takes two steps: MessageSize tells how many bytes the first message spans, then Parse runs a
 * Reader over those bytes and returns a discarded value when the read fails. No state outlives a
 * call except the position OpenMap returns, which goes back to CloseMap.
 */
#include "page/Cbor.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "page/Base64.h"

namespace vthost::page::cbor {

namespace {

using Json = nlohmann::json;

// The upper three bits of an item's first byte. The lower five hold a small number or say how many
// bytes of number follow: 0x5A is major 2 with 26, a byte string whose length is in the next four
// bytes.
enum Major : unsigned {
    kUnsigned = 0,
    kNegative = 1,
    kBytes = 2,
    kText = 3,
    kArray = 4,
    kMap = 5,
    kTag = 6,
    kSimple = 7
};
// As the lower five bits this marks a container that runs until kBreak: 0x9F is such an array,
// 0xBF such a map.
const unsigned char kIndefinite = 31;
const unsigned char kBreak = 0xFF;
const uint64_t kEnvelopeTag = 24;
const uint64_t kBinaryTag = 22;
// Tag 24 and a byte string with a 32-bit length: the head of an envelope.
const unsigned char kEnvelopeHead[] = {0xD8, 0x18, 0x5A};
const size_t kEnvelopeHeadSize = sizeof kEnvelopeHead + 4;
// Bounds the recursion, and so the stack, on deeply nested input. A tag costs a level as well as a
// container, so each enveloped map uses two.
const int kMaxDepth = 300;

// Uses the shortest form, big-endian. A text of 500 bytes gets 0x79 0x01 0xF4: major 3 with 25 for
// two bytes, then 500.
void AppendHead(Major major, uint64_t n, std::string* out) {
    const auto first = static_cast<unsigned char>(major << 5);
    if (n < 24) {
        out->push_back(static_cast<char>(first | n));
        return;
    }
    int bytes = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFFu ? 4 : 8;
    out->push_back(static_cast<char>(first | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

void AppendDouble(double d, std::string* out) {
    out->push_back(static_cast<char>(0xFB));
    const auto bits = std::bit_cast<uint64_t>(d);
    for (int i = 7; i >= 0; --i)
        out->push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Outside 32 bits the number goes as a double, which is exact only up to 2^53 in magnitude.
// Negative numbers are stored as -1 - n, so -5 becomes 4 and is written as 0x24.
void AppendInteger(int64_t n, std::string* out) {
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        return AppendDouble(static_cast<double>(n), out);
    if (n >= 0)
        AppendHead(kUnsigned, static_cast<uint64_t>(n), out);
    else
        AppendHead(kNegative, static_cast<uint64_t>(-1 - n), out);
}

// UTF-8 as UTF-16LE bytes, through the platform's conversion (a byte that
// starts no valid sequence stands for U+FFFD).
std::string Utf16Bytes(std::string_view text) {
    // The first call only measures, the second fills. Empty text measures 0 and skips the second
    // call.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(std::max(units, 0)), u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    static_assert(std::endian::native == std::endian::little, "the wire's UTF-16LE is the memory's layout");
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// UTF-16LE bytes as UTF-8 (a lone surrogate stands for U+FFFD).
std::string TextOfUtf16(std::string_view bytes) {
    // Half the byte count in units; an odd last byte is left out. The copy through memcpy avoids
    // reading 16-bit units from an unaligned address.
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

// Reads one item after another from a message; any fault ends the read.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Reads one whole item, nested ones included. After false, *out may be half filled and the
    // position is somewhere inside the item, so the caller must give up the message.
    bool Item(Json* out, int depth) {
        unsigned char first = 0;
        if (depth > kMaxDepth || !Byte(&first))
            return false;
        const auto major = static_cast<Major>(first >> 5);
        const unsigned char info = first & 31;
        // Must come before Argument: for this major the lower bits select a value or a float
        // width, not a count. A break byte where an item is due also ends up here and is refused.
        if (major == kSimple)
            return Simple(info, out);
        // UINT64_MAX stands for "until the break". Strings sent in chunks of indefinite length are
        // refused.
        if (info == kIndefinite)
            return (major == kArray || major == kMap) && Container(major, UINT64_MAX, out, depth);
        uint64_t n = 0;
        if (!Argument(info, &n))
            return false;
        switch (major) {
            case kUnsigned:
                *out = n;
                return true;
            case kNegative:
                // The largest n accepted, 2^63 - 1, gives exactly the smallest int64_t; a larger
                // one would not fit.
                if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                    return false;
                *out = -1 - static_cast<int64_t>(n);
                return true;
            case kBytes:
            case kText: {
                std::string_view s;
                if (!Take(n, &s))
                    return false;
                *out = major == kText ? std::string(s) : TextOfUtf16(s);
                return true;
            }
            case kArray:
            case kMap:
                return Container(major, n, out, depth);
            case kTag:
                return Tagged(n, out, depth);
            case kSimple:
                break;
        }
        return false;
    }

    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    bool Byte(unsigned char* b) {
        if (at_ >= bytes_.size())
            return false;
        *b = static_cast<unsigned char>(bytes_[at_++]);
        return true;
    }
    // Values below 24 are the number itself; 24 to 27 mean 1, 2, 4 or 8 bytes follow. With 25, the
    // bytes 0x01 0xF4 give 1 * 256 + 244 = 500.
    bool Argument(unsigned char info, uint64_t* n) {
        if (info < 24) {
            *n = info;
            return true;
        }
        if (info > 27)
            return false;
        const int size = 1 << (info - 24);
        *n = 0;
        for (int i = 0; i < size; ++i) {
            unsigned char b = 0;
            if (!Byte(&b))
                return false;
            *n = (*n << 8) | b;
        }
        return true;
    }
    bool Take(uint64_t n, std::string_view* s) {
        // Compares with what is left instead of adding n to the position, since a huge n could
        // wrap the sum around.
        if (n > bytes_.size() - at_)
            return false;
        *s = bytes_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool Break() {
        if (at_ < bytes_.size() && static_cast<unsigned char>(bytes_[at_]) == kBreak) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Container(Major major, uint64_t count, Json* out, int depth) {
        *out = major == kArray ? Json::array() : Json::object();
        // For an indefinite container the condition itself consumes the break byte. A stated count
        // reserves no memory, so an inflated one just fails when the bytes run out.
        for (uint64_t i = 0; count == UINT64_MAX ? !Break() : i < count; ++i) {
            Json key, value;
            if (major == kMap && (!Item(&key, depth + 1) || !key.is_string()))
                return false;
            if (!Item(&value, depth + 1))
                return false;
            if (major == kArray)
                out->push_back(std::move(value));
            else
                (*out)[key.get_ref<const std::string&>()] = std::move(value);
        }
        return true;
    }
    bool Tagged(uint64_t tag, Json* out, int depth) {
        // Other tags are dropped and the item they mark is read as if untagged.
        if (tag != kEnvelopeTag && tag != kBinaryTag)
            return Item(out, depth + 1);
        unsigned char first = 0;
        uint64_t n = 0;
        std::string_view s;
        if (!Byte(&first) || (first >> 5) != kBytes || !Argument(first & 31, &n) || !Take(n, &s))
            return false;
        if (tag == kBinaryTag) {
            *out = Base64(s);
            return true;
        }
        // A reader of its own keeps the content from running past the envelope, and AtEnd refuses
        // bytes left over inside it.
        Reader inner(s);
        return inner.Item(out, depth + 1) && inner.AtEnd();
    }
    bool Simple(unsigned char info, Json* out) {
        uint64_t bits = 0;
        switch (info) {
            case 20:
                *out = false;
                return true;
            case 21:
                *out = true;
                return true;
            case 22:
            case 23:
                *out = nullptr;
                return true;
            case 26:
                if (!Argument(info, &bits))
                    return false;
                *out = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
                return true;
            case 27:
                if (!Argument(info, &bits))
                    return false;
                *out = std::bit_cast<double>(bits);
                return true;
            default:
                return false;
        }
    }

    std::string_view bytes_;
    size_t at_ = 0;
};

}  // namespace

// Non-ASCII text goes as UTF-16LE: U+00E9 becomes 0x42 0xE9 0x00, a byte string of two bytes.
// Empty text counts as ASCII and is the single byte 0x60.
void AppendText(std::string_view text, std::string* out) {
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        AppendHead(kText, text.size(), out);
        out->append(text);
        return;
    }
    const std::string wide = Utf16Bytes(text);
    AppendHead(kBytes, wide.size(), out);
    out->append(wide);
}

void AppendBinary(std::string_view bytes, std::string* out) {
    AppendHead(kTag, kBinaryTag, out);
    AppendHead(kBytes, bytes.size(), out);
    out->append(bytes);
}

// Returns an offset, not a pointer, because the string may reallocate as it grows. The four zero
// bytes hold the place of the length until CloseMap knows it.
size_t OpenMap(std::string* out) {
    out->append(reinterpret_cast<const char*>(kEnvelopeHead), sizeof kEnvelopeHead);
    out->append(4, '\0');
    const size_t opened = out->size();
    out->push_back(static_cast<char>(0xBF));
    return opened;
}

// Inner maps must be closed before outer ones, and nothing ahead of the offset may be removed in
// between. The length counts the start and break bytes, so an empty map has length 2.
void CloseMap(size_t opened, std::string* out) {
    out->push_back(static_cast<char>(kBreak));
    const auto size = static_cast<uint32_t>(out->size() - opened);
    for (int i = 0; i < 4; ++i)
        (*out)[opened - 4 + i] = static_cast<char>((size >> (8 * (3 - i))) & 0xFF);
}

void Append(const Json& value, std::string* out) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out->push_back(static_cast<char>(0xF6));
            return;
        case Json::value_t::boolean:
            out->push_back(static_cast<char>(value.get<bool>() ? 0xF5 : 0xF4));
            return;
        case Json::value_t::number_integer:
            return AppendInteger(value.get<int64_t>(), out);
        case Json::value_t::number_unsigned:
            // Compared while still unsigned: a value above the int64_t range would turn negative
            // in the cast below.
            if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return AppendDouble(static_cast<double>(value.get<uint64_t>()), out);
            return AppendInteger(static_cast<int64_t>(value.get<uint64_t>()), out);
        case Json::value_t::number_float:
            return AppendDouble(value.get<double>(), out);
        case Json::value_t::string:
            return AppendText(value.get_ref<const std::string&>(), out);
        case Json::value_t::binary: {
            const auto& b = value.get_binary();
            return AppendBinary(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), out);
        }
        case Json::value_t::array:
            out->push_back(static_cast<char>(0x9F));
            for (const Json& e : value)
                Append(e, out);
            out->push_back(static_cast<char>(kBreak));
            return;
        case Json::value_t::object: {
            const size_t opened = OpenMap(out);
            for (auto it = value.begin(); it != value.end(); ++it) {
                AppendText(it.key(), out);
                Append(it.value(), out);
            }
            CloseMap(opened, out);
            return;
        }
    }
}

size_t MessageSize(std::string_view bytes) {
    // Compares only the bytes that have arrived, so a wrong start shows from the first byte on.
    const size_t known = std::min(bytes.size(), sizeof kEnvelopeHead);
    if (std::memcmp(bytes.data(), kEnvelopeHead, known) != 0)
        return std::string_view::npos;
    if (bytes.size() < kEnvelopeHeadSize)
        return 0;
    uint32_t size = 0;
    for (size_t i = sizeof kEnvelopeHead; i < kEnvelopeHeadSize; ++i)
        size = (size << 8) | static_cast<unsigned char>(bytes[i]);
    // May exceed bytes.size(), which tells the caller to wait for more. Length bytes 00 00 01 00
    // give 7 + 256 = 263.
    return kEnvelopeHeadSize + size;
}

// Expects exactly one message: a trailing byte, or a top-level item that is not a map, gives the
// discarded value too.
Json Parse(std::string_view message) {
    Reader reader(message);
    Json out;
    if (!reader.Item(&out, 0) || !reader.AtEnd() || !out.is_object())
        return Json(Json::value_t::discarded);
    return out;
}

}  // namespace vthost::page::cbor
