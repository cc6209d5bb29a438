// The request control in a container, against nginx and the fault server on
// loopback port 80: event order, exact request bytes, bodies byte for byte,
// failures with their error pairs, cancelling, many requests at once,
// handlers that call back, properties and registration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "PullwireHost.h"
#include "PullwireIds.h"
#include "afx/OleDispatchException.h"
#include "olectl.h"
#include "support/FaultServer.h"
#include "support/Nginx.h"
#include "support/NginxSite.h"
#include "support/PortCheck.h"
#include "user/Pump.h"
#include "user/WindowPng.h"

namespace {

using vt::test::FaultScenario;
using vt::test::FaultServer;
using vt::test::Nginx;

// The fault-server tests pass other first numbers to LoopbackAddress, 72 to 80. Nginx and a fault
// server can therefore hold port 80 at the same time, as DoneHandlerReleasesTheControl needs.
const std::string kNginxAddress = vt::test::LoopbackAddress(71, 1);

// Builds repeatable pseudo-random bytes: the same size and seed give the same string, so a served
// file can be compared with the copy kept in memory. Each generator output fills four bytes,
// lowest byte first.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; i += 4) {
        unsigned v = rng();
        // The second condition cuts the last group short when size is no multiple of four. With
        // size 6, the group at 4 writes bytes 4 and 5 and drops the upper half of its number.
        for (size_t k = 0; k < 4 && i + k < size; ++k)
            s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// One nginx for the whole program, serving a small text and a 64 MiB file.
class NginxEnv {
public:
    // Built on the first call, so a run whose tests don't ask for nginx starts no server and makes
    // no 64 MiB file. Later calls share the one instance, which lasts until the program ends.
    static NginxEnv& Get() {
        static NginxEnv env;
        return env;
    }
    Nginx* server() { return nginx_; }
    // The path must bring its own leading slash; nothing is put between it and the address.
    std::string url(const std::string& path) const { return "http://" + kNginxAddress + path; }
    // These are the bytes put on the site, kept so that tests can compare bodies. They stay empty
    // when port 80 cannot be bound.
    std::string small;
    std::string big;
    // Empty means that the server can be used; otherwise it holds the reason why not. Tests have
    // to look at it before they request one of the URLs.
    std::string skip;

private:
    NginxEnv() : site_("pullwire-www") {
        // Checked before the large file is made, so a machine without the right to the port
        // doesn't pay for 64 MiB of random data.
        if (!vt::test::CanBindPort80()) {
            skip =
                "port 80 of loopback addresses cannot be bound (needs root or CAP_NET_BIND_SERVICE; "
                "scripts/test.sh runs it in a private network namespace)";
            return;
        }
        // Holds both a CRLF and a bare LF, 31 bytes in all, so a body that went through a line-end
        // conversion would not compare equal.
        small = "Hello from nginx.\r\nSecond line\n";
        // 64u << 20 is 67108864 bytes. The content doesn't repeat in a simple way, so lost,
        // doubled or swapped blocks show up in the comparison.
        big = Pattern(64u << 20, 7);
        site_.Put("small.txt", small);
        site_.Put("big.bin", big);
        // f0.txt is 1000 times 'a', f1.txt 1001 times 'b', up to f3.txt with 1003 times 'd'.
        // TwoHundredRequestsAtOnce_AllComplete computes the same strings again, so size and letter
        // here and there must change together.
        for (int i = 0; i < 4; ++i)
            site_.Put("f" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i));
        Nginx::Options options;
        options.address = kNginxAddress;
        options.port80 = true;
        nginx_ = site_.Serve(options);
        // Read only after Serve, so that a reason the site holds by then reaches the tests.
        skip = site_.skip;
    }
    vt::test::NginxSite site_;
    // A plain pointer that this class does not delete. It stays null when the constructor returns
    // early.
    Nginx* nginx_ = nullptr;
};

// Gives each test a freshly created control in a host window. Tests start requests with Send, pump
// messages through WaitDone or VtPumpUntil, and read what the host recorded: the event lines in
// events() and the finished requests in m_done.
class PullwireCtrl : public vt::test::PullwireFixture {
protected:
    void SetUp() override {
        PullwireFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check a
        // control would be created on a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(CreateControl());
    }
    // Reports a missing nginx as a failure, not as a skip. ADD_FAILURE doesn't leave the function
    // and the reference is returned in either case, so each caller has to assert that env.skip is
    // empty before it goes on.
    NginxEnv& RequireNginx() {
        NginxEnv& env = NginxEnv::Get();
        if (!env.skip.empty())
            ADD_FAILURE() << "nginx: " << env.skip;
        return env;
    }
    // The caller owns the server and has to keep the pointer for as long as the request needs its
    // peer. Null means that port 80 cannot be bound, which callers turn into a failed assertion.
    std::unique_ptr<FaultServer> StartFault(const std::string& scenario, const std::string& address) {
        if (!vt::test::CanBindPort80())
            return nullptr;
        return std::make_unique<FaultServer>(FaultScenario::Parse(scenario), address, 80);
    }
    // A reference to the host's own list: clear() really empties the log, and a reference held by
    // a test sees lines that arrive later.
    std::vector<std::string>& events() { return host_->m_events; }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test would run on. It has to come before the test starts a server or a
// request.
#define SKIP_WITHOUT_PORT80()                                                       \
    if (!vt::test::CanBindPort80())                                                 \
    GTEST_SKIP() << "port 80 of loopback addresses cannot be bound (needs root or " \
                    "CAP_NET_BIND_SERVICE; scripts/test.sh runs it in a private network namespace)"

TEST_F(PullwireCtrl, GetSmallFile_EventOrderHeadersAndBody) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    ASSERT_TRUE(Send(7, env.url("/small.txt")));
    ASSERT_TRUE(WaitDone(1));
    const std::vector<std::string>& ev = events();
    // Guards the fixed indexes below; a shorter list ends the test here instead of reading past
    // its end.
    ASSERT_GE(ev.size(), 8u);
    // Start's reports come before SendRequest returns.
    EXPECT_EQ(ev[0], "Progress 7 0 100");
    // The host logs its own "SendRequest" line with the result once the call is back, so the lines
    // before it were fired while the call was still running.
    EXPECT_EQ(ev[1], "Status 7 20 Connecting to server");
    EXPECT_EQ(ev[2], "SendRequest 1 0");
    EXPECT_EQ(ev[3], "Status 7 21 Connected to server");
    EXPECT_EQ(ev[4], "Status 7 30 Sending data");
    EXPECT_EQ(ev[5], "Status 7 31 Data sent");
    EXPECT_EQ(ev.back(), "Done 7 0");
    int n41 = 0;
    size_t firstBodyProgress = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i] == "Status 7 41 Received response")
            ++n41;
        // rfind with position 0 tries only the start of the string, so this is a prefix test.
        if (firstBodyProgress == 0 && i > 0 && ev[i].rfind("Progress 7 ", 0) == 0)
            firstBodyProgress = i;
    }
    EXPECT_EQ(n41, 1) << "41 once";
    ASSERT_GT(firstBodyProgress, 0u);
    // For the 31 bytes of small.txt this is "Progress 7 31 31": bytes received, then the total
    // from Content-Length. It must stand directly before Done.
    std::string last =
        "Progress 7 " + std::to_string(env.small.size()) + " " + std::to_string(env.small.size());
    EXPECT_EQ(ev[ev.size() - 2], last);
    const pullwire_test::DoneEvent& done = host_->m_done.at(0);
    EXPECT_EQ(done.data, env.small);
    EXPECT_EQ(done.lError, 0);
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << done.headers;
    // The header text keeps the CRLF of its last line but not the blank line that closes the
    // block, so it ends in one CRLF and holds no double one.
    EXPECT_EQ(done.headers.substr(done.headers.size() - 2), "\r\n");
    EXPECT_EQ(done.headers.find("\r\n\r\n"), std::string::npos);
    EXPECT_NE(done.headers.find("Content-Length: " + std::to_string(env.small.size()) + "\r\n"),
              std::string::npos);
}

TEST_F(PullwireCtrl, Get64MiB_BodyByteForByte) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    ASSERT_TRUE(Send(1, env.url("/big.bin")));
    ASSERT_TRUE(WaitDone(1, 120000));
    const pullwire_test::DoneEvent& done = host_->m_done.at(0);
    EXPECT_EQ(done.lError, 0);
    // The size is asserted first, so a short body gives a readable pair of numbers.
    ASSERT_EQ(done.data.size(), env.big.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 64 MiB strings when they
    // differ.
    EXPECT_TRUE(done.data == env.big) << "body differs";
}

// A 404 is a complete HTTP exchange, so lError stays 0 and the caller has to read the status from
// the header text. The error number tells about the connection, not about the server's answer.
TEST_F(PullwireCtrl, NotFound_EndsWithErrorZero) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    ASSERT_TRUE(Send(3, env.url("/missing.txt")));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(host_->m_done[0].lError, 0);
    EXPECT_EQ(host_->m_done[0].headers.rfind("HTTP/1.1 404", 0), 0u);
}

// Sends each case to its own fault server and compares the whole first request. The rows fix these
// rules: a body turns GET into POST, a Host line goes first unless the caller's text has one in
// whatever letter case, the fragment is cut off, spaces become %20, and a missing path becomes
// "/". Content-Length in the POST row comes from the caller's headers.
TEST_F(PullwireCtrl, RequestBytesOnTheWire_Table) {
    SKIP_WITHOUT_PORT80();
    struct Case {
        const char* name;
        std::string scheme;
        std::string path;
        std::string headers;
        std::string body;
        std::string expected;  // {host} stands for the server's address
    };
    // The length is given because the literal holds NUL bytes; without it the string would end
    // after the "a".
    const std::string body("a\0b\0\0c", 6);
    const Case kCases[] = {
        {"empty header text", "http://", "/x?q=1", "", "", "GET /x?q=1 HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"caller's headers unchanged", "http://", "/y", "Accept: */*\r\nX-A: 1\r\n", "",
         "GET /y HTTP/1.0\r\nHost: {host}\r\nAccept: */*\r\nX-A: 1\r\n\r\n"},
        {"post with NUL bytes", "http://", "/form", "Content-Length: 6\r\n", body,
         "POST /form HTTP/1.0\r\nHost: {host}\r\nContent-Length: 6\r\n\r\n" + body},
        {"no path", "http://", "", "", "", "GET / HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"caller's own Host line", "http://", "/h", "X-A: 1\r\nhOsT: site.example\r\n", "",
         "GET /h HTTP/1.0\r\nX-A: 1\r\nhOsT: site.example\r\n\r\n"},
        {"a header merely ending in host", "http://", "/h", "X-Host: other\r\n", "",
         "GET /h HTTP/1.0\r\nHost: {host}\r\nX-Host: other\r\n\r\n"},
        {"fragment stays behind", "http://", "/page?q=1#part two", "", "",
         "GET /page?q=1 HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"raw spaces as %20", "http://", "/a b/c  d.txt?x=1 2", "", "",
         "GET /a%20b/c%20%20d.txt?x=1%202 HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"upper-case scheme of a boot file", "HTTP://", "/BOOT.INF", "", "",
         "GET /BOOT.INF HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"scheme-less", "", "/x", "", "", "GET /x HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        {"double slash only", "//", "/x", "", "", "GET /x HTTP/1.0\r\nHost: {host}\r\n\r\n"},
    };
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new address for each row, so a row doesn't have to bind the address that the row
        // before it has just used.
        std::string ip = vt::test::LoopbackAddress(72, address++);
        // The two raw bytes "ok" match the announced length of 2, so the request can end without
        // an error. The newline that closes the @send-raw line in the script is not sent.
        auto server = StartFault("@send\nHTTP/1.0 200 OK\nContent-Length: 2\n\n@send-raw\nok\n", ip);
        ASSERT_NE(server, nullptr);
        // m_done grows over the rows, so each one waits for one more entry than it found.
        size_t before = host_->m_done.size();
        ASSERT_TRUE(Send(5, c.scheme + ip + c.path, c.headers, c.body));
        ASSERT_TRUE(WaitDone(before + 1));
        std::string expected = c.expected;
        // The row with the caller's own Host line has no placeholder, and replace at npos would
        // throw. The 6 is the length of "{host}".
        if (size_t at = expected.find("{host}"); at != std::string::npos)
            expected.replace(at, 6, ip);
        EXPECT_EQ(server->firstRequest(), expected);
        EXPECT_EQ(host_->m_done.back().data, "ok");
        EXPECT_EQ(host_->m_done.back().lError, 0);
    }
}

// Each row ends in exactly one more Done entry, and the error number, error text, headers and body
// are all compared. Headers and bytes that arrived before a failure are still handed over with it.
TEST_F(PullwireCtrl, Failures_Table) {
    SKIP_WITHOUT_PORT80();
    struct Case {
        const char* name;
        const char* scenario;  // null: nothing listens
        LONG error;
        const char* text;
        std::string headers;
        std::string data;
    };
    // With 30000 filler letters the end of the header block lies beyond the first read. The
    // expected result is no error, empty headers and the entire reply as the body: 17 + 8 + 30000
    // + 4 + 4 = 30033 bytes.
    std::string longHeader = "X-Long: " + std::string(30000, 'h');
    std::string noTerminator = "HTTP/1.0 200 OK\r\n" + longHeader + "\r\n\r\nbody";
    // The line ends are written as escapes here because the script itself is split into lines; the
    // server turns them into real CR and LF bytes. The text must otherwise stay equal to
    // noTerminator above.
    std::string noTerminatorScenario = "@send-raw\nHTTP/1.0 200 OK\\r\\n" + longHeader + "\\r\\n\\r\\nbody\n";
    // 10061 and 10054 are the Winsock numbers for a refused and a reset connection; 11901 and
    // 11902 are the control's own. 11901 needs a usable Content-Length: "short" against a length
    // of 50 gives "5 of the 50 bytes". Where the length is not usable, as with "9x", "many" or
    // 99999999999, the close of the connection is a normal end with error 0.
    const Case kCases[] = {
        {"refused", nullptr, 10061, "Connection error: Connection refused.", "", ""},
        {"reset mid-body", "@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@pause 500\n@reset\n",
         10054, "Connection error: Connection reset by peer.",
         "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n", "abcdefghij"},
        {"header block beyond the first read", noTerminatorScenario.c_str(), 0, "", "", noTerminator},
        {"shorter body than announced", "@send\nHTTP/1.0 200 OK\nContent-Length: 50\n\n@send-raw\nshort\n",
         11901, "Connection error: The connection closed after 5 of the 50 bytes the server announced.",
         "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n", "short"},
        {"closed before any byte", "@close\n", 11902,
         "Connection error: The server closed the connection without sending a response.", "", ""},
        {"no body of a length-framed reply", "@send\nHTTP/1.0 200 OK\nContent-Length: 3\n\n", 11901,
         "Connection error: The connection closed after 0 of the 3 bytes the server announced.",
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", ""},
        // A 304's length is that of a body it never sends; a length with
        // trailing letters frames nothing: the close ends both.
        {"not modified with a length", "@send\nHTTP/1.0 304 Not Modified\nContent-Length: 40\n\n", 0, "",
         "HTTP/1.0 304 Not Modified\r\nContent-Length: 40\r\n", ""},
        {"length with trailing letters", "@send\nHTTP/1.0 200 OK\nContent-Length: 9x\n\n@send-raw\nxy\n", 0,
         "", "HTTP/1.0 200 OK\r\nContent-Length: 9x\r\n", "xy"},
        {"empty reply of length 0", "@send\nHTTP/1.0 200 OK\nContent-Length: 0\n\n", 0, "",
         "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n", ""},
        {"content length beyond 32 bits",
         "@send\nHTTP/1.0 200 OK\nContent-Length: 99999999999\n\n@send-raw\nxy\n", 0, "",
         "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n", "xy"},
        {"content length in another case", "@send\nHTTP/1.0 200 OK\ncontent-length: 2\n\n@send-raw\nxy\n", 0,
         "", "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n", "xy"},
        {"content length without a number", "@send\nHTTP/1.0 200 OK\nContent-Length: many\n\n@send-raw\nxy\n",
         0, "", "HTTP/1.0 200 OK\r\nContent-Length: many\r\n", "xy"},
        {"content length after spaces", "@send\nHTTP/1.0 200 OK\nContent-Length:    2\n\n@send-raw\nxy\n", 0,
         "", "HTTP/1.0 200 OK\r\nContent-Length:    2\r\n", "xy"},
    };
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string ip = vt::test::LoopbackAddress(73, address++);
        std::unique_ptr<FaultServer> server;
        // Without a server nothing listens on the address, so the connection attempt is refused.
        if (c.scenario != nullptr)
            server = StartFault(c.scenario, ip);
        size_t before = host_->m_done.size();
        // The event list is emptied for each row because the check below counts from its end.
        // m_done is not emptied, hence the count taken before.
        events().clear();
        ASSERT_TRUE(Send(9, "http://" + ip + "/"));
        ASSERT_TRUE(WaitDone(before + 1));
        const pullwire_test::DoneEvent& done = host_->m_done.back();
        EXPECT_EQ(done.lError, c.error);
        EXPECT_EQ(done.error, c.text);
        EXPECT_EQ(done.headers, c.headers);
        EXPECT_EQ(done.data, c.data);
        // The last report before Done carries the body bytes and the total
        // that the Content-Length gave (0 when it gave none).
        const std::string name = c.name;
        // The other rows are judged by their Done entry alone. These are picked by the start of
        // their name, so renaming a row can silently switch this check off.
        if (name.rfind("content length", 0) == 0 || name == "header block beyond the first read") {
            // Only the row with spaces before the number yields a total. The lower-case
            // "content-length: 2" reports 0 just like a number too large or no number, so the
            // header name is matched in its exact spelling.
            std::string total = name == "content length after spaces" ? "2" : "0";
            // Done is the last line, so the one before it is the final progress report, for
            // example "Progress 9 2 2" for the row with spaces and "Progress 9 30033 0" for the
            // long header.
            EXPECT_EQ(events()[events().size() - 2],
                      "Progress 9 " + std::to_string(c.data.size()) + " " + total);
        }
    }
}

// A failed lookup is told by the return value and the two out arguments alone. The opening
// Progress is fired before the lookup, but Status 20 and Done are not.
TEST_F(PullwireCtrl, UnresolvableHost_FailsToStartWithoutStatusOrDone) {
    // A host with a port is neither a dotted address nor a name; the lookup
    // happens in a private network namespace, so nothing leaves the machine.
    struct Case {
        const char* url;
        const char* note;  // said after the 11900 text
    };
    // The second URL has colons in the user part and inside the brackets, and the note must still
    // name 81, the number after the closing bracket. A name without a port gets the plain text
    // without a note.
    const Case kCases[] = {
        {"http://127.0.0.1:8080/x",
         " The socket transport connects to port 80 only, and this URL names port 8080."},
        {"http://user:pw@[::1]:81/",
         " The socket transport connects to port 80 only, and this URL names port 81."},
        {"http://no-such-host.invalid/", ""},
    };
    // A failed ASSERT inside the lambda leaves only the lambda: the remaining rows are dropped,
    // but the checks after RunOffline still run.
    const vt::test::Offline offline = vt::test::RunOffline([&] {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.url);
            events().clear();
            LONG lError = 0;
            std::string error;
            EXPECT_FALSE(Send(4, c.url, "", "", &lError, &error));
            EXPECT_EQ(lError, 11900);
            EXPECT_EQ(
                error,
                std::string("Connection error: Can not connect to server.  Please check your connection.") +
                    c.note);
            ASSERT_EQ(events().size(), 2u);
            EXPECT_EQ(events()[0], "Progress 4 0 100");
            EXPECT_EQ(events()[1], "SendRequest 0 11900");
        }
    });
    // Not being able to enter a private namespace is a skip, while every result other than Ran
    // after that is a failure.
    if (offline == vt::test::Offline::Unavailable)
        GTEST_SKIP() << vt::test::kOfflineSkip;
    ASSERT_EQ(offline, vt::test::Offline::Ran) << "the thread could not return to its network namespace";
    // Gives a Done that was wrongly queued the time to be delivered before the list is checked.
    VtPumpFor(50);
    EXPECT_TRUE(host_->m_done.empty());
}

// These URLs are refused before the first event, earlier than an unresolvable host, which still
// reports its opening Progress. A listening server stands at each address to prove that no
// connection is made.
TEST_F(PullwireCtrl, UrlTheTransportMustNotSend_FailsToStartWithNothingSent) {
    SKIP_WITHOUT_PORT80();
    struct Case {
        const char* name;
        std::string url;  // {ip} stands for the server's address
        LONG error;
        const char* text;
    };
    const char kNotHttp[] =
        "Connection error: The socket transport speaks plain HTTP only; this URL asks for another protocol.";
    const char kControl[] =
        "Connection error: The URL holds a control character, which cannot go into a request.";
    // 11903 stands for a foreign scheme, whatever its letter case, and 11904 for a control
    // character anywhere in the URL. The tab row shows that the fragment is checked too, although
    // it would not be part of the request.
    const Case kCases[] = {
        {"https", "https://{ip}/x", 11903, kNotHttp},
        {"https of an upper-cased boot file", "HTTPS://{ip}/BOOT.INF", 11903, kNotHttp},
        {"another scheme", "ftp://{ip}/x", 11903, kNotHttp},
        {"header lines injected", "http://{ip}/x HTTP/1.0\r\nX-Injected: yes", 11904, kControl},
        {"a bare line feed", "http://{ip}/x\ny", 11904, kControl},
        {"a control byte", "http://{ip}/\x01", 11904, kControl},
        {"DEL", "http://{ip}/a\x7F", 11904, kControl},
        {"a tab in the fragment", "http://{ip}/a#b\tc", 11904, kControl},
    };
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string ip = vt::test::LoopbackAddress(76, address++);
        auto server = StartFault("@send\nHTTP/1.0 200 OK\nContent-Length: 2\n\n@send-raw\nok\n", ip);
        ASSERT_NE(server, nullptr);
        std::string url = c.url;
        // Each row has the placeholder, so find needs no check here. A new row without "{ip}"
        // would make replace throw.
        url.replace(url.find("{ip}"), 4, ip);
        events().clear();
        LONG lError = 0;
        std::string error;
        EXPECT_FALSE(Send(6, url, "", "", &lError, &error));
        EXPECT_EQ(lError, c.error);
        EXPECT_EQ(error, c.text);
        // The one line is the host's own record of the SendRequest result.
        ASSERT_EQ(events().size(), 1u) << "no event before the refusal";
        // Leaves time for a stray connection to reach the server, so that the zero below means
        // something.
        VtPumpFor(100);
        EXPECT_EQ(server->connections(), 0) << server->firstRequest();
    }
    EXPECT_TRUE(host_->m_done.empty());
}

// Once Content-Length bytes are in, the request must end by itself, although the server keeps the
// connection open. In the first row "hello" fills the length of 5 and the second status line
// behind it is dropped; a length of 0 ends with the headers alone.
TEST_F(PullwireCtrl, LengthIn_EndsAtOnceOnAHeldConnectionAndDropsWhatFollows) {
    SKIP_WITHOUT_PORT80();
    struct Case {
        const char* name;
        const char* scenario;
        std::string headers;
        std::string data;
        const char* lastProgress;
    };
    // @fill repeats the alphabet, so 30 bytes are a to z followed by abcd. @pace 10 50 sends them
    // in pieces, so the count has to carry over from one read to the next.
    const Case kCases[] = {
        {"body then more, held open",
         "@send\nHTTP/1.1 200 OK\nContent-Length: 5\nConnection: keep-alive\n\n@send-raw\nhelloHTTP/1.1 "
         "200 OK\r\n\n@hang\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n", "hello", "Progress 8 5 5"},
        {"body in paced pieces, held open",
         "@send\nHTTP/1.1 200 OK\nContent-Length: 30\n\n@pace 10 50\n@fill 30\n@hang\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n", "abcdefghijklmnopqrstuvwxyzabcd", "Progress 8 30 30"},
        {"no body, held open", "@send\nHTTP/1.1 200 OK\nContent-Length: 0\n\n@hang\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", "", "Progress 8 0 0"},
    };
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string ip = vt::test::LoopbackAddress(77, address++);
        auto server = StartFault(c.scenario, ip);
        ASSERT_NE(server, nullptr);
        events().clear();
        // Emptied here, unlike in the tables above, so that WaitDone(1) and the final size check
        // speak of this row only.
        host_->m_done.clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Send(8, "http://" + ip + "/", "Connection: keep-alive\r\n"));
        ASSERT_TRUE(WaitDone(1, 10000));
        // An idle connection is given up after about thirty seconds, so an end within five can
        // only come from counting the bytes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const pullwire_test::DoneEvent& done = host_->m_done.at(0);
        EXPECT_EQ(done.lError, 0) << done.error;
        EXPECT_EQ(done.headers, c.headers);
        EXPECT_EQ(done.data, c.data);
        // The same end as at a close: the last report, then Done once.
        ASSERT_GE(events().size(), 2u);
        EXPECT_EQ(events()[events().size() - 2], c.lastProgress);
        EXPECT_EQ(events().back(), "Done 8 0");
        // The request let go of its connection: the server's hold ends.
        EXPECT_TRUE(server->waitServed(1, std::chrono::milliseconds(5000)));
        // A second Done for the same request would arrive in this time and raise the count above
        // 1.
        VtPumpFor(100);
        EXPECT_EQ(host_->m_done.size(), 1u);
    }
}

// Three requests share context 42 and a fourth runs as 43 on the same server. One call has to
// remove the three together, without a Done for them, and leave the fourth alone.
TEST_F(PullwireCtrl, CancelRequest_AllOfOneContextAndNoEventsAfter) {
    SKIP_WITHOUT_PORT80();
    const std::string ip = vt::test::LoopbackAddress(74, 1);
    auto server = StartFault("@send\nHTTP/1.0 200 OK\n\n@hang\n", ip);
    ASSERT_NE(server, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Send(42, "http://" + ip + "/"));
    ASSERT_TRUE(Send(43, "http://" + ip + "/"));
    // Let them get connected and receive the head.
    // The server serves one connection at a time; the others wait connected.
    auto sent = [&] {
        int n = 0;
        for (const std::string& e : events())
            n += e == "Status 42 31 Data sent" ? 1 : 0;
        return n >= 3;
    };
    ASSERT_TRUE(VtPumpUntil(sent, 5000));
    EXPECT_FALSE(Cancel(41)) << "no request with that context";
    EXPECT_TRUE(Cancel(42));
    EXPECT_FALSE(Cancel(42)) << "all three went at once";
    // Lines from this index on were logged after the cancel. Request 43 may still add some, so the
    // lines are searched for the context instead of expecting the list to stand still.
    size_t count = events().size();
    VtPumpFor(200);
    for (size_t i = count; i < events().size(); ++i)
        EXPECT_EQ(events()[i].find(" 42 "), std::string::npos) << events()[i];
    // True because cancelling 42 left this request running; it also ends it before the server goes
    // away.
    EXPECT_TRUE(Cancel(43));
    EXPECT_TRUE(host_->m_done.empty());
}

// Each request has its own context, from 1000 to 1199, and the order in which they finish is left
// open. Context 1007, for example, is i = 7 and must bring f3.txt, that is 1003 times 'd'.
TEST_F(PullwireCtrl, TwoHundredRequestsAtOnce_AllComplete) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(Send(1000 + i, env.url("/f" + std::to_string(i % 4) + ".txt")));
    ASSERT_TRUE(WaitDone(200, 60000));
    std::vector<int> seen(200, 0);
    for (const pullwire_test::DoneEvent& d : host_->m_done) {
        ASSERT_EQ(d.lError, 0) << d.error;
        int i = d.lContext - 1000;
        // Checked before the value is used as an index, since a wrong context would write outside
        // the vector.
        ASSERT_TRUE(i >= 0 && i < 200);
        ++seen[static_cast<size_t>(i)];
        EXPECT_EQ(d.data, std::string(static_cast<size_t>(1000 + i % 4), static_cast<char>('a' + i % 4)));
    }
    // Together with the total of 200 this shows that no request finished twice while another was
    // lost.
    for (int n : seen)
        EXPECT_EQ(n, 1);
}

// Runs Cancel or Send from inside an event handler, at each stage of a request: within SendRequest
// itself, on the response status and within Done. Cancelling before Done must suppress Done, while
// a request sent from Done must complete like others.
TEST_F(PullwireCtrl, HandlersCallBack_Table) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    struct Case {
        const char* name;
        const char* trigger;  // the event line prefix that runs the action
        int action;           // 0 cancel own context, 1 send a new request
        size_t doneExpected;
    };
    const Case kCases[] = {
        {"Done cancels its own request", "Done 11 ", 0, 1},
        {"Progress inside SendRequest cancels", "Progress 11 0 100", 0, 0},
        {"Status 20 inside SendRequest cancels", "Status 11 20", 0, 0},
        {"Status 41 cancels", "Status 11 41", 0, 0},
        {"Done sends the next request", "Done 11 ", 1, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host_->m_done.clear();
        events().clear();
        // The action runs once for each row, even if a later line starts with the same text.
        bool fired = false;
        BOOL cancelled = FALSE;
        // The handler holds references to variables of this loop pass, so it must be taken off
        // before the pass ends.
        host_->m_onEvent = [&](const std::string& line) {
            if (fired || line.rfind(c.trigger, 0) != 0)
                return;
            fired = true;
            if (c.action == 0)
                cancelled = Cancel(11);
            else
                EXPECT_TRUE(Send(12, env.url("/small.txt")));
        };
        // The result is not checked because two rows cancel the request while this call is still
        // running.
        Send(11, env.url("/small.txt"));
        if (c.doneExpected > 0) {
            ASSERT_TRUE(WaitDone(c.doneExpected));
        }
        VtPumpFor(100);
        host_->m_onEvent = nullptr;
        EXPECT_TRUE(fired);
        EXPECT_EQ(host_->m_done.size(), c.doneExpected);
        if (c.action == 0) {
            // Also holds for the cancel inside Done: the request can still be found by its context
            // while its own Done event runs.
            EXPECT_TRUE(cancelled);
        }
        // Covers the finished and the cancelled rows alike: neither may leave an entry behind that
        // a later cancel could find.
        EXPECT_FALSE(Cancel(11)) << "nothing of context 11 is left";
    }
}

// Both switches start out TRUE and can be changed both ways, while the version is read-only and
// answers a write with an exception.
TEST_F(PullwireCtrl, Properties_WinsockAutoProgressAndWinInetVersion) {
    BOOL value = FALSE;
    host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYGET, VT_BOOL, &value, nullptr);
    EXPECT_TRUE(value);
    host_->m_control.InvokeHelper(dispidAutoProgress, DISPATCH_PROPERTYGET, VT_BOOL, &value, nullptr);
    EXPECT_TRUE(value);
    bool thrown = false;
    try {
        host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BSTR, u"1.0");
    } catch (COleDispatchException* e) {
        thrown = true;
        EXPECT_EQ(e->m_scError, CTL_E_SETNOTSUPPORTED);
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    struct Case {
        DISPID id;
        BOOL value;
    };
    const Case kCases[] = {{dispidUseWinsock, FALSE},
                           {dispidUseWinsock, TRUE},
                           {dispidAutoProgress, FALSE},
                           {dispidAutoProgress, TRUE}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        host_->m_control.InvokeHelper(c.id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, (const BYTE*)VTS_BOOL,
                                      c.value);
        // Starts as the opposite of the expected value, so a read that leaves the variable
        // untouched fails the check.
        BOOL read = !c.value;
        host_->m_control.InvokeHelper(c.id, DISPATCH_PROPERTYGET, VT_BOOL, &read, nullptr);
        // Compared as truth values because a BOOL may carry a nonzero number other than 1.
        EXPECT_EQ(read != FALSE, c.value != FALSE);
    }
}

class PullwireWithoutWinInet : public PullwireCtrl {
protected:
    void SetUp() override {
        // Must be set before the base SetUp runs, because that is where the environment is built
        // and the control is created.
        systemFiles_ = vt::test::ScopedRoot::SystemFiles::Omit;
        PullwireCtrl::SetUp();
    }
};

TEST_F(PullwireWithoutWinInet, WinInetVersion_EmptyWithoutTheLibrary) {
    // Starts with a text so that a call that returns nothing cannot pass for one that returns an
    // empty string.
    CString version("x");
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    EXPECT_STREQ(static_cast<LPCSTR>(version), "");
}

TEST_F(PullwireCtrl, WinInetVersion_OfTheStandIn) {
    CString version;
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    EXPECT_FALSE(version.IsEmpty()) << "the stand-in carries a product version";
}

TEST_F(PullwireCtrl, UrlMethods_EncodeWholeTextDecodeToFirstNul) {
    struct Case {
        DISPID id;
        std::string in;
        std::string out;
    };
    // The explicit lengths, 5 and 13, keep the NUL inside the strings. Encoding goes on past it
    // and writes %00, with lower-case hex digits; decoding stops there, so "tail" is lost. A
    // percent sign without two digits behind it stays as it is.
    const Case kCases[] = {
        {dispidFnUrlEncode, std::string("a b\0\xE9", 5), "a+b%00%e9"},
        {dispidFnUrlEncode, "", ""},
        {dispidFnUrlDecode, std::string("%41+%e9z\0tail", 13), "A \xE9z"},
        {dispidFnUrlDecode, "100%", "100%"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.out);
        BSTR in = vt::test::BytesBstr(c.in);
        CString out("unset");
        host_->m_control.InvokeHelper(c.id, DISPATCH_METHOD, VT_BSTR, &out, (const BYTE*)VTS_PBSTR, &in);
        // Built with the length from the CString, so that an embedded NUL in the result would not
        // be hidden.
        EXPECT_EQ(std::string(static_cast<LPCSTR>(out), out.GetLength()), c.out);
        // The string was passed by reference, so it still belongs to the test.
        SysFreeString(in);
    }
}

TEST_F(PullwireCtrl, Registration_UnregisterRemovesTheClass) {
    CLSID clsid{};
    // Joining the narrow literal of the macro to an empty u"" literal makes the whole a UTF-16
    // string.
    ASSERT_EQ(CLSIDFromProgID(u"" PULLWIRE_PROGID, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_Pullrope));
    // The running control goes first, so the class is unregistered with no instance of it in the
    // host.
    host_->m_control.DestroyWindow();
    EXPECT_EQ(Unregister(), S_OK);
    EXPECT_NE(CLSIDFromProgID(u"" PULLWIRE_PROGID, &clsid), S_OK);
    pullwire_test::CHostWnd* other = host_;
    CWnd again;
    // Without the registration the program ID leads to no class, so creation has to fail. The same
    // CWnd is used again below, which shows that the failed attempt left it usable.
    EXPECT_FALSE(again.CreateControl(PULLWIRE_PROGID, "x", WS_CHILD, CRect(0, 0, 5, 5), other, 101));
    EXPECT_EQ(Register(), S_OK);
    EXPECT_TRUE(again.CreateControl(PULLWIRE_PROGID, "x", WS_CHILD, CRect(0, 0, 5, 5), other, 101));
    again.DestroyWindow();
}

}  // namespace

namespace {

// A control made by CoCreateInstance and never activated: no window.
class WindowlessPullwire : public vt::test::PullwireFixture {
protected:
    // The returned interface carries one reference that the caller has to release. It is null if
    // creation failed, so callers assert on it.
    LPDISPATCH Create() {
        LPDISPATCH dispatch = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Pullrope, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&dispatch)),
                  S_OK);
        return dispatch;
    }
    static HRESULT PutBool(LPDISPATCH d, DISPID id, BOOL value) {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BOOL;
        arg.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        // A property put has to name its value argument with this special ID; Invoke gets one
        // argument, and that one is named.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&arg, &named, 1, 1};
        return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    static BOOL GetBool(LPDISPATCH d, DISPID id) {
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS params{nullptr, nullptr, 0, 0};
        EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
        // A result of another type than VT_BOOL also counts as FALSE here.
        BOOL value = result.vt == VT_BOOL && result.boolVal != 0;
        VariantClear(&result);
        return value;
    }
};

// Both switches are set to FALSE and saved, yet the control that loads the stream shows TRUE for
// both, the same as a new one. A container therefore has to set them again after loading.
TEST_F(WindowlessPullwire, SaveAndReload_KeepsNeitherPropertyFalse) {
    LPDISPATCH first = Create();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(PutBool(first, dispidUseWinsock, FALSE), S_OK);
    ASSERT_EQ(PutBool(first, dispidAutoProgress, FALSE), S_OK);
    EXPECT_FALSE(GetBool(first, dispidUseWinsock));
    EXPECT_FALSE(GetBool(first, dispidAutoProgress));
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(first->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    LPSTREAM stream = nullptr;
    // TRUE hands the memory to the stream, so the last Release on the stream frees it.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
    // The first control is gone before the second exists, so what the second shows cannot come
    // from the first except through the stream.
    first->Release();

    LPDISPATCH second = Create();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    LARGE_INTEGER zero{};
    // Saving left the position behind the written data; without the rewind Load would start there.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(stream), S_OK);
    persist->Release();
    stream->Release();
    EXPECT_TRUE(GetBool(second, dispidUseWinsock));
    EXPECT_TRUE(GetBool(second, dispidAutoProgress));
    second->Release();
}

// The call itself succeeds with S_OK and tells of the missing window through its result,
// VARIANT_FALSE. A caller that looks only at the HRESULT would miss it.
TEST_F(WindowlessPullwire, SetProgress_FailsWithoutAWindow) {
    LPDISPATCH control = Create();
    ASSERT_NE(control, nullptr);
    BSTR text = SysAllocString(u"x");
    VARIANT args[3];
    for (VARIANT& a : args)
        VariantInit(&a);
    // Arguments go in reverse order.
    args[2].vt = VT_I4;
    args[2].lVal = 5;
    args[1].vt = VT_I4;
    args[1].lVal = 10;
    args[0].vt = VT_BSTR | VT_BYREF;
    args[0].pbstrVal = &text;
    DISPPARAMS params{args, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(
        control->Invoke(dispidSetProgress, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    SysFreeString(text);
    control->Release();
}

// Checks the bar by its pixels: 25 of 100 on a width of 200 fills 50 columns, 0 to 49, so column
// 49 has the highlight colour and column 50 the window colour.
TEST_F(PullwireCtrl, Face_FollowsSetProgressAndIsSavedAsPng) {
    CWnd* display = host_->m_control.GetWindow(GW_CHILD);
    ASSERT_NE(display, nullptr) << "the progress display is the control's child";
    CRect rect;
    display->GetClientRect(&rect);
    EXPECT_EQ(rect.Width(), 200) << "it covers the control";
    EXPECT_EQ(rect.Height(), 20);
    BSTR text = SysAllocString(u"");
    BOOL ok = FALSE;
    // InvokeHelper reads its variable arguments by the type string, so the numbers are written as
    // LONG to match VTS_I4.
    host_->m_control.InvokeHelper(dispidSetProgress, DISPATCH_METHOD, VT_BOOL, &ok,
                                  (const BYTE*)(VTS_I4 VTS_I4 VTS_PBSTR), LONG{25}, LONG{100}, &text);
    SysFreeString(text);
    EXPECT_TRUE(ok);
    // Paints at once; otherwise the pixels read below could still be those from before the call.
    display->UpdateWindow();
    {
        // The braces release the device context before the control is resized.
        CClientDC dc(display);
        EXPECT_EQ(dc.GetPixel(2, 1), GetSysColor(COLOR_HIGHLIGHT));
        EXPECT_EQ(dc.GetPixel(49, 1), GetSysColor(COLOR_HIGHLIGHT));
        EXPECT_EQ(dc.GetPixel(50, 1), GetSysColor(COLOR_WINDOW));
    }
    // Resizing the control resizes the display to the new client size.
    host_->m_control.SetWindowPos(&CWnd::wndTop, 0, 0, 240, 30, 0);
    display->GetClientRect(&rect);
    EXPECT_EQ(rect.Width(), 240);
    EXPECT_EQ(rect.Height(), 30);
    text = SysAllocString(u"Halfway there");
    host_->m_control.InvokeHelper(dispidSetProgress, DISPATCH_METHOD, VT_BOOL, &ok,
                                  (const BYTE*)(VTS_I4 VTS_I4 VTS_PBSTR), LONG{50}, LONG{100}, &text);
    SysFreeString(text);
    std::string png = VT_BUILD_DIR "/request-control.png";
    ASSERT_TRUE(VtSaveWindowPng(host_->m_control.GetSafeHwnd(), png.c_str()));
    std::ifstream in(png, std::ios::binary);
    // A PNG file begins with a fixed signature of eight bytes, which is enough to tell that a
    // picture was written.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << "a picture of the control for people to look at: " << png;
}

TEST_F(PullwireCtrl, AutoProgress_StatusTextsReachTheDisplay) {
    SKIP_WITHOUT_PORT80();
    const std::string ip = vt::test::LoopbackAddress(75, 1);
    auto server = StartFault("@send\nHTTP/1.0 200 OK\n\n@hang\n", ip);
    ASSERT_NE(server, nullptr);
    CWnd* display = host_->m_control.GetWindow(GW_CHILD);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(Send(1, "http://" + ip + "/"));
    CString text;
    // No message has been pumped since Send, so the text must have been set while SendRequest was
    // running.
    display->GetWindowText(text);
    EXPECT_STREQ(static_cast<LPCSTR>(text), "Connecting to server");
    // The later status depends on network messages, so the text is polled while the queue is
    // pumped.
    ASSERT_TRUE(VtPumpUntil(
        [&] {
            display->GetWindowText(text);
            return text == "Received response";
        },
        5000));
    // The reply has no length and the server holds the connection, so the request would not end by
    // itself here.
    EXPECT_TRUE(Cancel(1));
}

// The reply names no length and the server goes silent after "part", so only the idle limit can
// end the request. The test really waits that long; WaitDone gets 45 seconds to leave room beyond
// the 30.
TEST_F(PullwireCtrl, IdleConnection_EndsWithTimedOutAfterThirtySeconds) {
    SKIP_WITHOUT_PORT80();
    const std::string ip = vt::test::LoopbackAddress(76, 1);
    auto server = StartFault("@send\nHTTP/1.0 200 OK\n\npart\n@hang\n", ip);
    ASSERT_NE(server, nullptr);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(3, "http://" + ip + "/"));
    ASSERT_TRUE(WaitDone(1, 45000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One second below the limit, so that small timer differences don't fail the test.
    EXPECT_GE(seconds, 29.0);
    // 10060 is the Winsock number for a timeout. The bytes received up to then come with it,
    // including the CRLF that @send puts after each line.
    EXPECT_EQ(host_->m_done[0].lError, 10060);
    EXPECT_EQ(host_->m_done[0].error, "Connection error: Connection timed out.");
    EXPECT_EQ(host_->m_done[0].data, "part\r\n") << "what arrived";
}

}  // namespace

namespace {

TEST_F(PullwireCtrl, ControlDestroyedWithARunningRequest_LeavesNoLock) {
    SKIP_WITHOUT_PORT80();
    // The container destroys the control from outside any event while a
    // request still waits for its answer: the request goes with the control
    // and its module lock with it.
    const std::string ip = vt::test::LoopbackAddress(80, 1);
    auto server = StartFault("@send\nHTTP/1.0 200 OK\n\n@hang\n", ip);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(Send(5, "http://" + ip + "/"));
    auto sent = [&] {
        for (const std::string& e : events())
            if (e == "Status 5 31 Data sent")
                return true;
        return false;
    };
    ASSERT_TRUE(VtPumpUntil(sent, 5000));
    host_->DestroyWindow();
    // S_OK means that the module counts no more objects or locks. It is polled while messages are
    // pumped, because the last of them may go only after DestroyWindow has returned.
    EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000)) << "control and request are gone";
    // The interrupted request ends without a Done event.
    EXPECT_TRUE(host_->m_done.empty());
}

TEST_F(PullwireCtrl, DoneHandlerReleasesTheControl) {
    SKIP_WITHOUT_PORT80();
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    // The container lets the control go from inside Done, with a second
    // request still running: nothing may be used after it, and the second
    // request goes without an event.
    host_->m_onEvent = [&](const std::string& line) {
        if (line.rfind("Done 11 ", 0) == 0)
            host_->DestroyWindow();
    };
    auto server = StartFault("@send\nHTTP/1.0 200 OK\n\n@hang\n", vt::test::LoopbackAddress(79, 1));
    ASSERT_NE(server, nullptr);
    // Request 12 is started first and hangs, so it is surely still open when request 11 finishes
    // and takes the control away.
    ASSERT_TRUE(Send(12, "http://" + vt::test::LoopbackAddress(79, 1) + "/"));
    ASSERT_TRUE(Send(11, env.url("/small.txt")));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000)) << "control and requests are gone";
    // The single entry is that of request 11; request 12 must not add one while the window goes
    // down.
    EXPECT_EQ(host_->m_done.size(), 1u);
    host_->m_onEvent = nullptr;
}

}  // namespace
