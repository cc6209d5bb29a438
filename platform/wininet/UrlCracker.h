// InternetCrackUrlA's parsing: splits a URL into the parts of
// URL_COMPONENTSA without touching the caller's structure.
#pragma once

#include <optional>
#include <string_view>

#include "wininet/WinInetApi.h"

namespace vt::wininet {

struct UrlParts {
    std::string_view scheme;
    INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
    std::string_view host;   // without the brackets of an IPv6 literal
    INTERNET_PORT port = 0;  // the scheme's default when the URL names none
    std::string_view user;
    std::string_view password;
    std::string_view path;
    std::string_view extra;  // "?query" and/or "#fragment"
};

// The parts of url, or the WinInet error (ERROR_INTERNET_INVALID_URL,
// ERROR_INTERNET_UNRECOGNIZED_SCHEME) in error.
std::optional<UrlParts> CrackUrl(std::string_view url, DWORD& error);

}  // namespace vt::wininet
