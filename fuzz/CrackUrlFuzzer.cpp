// InternetCrackUrlA of the WinInet stand-in, loaded by name from the
// platform root as the modules load it, on any bytes (given with their
// length, so nothing past them may be read). Checks both ways of asking:
// pointers into the URL must lie inside it and agree with the copies made
// into buffers of exactly the right size, and a buffer one byte short must
// be refused with the size it needs.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzRoot.h"

namespace {

using CrackFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPURL_COMPONENTSA);
CrackFn g_crack = nullptr;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "crackurl: %s\n", what);
        std::abort();
    }
}

struct Field {
    LPSTR URL_COMPONENTSA::*pointer;
    DWORD URL_COMPONENTSA::*length;
};
constexpr Field kFields[] = {
    {&URL_COMPONENTSA::lpszScheme, &URL_COMPONENTSA::dwSchemeLength},
    {&URL_COMPONENTSA::lpszHostName, &URL_COMPONENTSA::dwHostNameLength},
    {&URL_COMPONENTSA::lpszUserName, &URL_COMPONENTSA::dwUserNameLength},
    {&URL_COMPONENTSA::lpszPassword, &URL_COMPONENTSA::dwPasswordLength},
    {&URL_COMPONENTSA::lpszUrlPath, &URL_COMPONENTSA::dwUrlPathLength},
    {&URL_COMPONENTSA::lpszExtraInfo, &URL_COMPONENTSA::dwExtraInfoLength},
};

URL_COMPONENTSA Empty() {
    URL_COMPONENTSA c;
    std::memset(&c, 0, sizeof c);
    c.dwStructSize = sizeof c;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vt::fuzz::ScratchDir();  // the platform root, before the loader looks at it
    HMODULE module = LoadLibraryA("wininet.dll");
    if (module != nullptr)
        g_crack = reinterpret_cast<CrackFn>(GetProcAddress(module, "InternetCrackUrlA"));
    if (g_crack == nullptr) {
        std::fprintf(stderr, "crackurl: cannot bind InternetCrackUrlA (error %u)\n",
                     static_cast<unsigned>(GetLastError()));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;  // a length of 0 means "up to the NUL", which needs a terminated string
    const char* url = reinterpret_cast<const char*>(data);
    const std::string_view whole(url, size);

    // Pointers into the URL.
    URL_COMPONENTSA at = Empty();
    for (const auto& f : kFields)
        at.*f.length = 1;
    const BOOL cracked = g_crack(url, static_cast<DWORD>(size), 0, &at);
    if (!cracked) {
        const DWORD error = GetLastError();
        Check(error == ERROR_INTERNET_INVALID_URL || error == ERROR_INTERNET_UNRECOGNIZED_SCHEME,
              "failure with an unexpected error");
        return 0;
    }
    std::vector<std::string> parts;
    for (const auto& f : kFields) {
        const char* p = at.*f.pointer;
        const DWORD n = at.*f.length;
        if (p == nullptr) {
            Check(n == 0, "null part with a length");
            parts.emplace_back();
            continue;
        }
        Check(p >= url && p + n <= url + size, "part outside the URL");
        parts.emplace_back(p, n);
    }
    Check(at.nScheme != INTERNET_SCHEME_UNKNOWN, "cracked with an unknown scheme");
    Check(whole.find(parts[0]) == 0, "scheme is not where the URL starts");

    // Copies into buffers of exactly the size needed, each on the heap.
    std::vector<std::vector<char>> buffers;
    URL_COMPONENTSA copy = Empty();
    for (size_t i = 0; i < std::size(kFields); ++i) {
        buffers.emplace_back(parts[i].size() + 1);
        copy.*kFields[i].pointer = buffers.back().data();
        copy.*kFields[i].length = static_cast<DWORD>(buffers.back().size());
    }
    Check(g_crack(url, static_cast<DWORD>(size), 0, &copy), "copying into exact buffers failed");
    for (size_t i = 0; i < std::size(kFields); ++i) {
        Check(copy.*kFields[i].length == parts[i].size(), "copied length differs");
        Check(std::memcmp(buffers[i].data(), parts[i].data(), parts[i].size()) == 0, "copy differs");
        Check(buffers[i][parts[i].size()] == '\0', "copy not terminated");
    }
    Check(copy.nPort == at.nPort && copy.nScheme == at.nScheme, "port or scheme differs");

    // One byte short, for the first part that is not empty.
    for (size_t i = 0; i < std::size(kFields); ++i) {
        if (parts[i].empty())
            continue;
        std::vector<char> small(parts[i].size());
        URL_COMPONENTSA one = Empty();
        one.*kFields[i].pointer = small.data();
        one.*kFields[i].length = static_cast<DWORD>(small.size());
        Check(!g_crack(url, static_cast<DWORD>(size), 0, &one), "a short buffer was accepted");
        Check(GetLastError() == ERROR_INSUFFICIENT_BUFFER, "short buffer: wrong error");
        Check(one.*kFields[i].length == parts[i].size() + 1, "short buffer: wrong size needed");
        break;
    }
    return 0;
}
