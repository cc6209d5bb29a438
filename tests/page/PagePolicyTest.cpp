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
        {"file:///tmp/install.html", ""},
        {"FILE://host/share/", ""},
        {"example.com", ""},
        {"http:///nothing", ""},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.url);
        EXPECT_EQ(vthost::page::OriginOf(k.url), k.origin);
    }
}

// Only the browser's own records decide: the context must be the bridge's
// isolated world of a frame whose committed origin, and every ancestor's,
// is trusted. The document's own world never counts (the binding is not
// there).
TEST(PagePolicy, TrustedContext_NeedsBridgeWorldOfTrustedFrame) {
    const std::map<std::string, vthost::page::FrameInfo> frames = {
        {"main", {"http://a.test", ""}},
        {"frame", {"http://b.test", "main"}},
        {"inner", {"http://a.test", "frame"}},
        {"child", {"http://a.test", "main"}},
    };
    const std::set<std::string> trusted = {"http://a.test"};
    const std::string world = "vtw";
    struct Case {
        const char* what;
        ContextInfo context;
        bool trusted;
    };
    const Case kCases[] = {
        {"bridge world of the trusted top frame", {"main", "", false, "vtw"}, true},
        {"bridge world of a trusted child frame", {"child", "", false, "vtw"}, true},
        {"the trusted frame's own world", {"main", "http://a.test", true, ""}, false},
        {"another isolated world of a trusted frame", {"main", "", false, "other"}, false},
        {"bridge world of an untrusted frame", {"frame", "", false, "vtw"}, false},
        {"trusted origin framed by an untrusted one", {"inner", "", false, "vtw"}, false},
        {"unknown frame", {"gone", "", false, "vtw"}, false},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(vthost::page::TrustedContext(&k.context, frames, trusted, world), k.trusted);
    }
    EXPECT_FALSE(vthost::page::TrustedContext(nullptr, frames, trusted, world));
}

// An ancestor the browser never reported, or a chain that loops, is no
// chain of trusted frames.
TEST(PagePolicy, TrustedFrame_UnknownAncestorOrLoopIsNotTrusted) {
    const std::set<std::string> trusted = {"http://a.test"};
    const std::map<std::string, vthost::page::FrameInfo> frames = {
        {"orphan", {"http://a.test", "missing"}},
        {"x", {"http://a.test", "y"}},
        {"y", {"http://a.test", "x"}},
        {"top", {"http://a.test", ""}},
    };
    EXPECT_FALSE(vthost::page::TrustedFrame("orphan", frames, trusted));
    EXPECT_FALSE(vthost::page::TrustedFrame("x", frames, trusted));
    EXPECT_TRUE(vthost::page::TrustedFrame("top", frames, trusted));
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

// Two runs into directories that overlap would write over each other.
TEST(PagePolicy, DirectoriesOverlap_SameNestedOrLinked) {
    vt::test::ScopedRoot root;
    const fs::path base = fs::path(root.Path()) / "overlap";
    fs::create_directories(base / "app/sub");
    fs::create_directories(base / "apple");
    fs::create_directory_symlink(base / "app", base / "link");
    struct Case {
        std::string a, b;
        bool overlap;
    };
    const Case kCases[] = {
        {(base / "app").string(), (base / "app").string(), true},
        {(base / "app").string(), (base / "app/sub").string(), true},
        {(base / "app/sub").string(), (base / "app").string(), true},
        {(base / "app").string() + "/sub/..", (base / "app").string(), true},
        {(base / "link/sub").string(), (base / "app").string(), true},
        {(base / "app").string(), (base / "apple").string(), false},
        {"C:\\Program Files\\Viewer", "c:\\Program Files\\Viewer\\bin", true},
        {"C:\\Program Files\\Viewer", "C:\\Program Files\\Other", false},
        {"", (base / "app").string(), false},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.a + " / " + k.b);
        EXPECT_EQ(vthost::page::DirectoriesOverlap(k.a, k.b), k.overlap);
    }
}

}  // namespace
