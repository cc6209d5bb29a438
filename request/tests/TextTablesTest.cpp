// The module's text tables, read with the module's own resources current:
// status texts, socket error texts, and the URL splitter.
#include <afx.h>

#include <gtest/gtest.h>

#include <string>

#include "PullwireIds.h"
#include "StatusText.h"
#include "socket/SocketErrorText.h"
#include "socket/SocketUrl.h"

namespace {

// Makes the loaded module MFC's current resource source for the length of one test. The SocketUrl
// tests below use plain TEST because they don't need it.
class ModuleTexts : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(VT_BIN_DIR "/" PULLWIRE_FILE);
        ASSERT_NE(module_, nullptr);
        // Saved before the switch, so that TearDown can put back the handle the test program
        // started with.
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(module_);
    }
    void TearDown() override {
        // Restored before FreeLibrary; otherwise MFC would be left with a handle to an unmapped
        // module.
        AfxSetResourceHandle(previous_);
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    HINSTANCE module_ = nullptr;
    HINSTANCE previous_ = nullptr;
};

TEST_F(ModuleTexts, StatusTexts_Table) {
    struct Case {
        LONG status;
        const char* text;
    };
    // The last six codes have no text and must give an empty string, not their digits as the
    // socket table does.
    const Case kCases[] = {
        {10, "Looking up server"},
        {11, "Found server"},
        {20, "Connecting to server"},
        {21, "Connected to server"},
        {30, "Sending data"},
        {31, "Data sent"},
        {40, "Waiting for response"},
        {41, "Received response"},
        {110, "Redirected request"},
        {50, "Completing connection"},
        {51, "Connection completed"},
        {100, "Completed request"},
        {60, "Created connection"},
        {70, "Done"},
        {120, "Processing intermediate response"},
        {200, "Changing state"},
        {0, ""},
        {42, ""},
        {43, ""},
        {80, ""},
        {140, ""},
        {-20, ""},
    };
    for (const Case& c : kCases) {
        // Adds the code to any failure message, since all rows share one assertion.
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(static_cast<LPCSTR>(GetStatusText(c.status)), c.text);
    }
}

TEST_F(ModuleTexts, SocketErrorTexts_Table) {
    const std::string kPrefix = "Connection error: ";
    struct Case {
        LONG error;
        std::string detail;
    };
    // Codes with a text give that text, including the marker entries at 10000 and 12000. Others
    // fall back to the number in decimal, negative ones too: 10001 becomes "Connection error:
    // 10001".
    const Case kCases[] = {
        {10061, "Connection refused."},
        {10054, "Connection reset by peer."},
        {10060, "Connection timed out."},
        {10035, "Operation would block."},
        {11002, "Nonauthoritative host not found.  The name service is not functioning."},
        {11003, "Nonrecoverable error. The name service is not functioning."},
        {11900, "Can not connect to server.  Please check your connection."},
        {10000, "----> Socket errors begin here"},
        {12000, "----> Socket Errors end here"},
        {10001, "10001"},
        {2, "2"},
        {-5, "-5"},
        {12001, "12001"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(std::string(MakeSocketErrorText(c.error)), kPrefix + c.detail);
    }
    // Zero stands apart from the table because even the prefix is absent.
    EXPECT_STREQ(static_cast<LPCSTR>(MakeSocketErrorText(0)), "");
}

TEST(SocketUrl, SplitUrl_Table) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
    };
    const Case kCases[] = {
        {"http://10.1.2.3/dir/page.htm?x=1", "http://", "10.1.2.3", "/dir/page.htm?x=1"},
        {"http://10.1.2.3", "http://", "10.1.2.3", "/"},
        {"10.1.2.3/dir", "http://", "10.1.2.3", "/dir"},
        {"//10.1.2.3/dir", "//", "10.1.2.3", "/dir"},
        {"http://10.1.2.3:8080/dir", "http://", "10.1.2.3:8080", "/dir"},
        {"http:///dir", "http://", "", "/dir"},
        {"10.1.2.3/a//b", "10.1.2.3/a//", "b", "/"},
        {"https://host/x#frag", "https://", "host", "/x#frag"},
        {"", "http://", "", "/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        CString scheme, host, path;
        // Even an empty URL or an empty host counts as success, so callers can't use the result to
        // detect a missing host.
        EXPECT_TRUE(SplitUrl(c.url, &scheme, &host, &path));
        EXPECT_STREQ(static_cast<LPCSTR>(scheme), c.scheme);
        EXPECT_STREQ(static_cast<LPCSTR>(host), c.host);
        EXPECT_STREQ(static_cast<LPCSTR>(path), c.path);
        // Outputs not wanted are passed as null.
        CString pathOnly;
        // The path must come out the same when the scheme and host aren't asked for.
        EXPECT_TRUE(SplitUrl(c.url, nullptr, nullptr, &pathOnly));
        EXPECT_STREQ(static_cast<LPCSTR>(pathOnly), c.path);
    }
}

TEST(SocketUrl, ResolveHostAddress_DottedAndLoopbackName) {
    struct Case {
        const char* host;
        const char* address;
    };
    // Dotted addresses come back unchanged. The one name, localhost, must resolve to the IPv4
    // loopback address in dotted form, not the IPv6 one.
    const Case kCases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"127.0.0.1", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.host);
        EXPECT_STREQ(static_cast<LPCSTR>(ResolveHostAddress(c.host)), c.address);
    }
}

}  // namespace
