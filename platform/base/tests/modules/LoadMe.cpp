// A test module for the loader: its static initialiser and destructor leave
// traces in the environment, so a test can see that loading and unloading
// ran them; its exports let a test call into it.
#include <cstdlib>
#include <string>

#include "windows.h"

namespace {

void Bump(const char* name) {
    const char* old = std::getenv(name);
    const int count = old != nullptr ? std::atoi(old) : 0;
    setenv(name, std::to_string(count + 1).c_str(), 1);
}

struct LifetimeProbe {
    LifetimeProbe() { Bump("VT_LOADME_INIT"); }
    ~LifetimeProbe() { Bump("VT_LOADME_FINI"); }
};

LifetimeProbe g_probe;

}  // namespace

extern "C" int LoadMeAnswer() {
    return 42;
}

// The module's own handle, as the module itself learns it.
extern "C" HMODULE LoadMeOwnHandle() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&LoadMeAnswer), &self);
    return self;
}
