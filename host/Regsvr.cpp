// vthost regsvr: calls a module's self-registration entry point and reports
// the outcome with its HRESULT.
#include <ole2.h>
#include <windows.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Commands.h"
#include "HostSupport.h"
#include "vtplatform.h"

namespace vthost {

namespace {

// Loads one module, calls its registration or unregistration entry point and turns the result into
// an exit status. RunRegsvr parses the arguments, picks the entry point's name, loads the module,
// looks the function up and calls it through this type. From the load on, each path that got a
// handle frees it before returning.
typedef HRESULT (*RegisterFn)();

const char kSynopsis[] = "vthost regsvr [/u] MODULE";

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost regsvr [/u] MODULE\n"
        "\n"
        "Loads MODULE (a file name, looked up like LoadLibrary does, or a path) and\n"
        "calls its DllRegisterServer, or its DllUnregisterServer with /u.\n"
        "\n"
        "options:\n"
        "  /u, -u              unregister instead of register\n"
        "  -h, --help          show this text\n"
        "\n"
        "A module that cannot be loaded is explained: error 126 names the paths\n"
        "tried, error 193 a file that is not a module of this platform.\n"
        "Exit status: 0 the entry point returned S_OK, 1 it failed or MODULE could\n"
        "not be loaded, 2 usage error.\n",
        out);
}

// Loads MODULE as LoadLibrary does. The loader adds ".dll" to a name
// without an extension; when that is not found but the file exists as
// given, the file itself is what the user meant, and is loaded (a trailing
// dot tells the loader the name has no extension). A program such as
// /bin/ls then fails as what it is: not a module.
HMODULE LoadModule(const std::string& module) {
    HMODULE handle = LoadLibraryA(module.c_str());
    if (handle != nullptr || GetLastError() != ERROR_MOD_NOT_FOUND)
        return handle;
    const std::string file = module.substr(module.find_last_of("/\\") + 1);
    struct stat st {};
    if (file.find('.') != std::string::npos || module.find_first_of("/\\") == std::string::npos ||
        stat(VtHostPath(module.c_str()).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryA((module + ".").c_str());
}

}  // namespace

int RunRegsvr(int argc, char** argv) {
    bool unregister = false;
    const char* module = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "/u" || arg == "-u") {
            unregister = true;
        } else if (arg == "--" && module == nullptr && i + 1 < argc) {
            module = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError("regsvr", kSynopsis, "unknown option '" + std::string(arg) + "'");
            return 2;
        } else if (module == nullptr) {
            module = argv[i];
        } else {
            UsageError("regsvr", kSynopsis, "give one module");
            return 2;
        }
    }
    if (module == nullptr || *module == 0) {
        UsageError("regsvr", kSynopsis, "no module");
        return 2;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE handle = LoadModule(module);
    if (handle == nullptr) {
        unsigned long error = GetLastError();
        std::fprintf(stderr, "vthost: cannot load %s: %s\n", module, LoadFailureText(module, error).c_str());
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
