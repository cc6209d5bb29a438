// A minimal WinInet library for the connection check: it opens a root handle
// but has neither InternetGetConnectedState nor InternetAutodial, so the
// check must fall through to InternetAttemptConnect (built only when
// TINYINET_ATTEMPT is defined). InternetAttemptConnect answers the number in
// the environment variable TINYINET_ATTEMPT_RESULT (0 when unset). URLs fail
// to split with ERROR_INTERNET_UNRECOGNIZED_SCHEME, so a request that got
// past the check shows it by that number; with TINYINET_CRACK=1 they split
// (to an empty host), and the request then meets the missing
// InternetConnectA.
#include <windows.h>
#include <wininet.h>

#include <cstdlib>

extern "C" {

HINTERNET WINAPI InternetOpenA(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
    return reinterpret_cast<HINTERNET>(static_cast<DWORD_PTR>(0x101));
}

INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET, INTERNET_STATUS_CALLBACK) {
    return NULL;
}

BOOL WINAPI InternetCrackUrlA(LPCSTR, DWORD, DWORD, LPURL_COMPONENTSA) {
    const char* crack = std::getenv("TINYINET_CRACK");
    if (crack != NULL && crack[0] == '1')
        return TRUE;
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return FALSE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET) {
    return TRUE;
}

#ifdef TINYINET_ATTEMPT
DWORD WINAPI InternetAttemptConnect(DWORD) {
    const char* value = std::getenv("TINYINET_ATTEMPT_RESULT");
    return value != NULL ? static_cast<DWORD>(std::strtoul(value, NULL, 10)) : 0;
}
#endif

}  // extern "C"
