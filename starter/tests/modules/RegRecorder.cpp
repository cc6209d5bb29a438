// A test module whose DllRegisterServer leaves a trace: it appends one line,
// "registered", to the file that VT_TEST_REGISTER_LOG names. Without the
// variable it does nothing and succeeds. Loading the module appends
// "loaded" to the file VT_TEST_LOAD_LOG names, so a test can tell whether
// anything loaded (and so ran) it. It holds no objects, so DllCanUnloadNow
// always allows unloading.
#include <cstdio>
#include <cstdlib>

namespace {

void AppendLine(const char* variable, const char* line) {
    const char* log = std::getenv(variable);
    if (log == nullptr)
        return;
    if (std::FILE* f = std::fopen(log, "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

struct LoadTrace {
    LoadTrace() { AppendLine("VT_TEST_LOAD_LOG", "loaded\n"); }
} g_loadTrace;

}  // namespace

extern "C" int DllRegisterServer() {
    const char* log = std::getenv("VT_TEST_REGISTER_LOG");
    if (log == nullptr)
        return 0;
    std::FILE* f = std::fopen(log, "a");
    if (f == nullptr)
        return static_cast<int>(0x80004005u);
    std::fputs("registered\n", f);
    std::fclose(f);
    return 0;
}

extern "C" int DllUnregisterServer() {
    return 0;
}

extern "C" int DllCanUnloadNow() {
    return 0;
}
