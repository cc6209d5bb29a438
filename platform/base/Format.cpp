/*
 * Expands printf-style format strings into a std::string, reading each argument at its Windows
 * size whatever the host's own sizes are. FormatWinV is the one parser: it copies plain text,
 * gathers each conversion into a Spec, then hands it with the argument list to an Append helper.
 * Numbers go through the C library with a rebuilt format, while text, characters and pointers are
 * padded here. The helpers share the argument list by reference, so each must consume exactly what
 * its conversion calls for, or all later arguments shift. The wsprintfA pair runs the same parser
 * and then cuts the result to its fixed limit.
 */
#include "base/Format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/CodePage.h"

namespace vt {

namespace {

// Default and Long32 read the same 32-bit integer but stay separate because the modifier matters
// for text: %s is ANSI and %ls is UTF-16.
enum class Width { Default, Short, Long32, Long64, Pointer, Wide };

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Width size = Width::Default;
    char conversion = 0;
};

// Appends one conversion rendered by the C library from a rebuilt spec that
// carries the flags, width and precision, and the given length modifier and
// conversion.
template <typename T>
void AppendC(std::string& out, const Spec& spec, const char* modifier, char conversion, T value) {
    // The Windows modifier is not passed on, only the host one given by the caller. For example
    // %08I64x arrives with width 8 and flag 0 and becomes %08llx.
    std::string fmt = "%" + spec.flags;
    if (spec.width >= 0) {
        fmt += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        fmt += "." + std::to_string(spec.precision);
    }
    fmt += modifier;
    fmt += conversion;
    char small[128];
    const int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
    if (n < 0) {
        return;
    }
    // snprintf returns the length the full text needs, without the NUL. A result of 127 still fits
    // in the buffer; 128 or more, as from %200d, is formatted a second time into a string of
    // exactly n + 1 bytes.
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// Pads text to the conversion's width (left-justified with '-').
void AppendPadded(std::string& out, const Spec& spec, std::string_view text) {
    // An absent width (-1) counts as 0, and text longer than the width is never cut.
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t pad = text.size() < width ? width - text.size() : 0;
    const bool left = spec.flags.find('-') != std::string::npos;
    if (!left) {
        out.append(pad, spec.flags.find('0') != std::string::npos ? '0' : ' ');
    }
    out.append(text);
    if (left) {
        out.append(pad, ' ');
    }
}

// Converts len UTF-16 units to the ANSI code page. The length is passed explicitly, so the input
// needs no terminator; a failed conversion gives empty text.
std::string Narrow(const char16_t* wide, size_t len) {
    if (len == 0) {
        return {};
    }
    std::string bytes(len * 2, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(len), bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Decides whether a text argument is UTF-16. The modifiers l, w and I32 make either letter case
// wide; otherwise %S and %C are wide unless h is given, so %hS reads ANSI text.
bool IsWideText(const Spec& spec) {
    const bool upper = spec.conversion == 'S' || spec.conversion == 'C';
    if (spec.size == Width::Wide || spec.size == Width::Long32) {
        return true;
    }
    return upper && spec.size != Width::Short;
}

// A null pointer prints as (null) in both the wide and the ANSI branch, and the precision applies
// to that text too.
void AppendString(std::string& out, const Spec& spec, va_list& args) {
    std::string text;
    if (IsWideText(spec)) {
        const auto* wide = va_arg(args, const char16_t*);
        if (wide == nullptr) {
            text = "(null)";
        } else {
            size_t len = 0;
            while (wide[len] != 0 && (spec.precision < 0 || len < static_cast<size_t>(spec.precision))) {
                ++len;
            }
            text = Narrow(wide, len);
        }
    } else {
        const char* narrow = va_arg(args, const char*);
        if (narrow == nullptr) {
            narrow = "(null)";
        }
        size_t len = 0;
        while (narrow[len] != 0 && (spec.precision < 0 || len < static_cast<size_t>(spec.precision))) {
            ++len;
        }
        text.assign(narrow, len);
    }
    // The wide branch counted the precision in UTF-16 units; this second cut applies it to the
    // converted bytes. It also shortens the wide branch's null text: %.3ls with a null pointer
    // gives "(nu".
    if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
        text.resize(static_cast<size_t>(spec.precision));
    }
    Spec padOnly = spec;
    // Text is padded with spaces even when the 0 flag is given, so %05s with "ab" gives three
    // spaces and "ab". Removing the flag here keeps AppendPadded from filling with zeros.
    padOnly.flags.erase(std::remove(padOnly.flags.begin(), padOnly.flags.end(), '0'), padOnly.flags.end());
    AppendPadded(out, padOnly, text);
}

void AppendChar(std::string& out, const Spec& spec, va_list& args) {
    // Characters reach a variadic function promoted to int, so both kinds are read as int and
    // narrowed afterwards.
    const int value = va_arg(args, int);
    std::string text;
    if (IsWideText(spec)) {
        const char16_t unit = static_cast<char16_t>(value);
        text = Narrow(&unit, 1);
    } else {
        // A zero character is stored as a real NUL byte and counts towards the length of the
        // result.
        text.assign(1, static_cast<char>(value));
    }
    Spec padOnly = spec;
    padOnly.flags.clear();
    if (spec.flags.find('-') != std::string::npos) {
        padOnly.flags = "-";
    }
    AppendPadded(out, padOnly, text);
}

// Reads the argument at its Windows width, widens it (sign-extending for
// %d and %i) and renders it as a 64-bit value.
void AppendInteger(std::string& out, const Spec& spec, va_list& args) {
    const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
    uint64_t bits = 0;
    switch (spec.size) {
        case Width::Long64:
            bits = va_arg(args, uint64_t);
            break;
        case Width::Pointer:
            bits = va_arg(args, uintptr_t);
            break;
        case Width::Short: {
            // The argument arrives promoted to 32 bits; only its low 16 bits count. With 0xFFFF,
            // %hd prints -1 and %hu prints 65535.
            const auto value = static_cast<uint16_t>(va_arg(args, unsigned));
            bits =
                isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(value))) : value;
            break;
        }
        default: {
            // No modifier and 'l' both read a 32-bit value.
            const uint32_t value = va_arg(args, uint32_t);
            // Sign extension depends on the conversion. 0xFFFFFFFF becomes -1 for %d, but stays
            // 4294967295 for %u and prints as ffffffff for %x, not as sixteen digits.
            bits =
                isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))) : value;
            break;
        }
    }
    if (isSigned) {
        AppendC(out, spec, "ll", spec.conversion, static_cast<long long>(bits));
    } else {
        AppendC(out, spec, "ll", spec.conversion, static_cast<unsigned long long>(bits));
    }
}

// Parses the length modifier at p; returns the position after it.
const char* ParseSize(const char* p, Width& size) {
    if (std::strncmp(p, "I64", 3) == 0) {
        size = Width::Long64;
        return p + 3;
    }
    if (std::strncmp(p, "I32", 3) == 0) {
        size = Width::Long32;
        return p + 3;
    }
    if (std::strncmp(p, "ll", 2) == 0) {
        size = Width::Long64;
        return p + 2;
    }
    switch (*p) {
        case 'I':
        case 'z':
        case 't':
            size = Width::Pointer;
            return p + 1;
        case 'l':
            size = Width::Long32;
            return p + 1;
        case 'h':
            size = Width::Short;
            return p + 1;
        case 'w':
            size = Width::Wide;
            return p + 1;
        case 'L':
            size = Width::Long64;
            return p + 1;
        // Without a modifier nothing is consumed and size keeps the value the caller set.
        default:
            return p;
    }
}

}  // namespace

// A null format gives an empty string.
std::string FormatWinV(const char* format, va_list args, FormatFlavor flavor) {
    std::string out;
    if (format == nullptr) {
        return out;
    }
    va_list ap;
    // The helpers take a va_list by reference, and where va_list is an array type the parameter
    // has decayed to a pointer and cannot bind to it. The local copy can, and it also leaves the
    // caller's list where it was.
    va_copy(ap, args);
    const char* p = format;
    while (*p != 0) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        Spec spec;
        // The test for 0 comes first because strchr also finds the terminating NUL of its set and
        // would step past the end of the format.
        while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) {
            if (spec.flags.find(*p) == std::string::npos) {
                spec.flags.push_back(*p);
            }
            ++p;
        }
        if (*p == '*') {
            // The width argument comes before the value in the list. A negative one means
            // left-justified: -6 with the value 42 prints 42 followed by four spaces.
            spec.width = va_arg(ap, int);
            if (spec.width < 0) {
                spec.flags.push_back('-');
                spec.width = -spec.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (*p - '0');
                ++p;
            }
        }
        if (*p == '.') {
            ++p;
            // A dot without digits means precision 0, not an absent one.
            spec.precision = 0;
            if (*p == '*') {
                // A negative precision argument is kept as it is, and the helpers treat it as not
                // given.
                spec.precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec.precision = spec.precision * 10 + (*p - '0');
                    ++p;
                }
            }
        }
        p = ParseSize(p, spec.size);
        spec.conversion = *p;
        // The format ended inside a conversion. Its text is copied from the percent sign on, so
        // "abc%-5" comes out unchanged.
        if (spec.conversion == 0) {
            out.append(start);
            break;
        }
        ++p;
        switch (spec.conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                AppendInteger(out, spec, ap);
                break;
            case 's':
            case 'S':
                AppendString(out, spec, ap);
                break;
            case 'c':
            case 'C':
                AppendChar(out, spec, ap);
                break;
            case 'p': {
                Spec hex = spec;
                // Only left-justification is kept. The precision supplies the leading zeros, and
                // the width is applied afterwards with spaces: with 64-bit pointers, %20p prints
                // four spaces and sixteen digits.
                hex.flags = spec.flags.find('-') != std::string::npos ? "-" : "";
                hex.width = -1;
                hex.precision = static_cast<int>(sizeof(void*) * 2);
                std::string digits;
                AppendC(digits, hex, "ll", 'X', static_cast<unsigned long long>(va_arg(ap, uintptr_t)));
                AppendPadded(out, hex.flags.empty() ? Spec{"", spec.width} : Spec{"-", spec.width}, digits);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (flavor == FormatFlavor::Runtime) {
                    // The size modifier is ignored here: %Lf reads a plain double, since long
                    // double is the same type as double on Windows.
                    AppendC(out, spec, "", spec.conversion, va_arg(ap, double));
                } else {
                    // No argument is read, so "%f=%d" with the single argument 7 gives "f=7".
                    out.push_back(spec.conversion);
                }
                break;
            case 'n':
                // Writing through the argument is refused; it is consumed.
                (void)va_arg(ap, void*);
                break;
            default:
                // Unknown conversions are copied as their character.
                out.push_back(spec.conversion);
                break;
        }
    }
    va_end(ap);
    return out;
}

std::string FormatWin(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatWinV(format, args);
    va_end(args);
    return text;
}

}  // namespace vt

namespace {
constexpr size_t kUserFormatLimit = 1024;
}  // namespace

// The whole text is built first and then cut, so 2000 characters are stored as 1023 plus the NUL
// and the result is 1023. lpOut needs room for the text and its NUL, up to 1024 bytes.
extern "C" int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
    if (lpOut == nullptr) {
        return 0;
    }
    std::string text = vt::FormatWinV(lpFmt, arglist, vt::FormatFlavor::User);
    if (text.size() > kUserFormatLimit - 1) {
        text.resize(kUserFormatLimit - 1);
    }
    std::memcpy(lpOut, text.data(), text.size());
    lpOut[text.size()] = 0;
    return static_cast<int>(text.size());
}

extern "C" int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
    va_list args;
    va_start(args, lpFmt);
    const int n = wvsprintfA(lpOut, lpFmt, args);
    va_end(args);
    return n;
}
