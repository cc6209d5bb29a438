#include "HostSupport.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "vtplatform.h"

namespace vthost {

std::string Utf8(BSTR bstr) {
    int chars = bstr != nullptr ? static_cast<int>(SysStringLen(bstr)) : 0;
    if (chars == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, bstr, chars, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, bstr, chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

BSTR AnsiBstr(const std::string& bytes) {
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                    nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    if (chars > 0 && out != nullptr)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, chars);
    return out;
}

std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void PrintJson(const nlohmann::ordered_json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void UsageError(const char* command, const char* synopsis, const std::string& why) {
    std::fprintf(stderr, "vthost %s: %s (usage: %s; vthost %s --help lists the options)\n", command,
                 why.c_str(), synopsis, command);
}

bool EnsureRegistered(const char* progId, const char* file, bool quiet) {
    CLSID clsid;
    std::u16string wide(progId, progId + std::strlen(progId));
    if (CLSIDFromProgID(wide.c_str(), &clsid) == S_OK)
        return true;
    HMODULE module = LoadLibraryA(file);
    if (module == nullptr) {
        std::fprintf(stderr, "vthost: cannot load %s (error %u)\n", file,
                     static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    FreeLibrary(module);
    if (hr != S_OK) {
        std::fprintf(stderr, "vthost: registering %s failed (0x%08X)\n", file, static_cast<unsigned>(hr));
        return false;
    }
    if (!quiet)
        std::fprintf(stderr, "vthost: registered %s in %s\n", file, VtRootDirectory().c_str());
    return true;
}

}  // namespace vthost
