// The WinInet stand-in's header handling, through its exports in
// synchronous mode: the caller's header text given to HttpSendRequestA, and
// the response a loopback server answers with, queried through
// HttpQueryInfoA at every level the modules use and read to its end. Every
// text query must keep the buffer contract: a buffer one byte short is
// refused with ERROR_INSUFFICIENT_BUFFER and the size needed, a buffer of
// that size gets the text and its NUL. A repeated header is read by index
// to its end, and the index only ever moves forward.
//
// The process moves into a private network namespace first, so that no
// fuzzed redirect can reach beyond loopback.
#include <windows.h>
#include <wininet.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzRoot.h"
#include "ResponseServer.h"

namespace {

#define BIND(name) decltype(&::name) name = nullptr
struct Api {
    BIND(InternetOpenA);
    BIND(InternetSetOptionA);
    BIND(InternetConnectA);
    BIND(HttpOpenRequestA);
    BIND(HttpSendRequestA);
    BIND(HttpQueryInfoA);
    BIND(InternetReadFile);
    BIND(InternetCloseHandle);
};
#undef BIND
Api g_api;
vt::fuzz::ResponseServer* g_server = nullptr;
HINTERNET g_root = nullptr;
HINTERNET g_connection = nullptr;

const char kAddress[] = "127.0.0.91";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "httpquery: %s\n", what);
        std::abort();
    }
}

template <typename Fn>
void Bind(HMODULE module, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
    Check(fn != nullptr, name);
}

// Queries one text level; the value, or false when the stand-in has none.
bool QueryText(HINTERNET request, DWORD level, std::string& value) {
    DWORD length = 0;
    // No room at all: the size needed, including the NUL.
    Check(!g_api.HttpQueryInfoA(request, level, nullptr, &length, nullptr), "a query without room succeeded");
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
        Check(error == ERROR_HTTP_HEADER_NOT_FOUND, "a query failed with an unexpected error");
        return false;
    }
    Check(length >= 1 && length < (1u << 24), "implausible size needed");
    const DWORD needed = length;
    if (needed >= 2) {
        std::vector<char> small(needed - 1);
        DWORD smallLength = needed - 1;
        Check(!g_api.HttpQueryInfoA(request, level, small.data(), &smallLength, nullptr) &&
                  GetLastError() == ERROR_INSUFFICIENT_BUFFER && smallLength == needed,
              "a buffer one byte short was not refused with the size needed");
    }
    std::vector<char> buffer(needed);
    DWORD got = needed;
    Check(g_api.HttpQueryInfoA(request, level, buffer.data(), &got, nullptr),
          "a buffer of the size needed was refused");
    Check(got < needed && buffer[got] == '\0', "text not ended by a NUL inside the size needed");
    value.assign(buffer.data(), got);
    return true;
}

// Reads every occurrence of a header by index; the index moves by one per
// value found and stays on the first one missing.
void QueryAllOf(HINTERNET request, const char* name) {
    DWORD index = 0;
    for (int i = 0; i < 64; ++i) {
        std::vector<char> buffer(8192);
        std::strcpy(buffer.data(), name);
        DWORD length = static_cast<DWORD>(buffer.size());
        const DWORD before = index;
        if (!g_api.HttpQueryInfoA(request, HTTP_QUERY_CUSTOM, buffer.data(), &length, &index)) {
            const DWORD error = GetLastError();
            Check(error == ERROR_HTTP_HEADER_NOT_FOUND || error == ERROR_INSUFFICIENT_BUFFER,
                  "a custom query failed with an unexpected error");
            Check(index == before, "the index moved on a failed query");
            return;
        }
        Check(index == before + 1, "the index did not move by one");
        Check(length < buffer.size() && buffer[length] == '\0', "custom value not ended by a NUL");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vt::fuzz::EnterPrivateNetwork();
    vt::fuzz::ScratchDir();
    g_server = new vt::fuzz::ResponseServer(kAddress);
    HMODULE module = LoadLibraryA("wininet.dll");
    Check(module != nullptr, "cannot load wininet.dll");
    Bind(module, g_api.InternetOpenA, "InternetOpenA");
    Bind(module, g_api.InternetSetOptionA, "InternetSetOptionA");
    Bind(module, g_api.InternetConnectA, "InternetConnectA");
    Bind(module, g_api.HttpOpenRequestA, "HttpOpenRequestA");
    Bind(module, g_api.HttpSendRequestA, "HttpSendRequestA");
    Bind(module, g_api.HttpQueryInfoA, "HttpQueryInfoA");
    Bind(module, g_api.InternetReadFile, "InternetReadFile");
    Bind(module, g_api.InternetCloseHandle, "InternetCloseHandle");
    g_root = g_api.InternetOpenA("fuzz", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    Check(g_root != nullptr, "InternetOpenA failed");
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
        DWORD ms = 5000;
        g_api.InternetSetOptionA(g_root, option, &ms, sizeof ms);
    }
    g_connection =
        g_api.InternetConnectA(g_root, kAddress, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    Check(g_connection != nullptr, "InternetConnectA failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool follow = input.ConsumeBool();
    const std::string callerHeaders = input.ConsumeRandomLengthString(512);
    const std::string response = input.ConsumeRemainingBytesAsString();
    g_server->Arm({response});

    DWORD flags = INTERNET_FLAG_RELOAD | (follow ? 0 : INTERNET_FLAG_NO_AUTO_REDIRECT);
    HINTERNET request =
        g_api.HttpOpenRequestA(g_connection, "GET", "/fuzz", nullptr, nullptr, nullptr, flags, 0);
    Check(request != nullptr, "HttpOpenRequestA failed");
    if (g_api.HttpSendRequestA(request, callerHeaders.data(), static_cast<DWORD>(callerHeaders.size()),
                               nullptr, 0)) {
        std::string value;
        if (QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF, value))
            Check(value.size() >= 2 && value.ends_with("\r\n"), "raw headers not ended by an empty line");
        for (DWORD level :
             {HTTP_QUERY_RAW_HEADERS, HTTP_QUERY_VERSION, HTTP_QUERY_STATUS_CODE, HTTP_QUERY_STATUS_TEXT,
              HTTP_QUERY_CONTENT_TYPE, HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_LOCATION, HTTP_QUERY_SERVER}) {
            QueryText(request, level, value);
        }
        DWORD number = 0, length = sizeof number;
        g_api.HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &length,
                             nullptr);
        length = sizeof number;
        g_api.HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length,
                             nullptr);
        // A repeated header, by index to its end.
        for (const char* name : {"Set-Cookie", "x-a"})
            QueryAllOf(request, name);
        char buffer[1024];
        DWORD read = 0;
        size_t total = 0;
        while (g_api.InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
            total += read;
            Check(total <= (64u << 20), "more body than any fuzzed response holds");
        }
    }
    Check(g_api.InternetCloseHandle(request), "InternetCloseHandle failed");
    return 0;
}
