/*
 * Splits a URL into its parts from left to right: scheme, then user info, host and port for
 * schemes that take an authority, then path and extra. The scheme table decides which route is
 * taken and supplies the default port. Nothing is unescaped. Each failure sets error and returns
 * nullopt; success leaves error untouched.
 */
#include "wininet/UrlCracker.h"

#include "wininet/TextCompare.h"

#include <cctype>

namespace vt::wininet {

namespace {

struct SchemeEntry {
    std::string_view name;
    INTERNET_SCHEME scheme;
    // Used when the URL names no port; 0 where the table has no default.
    INTERNET_PORT port;
    bool hierarchical;  // scheme "//" authority
};

constexpr SchemeEntry kSchemes[] = {
    {"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT, true},
    {"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true},
    {"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT, true},
    {"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT, true},
    {"file", INTERNET_SCHEME_FILE, 0, true},
    {"news", INTERNET_SCHEME_NEWS, 0, false},
    {"mailto", INTERNET_SCHEME_MAILTO, 0, false},
    {"socks", INTERNET_SCHEME_SOCKS, 1080, true},
    {"javascript", INTERNET_SCHEME_JAVASCRIPT, 0, false},
    {"vbscript", INTERNET_SCHEME_VBSCRIPT, 0, false},
    {"res", INTERNET_SCHEME_RES, 0, false},
};

bool SchemeChar(char c) {
    // The cast matters: isalnum is undefined for negative char values, which bytes above 0x7F can
    // be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<UrlParts> CrackUrl(std::string_view url, DWORD& error) {
    UrlParts parts;
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return std::nullopt;
    }
    parts.scheme = url.substr(0, colon);
    for (char c : parts.scheme) {
        if (!SchemeChar(c)) {
            error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
            return std::nullopt;
        }
    }
    const SchemeEntry* entry = nullptr;
    for (const auto& e : kSchemes) {
        if (EqualsNoCase(e.name, parts.scheme))
            entry = &e;
    }
    if (!entry) {
        error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return std::nullopt;
    }
    parts.nScheme = entry->scheme;
    std::string_view rest = url.substr(colon + 1);
    // Without an authority everything after the colon becomes the path, a '?' included:
    // "mailto:a?b" gives path "a?b" and no extra.
    if (!entry->hierarchical) {
        parts.path = rest;
        return parts;
    }
    if (!rest.starts_with("//")) {
        error = ERROR_INTERNET_INVALID_URL;
        return std::nullopt;
    }
    rest.remove_prefix(2);
    // The authority is cut off before '@' and ':' are looked for, so those characters in a path or
    // query are not taken for user info or a port.
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail =
        authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

    // The last '@' ends the user info but the first ':' splits it, so "u:p@q@h" gives user "u",
    // password "p@q" and host "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const size_t sep = info.find(':');
        parts.user = info.substr(0, sep);
        if (sep != std::string_view::npos)
            parts.password = info.substr(sep + 1);
    }
    std::string_view portText;
    // A bracketed host contains colons itself, so the port is sought only after ']': "[::1]:81"
    // gives host "::1" and port 81.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = ERROR_INTERNET_INVALID_URL;
            return std::nullopt;
        }
        parts.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = ERROR_INTERNET_INVALID_URL;
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const size_t sep = authority.find(':');
        parts.host = authority.substr(0, sep);
        if (sep != std::string_view::npos)
            portText = authority.substr(sep + 1);
    }
    if (parts.host.empty() && entry->scheme != INTERNET_SCHEME_FILE) {
        error = ERROR_INTERNET_INVALID_URL;
        return std::nullopt;
    }
    parts.port = entry->port;
    // A bare trailing colon, as in "h:", keeps the default port.
    if (!portText.empty()) {
        unsigned value = 0;
        for (char c : portText) {
            // Checking the limit at each digit also stops value from overflowing on long input:
            // "65536" reaches 6553, then 65536, and is refused.
            if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 65535) {
                error = ERROR_INTERNET_INVALID_URL;
                return std::nullopt;
            }
        }
        parts.port = static_cast<INTERNET_PORT>(value);
    }
    // tail is empty or starts with '/', '?' or '#'. "/a?x#y" gives path "/a" and extra "?x#y";
    // "?x" leaves the path empty.
    const size_t extraStart = tail.find_first_of("?#");
    parts.path = tail.substr(0, extraStart);
    if (extraStart != std::string_view::npos)
        parts.extra = tail.substr(extraStart);
    return parts;
}

}  // namespace vt::wininet
