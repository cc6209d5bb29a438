// The URLs of a boot file and of its signature: the query stays after the
// ".sig", a fragment goes to neither request, and the signature of a boot
// URL without a path stays on the same server.
#include <gtest/gtest.h>

#include <string>

#include "BootUrl.h"

namespace {

TEST(BootUrl, BootFileAndSignatureUrls) {
    struct Case {
        const char* url;
        const char* boot;
        const char* signature;
    };
    const Case kCases[] = {
        {"http://h/APP/BOOT.INF", "http://h/APP/BOOT.INF", "http://h/APP/BOOT.INF.sig"},
        {"http://h/BOOT.INF?v=1", "http://h/BOOT.INF?v=1", "http://h/BOOT.INF.sig?v=1"},
        {"http://h/BOOT.INF?v=1&w=/x?y", "http://h/BOOT.INF?v=1&w=/x?y", "http://h/BOOT.INF.sig?v=1&w=/x?y"},
        {"http://h/BOOT.INF#part", "http://h/BOOT.INF", "http://h/BOOT.INF.sig"},
        {"http://h/BOOT.INF?v=1#part?not=query", "http://h/BOOT.INF?v=1", "http://h/BOOT.INF.sig?v=1"},
        {"http://h/BOOT.INF?", "http://h/BOOT.INF?", "http://h/BOOT.INF.sig?"},
        {"http://h/BOOT.INF#", "http://h/BOOT.INF", "http://h/BOOT.INF.sig"},
        {"http://h:8080/", "http://h:8080/", "http://h:8080/.sig"},
        // Without a path the signature must not change the host's name.
        {"http://h", "http://h", "http://h/.sig"},
        {"http://h?v=1", "http://h?v=1", "http://h/.sig?v=1"},
        {"http://h#x", "http://h", "http://h/.sig"},
        {"BOOT.INF?v=1", "BOOT.INF?v=1", "BOOT.INF.sig?v=1"},
        {"", "", ".sig"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(std::string(CBootUrl::WithoutFragment(c.url)), c.boot);
        EXPECT_EQ(std::string(CBootUrl::SignatureUrl(c.url, ".sig")), c.signature);
    }
    EXPECT_EQ(std::string(CBootUrl::WithoutFragment(NULL)), "");
}

}  // namespace
