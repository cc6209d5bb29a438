// Text forms of GUIDs and small ASCII helpers; free of platform state, so
// the vttlb build tool compiles this file too.
#include <cstdint>
#include <string>
#include <string_view>

#include "ole/OleInternal.h"

namespace vt::ole {

// Gives the 38-character braced form with upper-case digits, which ParseGuid reads back. Data4
// goes out byte by byte in array order, while the three leading fields are printed as numbers.
std::string GuidToString(const GUID& guid) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    // Writes the highest digit first and keeps leading zeros, so each field has a fixed width:
    // put(0x1A, 4) shifts by 12, 8, 4 and 0 and appends "001A".
    auto put = [&](std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            out += kHex[(value >> (4 * i)) & 0xF];
    };
    put(guid.Data1, 8);
    out += '-';
    put(guid.Data2, 4);
    out += '-';
    put(guid.Data3, 4);
    out += '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    out += '}';
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The caller must make sure that pos + digits lies inside text, as nothing here checks it. "1F"
// gives 1, then (1 << 4) | 15 = 31.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0)
            return false;
        *value = (*value << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

}  // namespace

// Collects the fields in a local GUID and stores it only at the end, so *guid keeps its old value
// on every failure.
bool ParseGuid(std::string_view text, GUID* guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; braces optional.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    std::uint64_t v = 0;
    GUID g{};
    if (!ReadHex(text, 0, 8, &v))
        return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!ReadHex(text, 9, 4, &v))
        return false;
    g.Data2 = static_cast<WORD>(v);
    if (!ReadHex(text, 14, 4, &v))
        return false;
    g.Data3 = static_cast<WORD>(v);
    // Offsets of the eight Data4 digit pairs; the jump from 21 to 24 steps over the dash at 23.
    static const std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v))
            return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    *guid = g;
    return true;
}

// Folds only A to Z, whatever the locale; bytes from 0x80 up must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string Utf16ToAscii(const OLECHAR* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace vt::ole
