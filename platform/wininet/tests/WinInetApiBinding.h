// The stand-in's functions bound by name from wininet.dll, loaded through the
// platform loader from the current platform root, as the request control
// binds them.
#pragma once

#include <string>

#include "base/Loader.h"
#include "wininet/WinInetApi.h"

namespace vt::test {

struct WinInetApi {
    HMODULE module = nullptr;
    decltype(&::InternetOpenA) InternetOpenA = nullptr;
    decltype(&::InternetSetStatusCallback) InternetSetStatusCallback = nullptr;
    decltype(&::InternetSetOptionA) InternetSetOptionA = nullptr;
    decltype(&::InternetQueryOptionA) InternetQueryOptionA = nullptr;
    decltype(&::InternetCrackUrlA) InternetCrackUrlA = nullptr;
    decltype(&::InternetConnectA) InternetConnectA = nullptr;
    decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
    decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
    decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
    decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;
    decltype(&::InternetReadFile) InternetReadFile = nullptr;
    decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
    decltype(&::InternetGetLastResponseInfoA) InternetGetLastResponseInfoA = nullptr;
    decltype(&::InternetGetConnectedState) InternetGetConnectedState = nullptr;
    decltype(&::InternetAutodial) InternetAutodial = nullptr;
    decltype(&::InternetAttemptConnect) InternetAttemptConnect = nullptr;

    // Loads "wininet.dll" by name and binds every function; on failure
    // returns false with the reason (the missing name or the load error).
    bool Load(std::string& why);
    void Unload();
};

}  // namespace vt::test
