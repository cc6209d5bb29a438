#include "WinInetApiBinding.h"

#include "base/LastError.h"

namespace vt::test {

bool WinInetApi::Load(std::string& why) {
    module = LoadLibraryA("wininet.dll");
    if (!module) {
        why = "LoadLibraryA(\"wininet.dll\") failed with " + std::to_string(GetLastError());
        return false;
    }
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name));
        if (!fn) {
            why += std::string(why.empty() ? "" : ", ") + "no export " + name;
            ok = false;
        }
    };
    bind(InternetOpenA, "InternetOpenA");
    bind(InternetSetStatusCallback, "InternetSetStatusCallback");
    bind(InternetSetOptionA, "InternetSetOptionA");
    bind(InternetQueryOptionA, "InternetQueryOptionA");
    bind(InternetCrackUrlA, "InternetCrackUrlA");
    bind(InternetConnectA, "InternetConnectA");
    bind(HttpOpenRequestA, "HttpOpenRequestA");
    bind(HttpSendRequestA, "HttpSendRequestA");
    bind(HttpQueryInfoA, "HttpQueryInfoA");
    bind(InternetQueryDataAvailable, "InternetQueryDataAvailable");
    bind(InternetReadFile, "InternetReadFile");
    bind(InternetCloseHandle, "InternetCloseHandle");
    bind(InternetGetLastResponseInfoA, "InternetGetLastResponseInfoA");
    bind(InternetGetConnectedState, "InternetGetConnectedState");
    bind(InternetAutodial, "InternetAutodial");
    bind(InternetAttemptConnect, "InternetAttemptConnect");
    return ok;
}

void WinInetApi::Unload() {
    if (module)
        FreeLibrary(module);
    module = nullptr;
}

}  // namespace vt::test
