// The container's rules for pages, without a browser: origins of URLs,
// which execution contexts count as trusted, and which directories
// UpdateFiles may write to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "page/PagePolicy.h"
#include "support/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using vthost::page::ContextInfo;

TEST(PagePolicy, OriginOf_NormalisesSchemeHostAndDefaultPort) {
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case kCases[] = {
        {"http://127.0.80.1/install.html?auto=1", "http://127.0.80.1"},
        {"HTTP://Example.COM:80/a", "http://example.com"},
        {"https://example.com:443/", "https://example.com"},
        {"https://example.com:8443#x", "https://example.com:8443"},
        {"http://user:pw@example.com/", "http://example.com"},
        {"http://example.com:8080", "http://example.com:8080"},
        {"ftp://example.com/", ""},
        {"example.com", ""},
        {"http:///nothing", ""},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.url);
        EXPECT_EQ(vthost::page::OriginOf(k.url), k.origin);
    }
}

// Only the browser's own records decide: the context's frame must have
// committed the same origin the context reports, in the page's own world.
TEST(PagePolicy, TrustedContext_NeedsMatchingCommittedTrustedOrigin) {
    const std::map<std::string, std::string> frames = {{"main", "http://a.test"}, {"frame", "http://b.test"}};
    const std::set<std::string> trusted = {"http://a.test"};
    struct Case {
        const char* what;
        ContextInfo context;
        bool trusted;
    };
    const Case kCases[] = {
        {"trusted main world", {"main", "http://a.test", true}, true},
        {"untrusted frame", {"frame", "http://b.test", true}, false},
        {"untrusted frame claiming a trusted origin", {"frame", "http://a.test", true}, false},
        {"isolated world of a trusted frame", {"main", "http://a.test", false}, false},
        {"unknown frame", {"gone", "http://a.test", true}, false},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(vthost::page::TrustedContext(&k.context, frames, trusted), k.trusted);
    }
    EXPECT_FALSE(vthost::page::TrustedContext(nullptr, frames, trusted));
}

TEST(PagePolicy, InsideAllowed_ResolvesDotsDrivesAndLinks) {
    vt::test::ScopedRoot root;
    const fs::path base = fs::path(root.Path()) / "policy";
    const fs::path allowed = base / "allowed";
    fs::create_directories(allowed / "sub");
    fs::create_directories(base / "allowedness");
    fs::create_directories(base / "other");
    fs::create_directory_symlink(base / "other", allowed / "escape");
    const std::vector<std::string> dirs = {allowed.string(), root.Path() + "/drive_c"};
    struct Case {
        std::string dir;
        bool inside;
    };
    const Case kCases[] = {
        {allowed.string(), true},
        {(allowed / "sub").string(), true},
        {(allowed / "new/deeper").string(), true},
        {allowed.string() + "/sub/../sub", true},
        {allowed.string() + "/../other", false},
        {(base / "allowedness").string(), false},  // a name that only starts alike
        {(allowed / "escape").string(), false},    // a link out of the directory
        {(allowed / "escape/x").string(), false},
        {"C:\\Program Files\\Viewer", true},
        {"C:\\..\\..\\etc", true},  // drive paths never climb above the drive
        {"/etc", false},
        {"", false},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.dir);
        EXPECT_EQ(vthost::page::InsideAllowed(k.dir, dirs), k.inside);
    }
}

}  // namespace
