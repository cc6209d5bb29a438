/*
 * Turns a message id or caller string into finished text in stages, each taking the previous
 * stage's string. FormatMessageA picks the raw message, highestInsert sizes the argument list,
 * InsertArguments reads the values, expand resolves escapes and inserts through formatInsert, and
 * wrap breaks long lines. The argument count must be known before any value is read, since a
 * va_list can't be rewound. Failures travel back as an empty optional plus an error code, which
 * FormatMessageA hands to SetLastError before returning 0. LocalAlloc and LocalFree are thin
 * layers over the C heap and supply the allocated output buffer.
 */
#include "resource/FormatMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/LastError.h"
#include "base/WinError.h"
#include "resource/MessageTable.h"
#include "resource/ModuleResources.h"
#include "resource/TextConversion.h"

namespace {

constexpr uint16_t kRtMessageTable = 11;
constexpr uint16_t kLangUserDefault = 0x400;
constexpr uint16_t kLangSystemDefault = 0x800;

// The message from the module's table; error tells why there is none.
std::optional<std::string> messageOf(HMODULE module, DWORD id, DWORD language, DWORD& error) {
    const auto* directory = vt::rsrc::DirectoryOfModule(module, error);
    if (!directory)
        return std::nullopt;
    // Zero and the two default ids express no preference, so Find gets language 0 with its flag
    // false. A specific id is narrowed to 16 bits and passed with the flag true.
    bool anyLanguage = language == 0 || language == kLangUserDefault || language == kLangSystemDefault;
    const auto* leaf =
        directory->Find(vt::rsrc::ResourceId::Number(kRtMessageTable), vt::rsrc::ResourceId::Number(1),
                        anyLanguage ? 0 : static_cast<uint16_t>(language), !anyLanguage, error);
    if (!leaf)
        return std::nullopt;
    // Reaching this point means a table exists, so a miss here concerns the id alone and gets its
    // own error code.
    auto text = vt::rsrc::FindMessage(vt::rsrc::ResourceDirectory::Data(*leaf), id);
    if (!text)
        error = ERROR_MR_MID_NOT_FOUND;
    return text;
}

// The arguments of the inserts, fetched once in order of their numbers.
class InsertArguments {
public:
    // Reads values 1 to count in one forward pass, because a message may use %2 before %1 or
    // repeat an insert, while va_arg can only move on. Each variadic argument is taken as one
    // DWORD_PTR. The caller's list or array must hold at least count values; a null list leaves
    // values_ empty, so has() is false for every number.
    InsertArguments(DWORD flags, va_list* list, int count) {
        if (list == nullptr)
            return;
        if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
            const auto* array = reinterpret_cast<const DWORD_PTR*>(list);
            values_.assign(array, array + count);
        } else {
            for (int i = 0; i < count; ++i)
                values_.push_back(va_arg(*list, DWORD_PTR));
        }
    }
    // Insert numbers start at 1 while the vector starts at 0. Call this before at(), which does no
    // range check of its own.
    bool has(int n) const { return n >= 1 && static_cast<size_t>(n) <= values_.size(); }
    DWORD_PTR at(int n) const { return values_[static_cast<size_t>(n - 1)]; }

private:
    std::vector<DWORD_PTR> values_;
};

// Runs snprintf twice: once without a buffer to learn the length, then into a string of that size.
// The pattern must hold exactly one conversion, and it must match T, as formatInsert arranges.
// Empty output and a formatting error both give an empty string.
template <typename T>
std::string printed(const std::string& pattern, T value) {
    int n = std::snprintf(nullptr, 0, pattern.c_str(), value);
    if (n <= 0)
        return {};
    // The extra byte is for the terminator snprintf writes; the resize below removes it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// One insert with its printf-style format ("s" when none was given), with the
// Windows meaning of the length modifiers (l is 32 bits; ll and I64 64).
std::optional<std::string> formatInsert(const std::string& format, DWORD_PTR value) {
    // Rebuilds the format for the host's printf instead of passing it through, since the host's l
    // may be 64 bits wide. For "08lx" the flags and width give "%08", the l is consumed, and the
    // result is "%08x" with a 32-bit value; "I64d" becomes "%lld". A '*' width isn't copied, so
    // such a format is rejected below.
    size_t i = 0;
    std::string pattern = "%";
    while (i < format.size() && std::strchr("-+ #0123456789.", format[i]))
        pattern.push_back(format[i++]);
    bool wide64 = false, wideText = false;
    if (format.compare(i, 3, "I64") == 0)
        wide64 = true, i += 3;
    else if (format.compare(i, 3, "I32") == 0)
        i += 3;
    else if (format.compare(i, 2, "ll") == 0)
        wide64 = true, i += 2;
    else if (i < format.size() && (format[i] == 'l' || format[i] == 'w'))
        wideText = format[i] == 'w' || format[i] == 'l', i += 1;
    else if (i < format.size() && format[i] == 'h')
        i += 1;
    // Exactly one character, the conversion, must remain. This rejects an empty format as well as
    // trailing text such as "d items".
    if (i + 1 != format.size())
        return std::nullopt;
    char conversion = format[i];
    switch (conversion) {
        case 's':
        case 'S': {
            if (value == 0)
                return printed(pattern + "s", "(null)");
            if (conversion == 'S' || wideText) {
                // WCHAR units are 16 bits, so the host's own wide-string conversion may not fit
                // them. The text is measured up to its zero unit and converted first; a precision
                // therefore counts converted bytes, and the wide string needs its terminator even
                // when a precision is given.
                const auto* w = reinterpret_cast<const WCHAR*>(value);
                size_t n = 0;
                while (w[n])
                    ++n;
                return printed(pattern + "s", vt::rsrc::ToAnsi(std::u16string_view(w, n)).c_str());
            }
            return printed(pattern + "s", reinterpret_cast<const char*>(value));
        }
        case 'c':
            return printed(pattern + "c", static_cast<int>(static_cast<unsigned char>(value)));
        case 'd':
        case 'i':
            if (wide64)
                return printed(pattern + "lld", static_cast<long long>(value));
            // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF prints as -1 here, but as
            // 4294967295 with I64d.
            return printed(pattern + "d", static_cast<int32_t>(value));
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (wide64)
                return printed(pattern + "ll" + conversion, static_cast<unsigned long long>(value));
            return printed(pattern + conversion, static_cast<uint32_t>(value));
        case 'p':
            return printed(pattern + "p", reinterpret_cast<void*>(value));
        default:
            return std::nullopt;
    }
}

// The highest insert number in the message (0 when none).
int highestInsert(const std::string& message) {
    int highest = 0;
    for (size_t i = 0; i + 1 < message.size(); ++i) {
        if (message[i] != '%')
            continue;
        char c = message[i + 1];
        if (c >= '1' && c <= '9') {
            int n = c - '0';
            if (i + 2 < message.size() && message[i + 2] >= '0' && message[i + 2] <= '9')
                n = n * 10 + (message[i + 2] - '0');
            highest = std::max(highest, n);
        }
        ++i;  // skip the escaped character, so "%%1" is no insert
    }
    return highest;
}

// Expands escapes and inserts. Returns nullopt with error set on a bad insert.
std::optional<std::string> expand(const std::string& message, DWORD flags, const InsertArguments& args,
                                  DWORD& error) {
    bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Any width setting drops the message's own line breaks; %n stays.
    bool ignoreLineBreaks = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0;
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        // When breaks are dropped, a CR LF pair becomes a single space: the CR adds it and the LF
        // right after adds nothing. A lone CR or LF also becomes a space.
        if (c == '\r' || c == '\n') {
            if (!ignoreLineBreaks) {
                out.push_back(c);
            } else if (!(c == '\n' && i > 0 && message[i - 1] == '\r')) {
                out.push_back(' ');
            }
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // A lone '%' at the very end has nothing to escape and is dropped.
        if (i + 1 >= message.size())
            break;
        char e = message[++i];
        if (e == '0')
            return out;  // ends the message without a line break
        if (e == 'n') {
            out += "\r\n";
            continue;
        }
        if (!(e >= '1' && e <= '9')) {
            out.push_back(e);  // %% %. %! and "% " stand for the character itself
            continue;
        }
        // Remembers where the '%' stands, so the whole insert can be copied back unchanged when
        // inserts are ignored.
        size_t start = i - 1;
        int n = e - '0';
        if (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9')
            n = n * 10 + (message[++i] - '0');
        std::string format = "s";
        if (i + 1 < message.size() && message[i + 1] == '!') {
            // In "%1!d!" the search starts at index 3 and finds the closing mark at 4, giving the
            // format "d". Setting i to 4 lets the loop continue just behind the insert.
            size_t close = message.find('!', i + 2);
            if (close == std::string::npos) {
                error = ERROR_INVALID_PARAMETER;
                return std::nullopt;
            }
            format = message.substr(i + 2, close - i - 2);
            i = close;
        }
        // The insert is copied with its number and format, ready for a later formatting pass.
        // Other escapes are still expanded in this mode, so "%%" becomes "%".
        if (ignoreInserts) {
            out += message.substr(start, i + 1 - start);
            continue;
        }
        // A number without a value and a format that can't be handled end the same way, and the
        // text built so far is discarded.
        std::optional<std::string> text = args.has(n) ? formatInsert(format, args.at(n)) : std::nullopt;
        if (!text) {
            error = ERROR_INVALID_PARAMETER;
            return std::nullopt;
        }
        out += *text;
    }
    return out;
}

// Breaks lines longer than width at their last space; words longer than a
// line stay whole. Existing CR LF pairs are hard breaks.
std::string wrap(const std::string& text, size_t width) {
    std::string out;
    size_t lineStart = 0;
    size_t lastSpace = std::string::npos;
    // Works on the output as it grows and looks back once a line is too long. With width 5, "aaa
    // bbb" reaches "aaa bb", six characters, so the space at index 3 becomes CR LF and the new
    // line starts at index 5 with "bb" already on it.
    for (char c : text) {
        out.push_back(c);
        if (c == '\n' && out.size() >= 2 && out[out.size() - 2] == '\r') {
            lineStart = out.size();
            lastSpace = std::string::npos;
            continue;
        }
        if (c == ' ')
            lastSpace = out.size() - 1;
        if (out.size() - lineStart > width && lastSpace != std::string::npos) {
            out.replace(lastSpace, 1, "\r\n");
            lineStart = lastSpace + 2;
            // The text already moved to the new line came after the last space, so it holds no
            // break point yet.
            lastSpace = std::string::npos;
        }
    }
    return out;
}

}  // namespace

extern "C" {

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Stays in force when no module lookup is requested, so that the system lookup's error can
    // replace it.
    DWORD error = ERROR_MR_MID_NOT_FOUND;
    std::optional<std::string> message;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (lpSource == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        message = static_cast<const char*>(lpSource);
    } else {
        if (!(dwFlags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The module's own table first, then the system's.
        if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE)
            message = messageOf(static_cast<HMODULE>(const_cast<void*>(lpSource)), dwMessageId, dwLanguageId,
                                error);
        if (!message && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
            DWORD systemError = 0;
            message = messageOf(vt::rsrc::PlatformModule(), dwMessageId, dwLanguageId, systemError);
            // A missing language in the module's table is the more specific answer and survives a
            // different failure in the system's table. A missing language in either table is
            // therefore what gets reported.
            if (error != ERROR_RESOURCE_LANG_NOT_FOUND || systemError == ERROR_RESOURCE_LANG_NOT_FOUND)
                error = systemError;
        }
        if (!message) {
            // A module without any message table has no message either.
            if (error != ERROR_RESOURCE_LANG_NOT_FOUND)
                error = ERROR_MR_MID_NOT_FOUND;
            SetLastError(error);
            return 0;
        }
    }

    bool ignoreInserts = dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // With inserts ignored the count is 0, so Arguments may be null and no value is read from it.
    int inserts = ignoreInserts ? 0 : highestInsert(*message);
    if (inserts > 0 && Arguments == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    InsertArguments args(dwFlags, Arguments, inserts);
    auto text = expand(*message, dwFlags, args, error);
    if (!text) {
        SetLastError(error);
        return 0;
    }
    DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // The full mask means no width limit: expand has already dropped the breaks, and wrapping must
    // not happen at 255.
    if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        text = wrap(*text, width);

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here nSize is a minimum, not a limit; the buffer grows to fit the text and its
        // terminator.
        size_t bytes = std::max<size_t>(nSize, text->size() + 1);
        auto* buffer = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (buffer == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(buffer, text->c_str(), text->size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = buffer;
    } else {
        // The terminator must fit too: ten characters need nSize 11. On failure lpBuffer is left
        // untouched.
        if (text->size() + 1 > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, text->c_str(), text->size() + 1);
    }
    return static_cast<DWORD>(text->size());
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // A request for zero bytes still asks for one, so a null result means failure and nothing
    // else.
    void* p =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (p == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Takes pointers from LocalAlloc, which share the same C heap. Null is accepted, as free ignores
// it.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"
