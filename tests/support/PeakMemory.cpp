#include "support/PeakMemory.h"

#include <fstream>
#include <string>

namespace vt::test {

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

}  // namespace

long RestartPeakKiB() {
    // 5 resets the high-water mark to the present resident size.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.fail() ? -1 : StatusKiB("VmRSS");
}

long PeakKiB() {
    return StatusKiB("VmHWM");
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

long SanitizerShadowKiB(size_t nBlockBytes) {
    return UnderAddressSanitizer() ? static_cast<long>(nBlockBytes / 8 / 1024) : 0;
}

}  // namespace vt::test
