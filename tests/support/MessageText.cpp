/*
 * Looks an error number up in the message tables of wininet.dll and the system, returning an empty
 * string when the lookup fails.
 */
#include "support/MessageText.h"

namespace vt::test {

std::string MessageText(DWORD dwError) {
    HINSTANCE hWinInet = LoadLibraryA("wininet.dll");
    char text[1024] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                   hWinInet, dwError, 0, text, sizeof text, nullptr);
    if (hWinInet != nullptr)
        FreeLibrary(hWinInet);
    return text;
}

}  // namespace vt::test
