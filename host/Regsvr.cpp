// vthost regsvr: calls a module's self-registration entry point and reports
// the outcome with its HRESULT.
#include <ole2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "Commands.h"

namespace vthost {

namespace {

typedef HRESULT (*RegisterFn)();

}  // namespace

int RunRegsvr(int argc, char** argv) {
    bool unregister = false;
    const char* module = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (module == nullptr)
            module = argv[i];
        else
            module = "";
    }
    if (module == nullptr || *module == 0) {
        std::fputs("usage: vthost regsvr [/u] MODULE\n", stderr);
        return 2;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE handle = LoadLibraryA(module);
    if (handle == nullptr) {
        std::fprintf(stderr, "vthost: cannot load %s (error %u)\n", module,
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    auto fn = reinterpret_cast<RegisterFn>(GetProcAddress(handle, entry));
    if (fn == nullptr) {
        std::fprintf(stderr, "vthost: %s has no %s\n", module, entry);
        FreeLibrary(handle);
        return 1;
    }
    HRESULT hr = fn();
    const char* text = OleErrorText(hr);
    if (hr == S_OK) {
        std::printf("%s in %s succeeded (0x%08X)\n", entry, module, static_cast<unsigned>(hr));
    } else {
        std::fprintf(stderr, "%s in %s failed (0x%08X)%s%s\n", entry, module, static_cast<unsigned>(hr),
                     text != nullptr ? ": " : "", text != nullptr ? text : "");
    }
    FreeLibrary(handle);
    return hr == S_OK ? 0 : 1;
}

}  // namespace vthost
