// The WinInet transport of the request control: the binding of wininet.dll
// by name, and requests through the control with UseWinsock FALSE against
// nginx and the fault server on loopback: event order, request bytes,
// bodies byte for byte, TLS, failures with their error pairs, the
// connection check with small stand-in libraries, and cancelling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PortCheck.h"
#include "PullwireHost.h"
#include "PullwireIds.h"
#include "VersionString.h"
#include "support/FaultServer.h"
#include "support/Nginx.h"
#include "user/Pump.h"
#include "wininet.h"
#include "wininet/DynamicDll.h"

namespace {

using vt::test::FaultScenario;
using vt::test::FaultServer;
using vt::test::Nginx;
using vt::test::ScopedRoot;

// Per process, so test processes run side by side each get port 80 of an
// address of their own.
const std::string& NginxAddress() {
    // The process id picks the third number, 1 to 250: id 1234 gives 1234 % 250 + 1 = 235. Being
    // static, it is worked out once, so the servers, the certificate and the URLs agree on it.
    static const std::string address = "127.103." + std::to_string(getpid() % 250 + 1) + ".1";
    return address;
}
const char kFaultAddress[] = "127.102.73.2";
const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The low eight bits of each generator value become one byte. The same size and seed give the same
// bytes again, so a failing body comparison can be repeated.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(rng());
    return s;
}

// Creates the key if it is not there, then stores the value as a DWORD. An ASSERT that fails here
// leaves only this helper; the calling test goes on unless it looks at HasFatalFailure.
void SetSetting(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The text the stand-in's message table (or the system's) has for dwError.
std::string MessageText(DWORD dwError) {
    HINSTANCE hWinInet = LoadLibraryA("wininet.dll");
    // Zeroed, so an error number without a message comes back as an empty string. Tests that
    // compare against this text also check that it is not empty, or two empty strings would pass
    // as a match.
    char text[1024] = {};
    // The module's table is searched before the system's. No arguments are passed, so inserts must
    // be ignored and placeholders such as %1 stay in the text as they are.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                   hWinInet, dwError, 0, text, sizeof text, nullptr);
    if (hWinInet != nullptr)
        FreeLibrary(hWinInet);
    return text;
}

// One nginx for the whole program on port 80 of its own address (when port
// 80 can be bound), one on a high port, and one with TLS on a high port
// whose certificate the test trusts; serving a small text, a 4 MiB file of
// every byte value and nothing at /missing.
class NginxEnv {
public:
    // Built by the first test that asks and torn down at program exit, so the certificate and the
    // 4 MiB file are made once per process.
    static NginxEnv& Get() {
        static NginxEnv env;
        return env;
    }
    std::string small;
    std::string big;
    // Empty when the high-port server runs, otherwise the reason it does not. In that case the
    // constructor stops early and port80 and tls stay null.
    std::string skip;
    // Null when port 80 cannot be bound or the server on it did not start; check before use. The
    // same goes for tls when openssl or its server fails.
    std::unique_ptr<Nginx> port80;
    std::unique_ptr<Nginx> high;
    std::unique_ptr<Nginx> tls;
    std::filesystem::path cert;

private:
    NginxEnv() {
        dir_ = std::filesystem::temp_directory_path() / ("inet-www-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "site");
        small = "Hello through WinInet.\r\nSecond line\n";
        big = Pattern(4u << 20, 11);
        // The temporary stream closes at the end of the statement, so the contents are written out
        // before a server starts on the directory.
        std::ofstream(dir_ / "site" / "small.txt", std::ios::binary) << small;
        std::ofstream(dir_ / "site" / "big.bin", std::ios::binary) << big;
        Nginx::Options options;
        options.root = dir_ / "site";
        options.address = NginxAddress();
        // Started first because the tests depend on it: if this one fails, the others are not
        // tried.
        high = std::make_unique<Nginx>(options);
        if (!high->running()) {
            skip = high->skipReason();
            return;
        }
        if (vt::test::CanBindPort80()) {
            // Changed only after the high-port server has been made from the same options. The TLS
            // server gets an Options object of its own and so does not pick this up.
            options.port80 = true;
            port80 = std::make_unique<Nginx>(options);
            if (!port80->running())
                port80.reset();
        }
        cert = dir_ / "cert.pem";
        const std::filesystem::path key = dir_ / "key.pem";
        // A self-signed certificate, good for one day. The URLs name the server by its address, so
        // the address is also entered as an IP alternative name. The output is thrown away and
        // only the exit status counts.
        const std::string make = std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=") +
                                 NginxAddress() + " -addext subjectAltName=IP:" + NginxAddress() +
                                 " -keyout " + key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            Nginx::Options tlsOptions;
            tlsOptions.root = dir_ / "site";
            tlsOptions.address = NginxAddress();
            tlsOptions.certFile = cert;
            tlsOptions.keyFile = key;
            tls = std::make_unique<Nginx>(tlsOptions);
            if (!tls->running())
                tls.reset();
        }
    }
    // The servers go before the directory they serve from. remove_all takes an error code, so a
    // file that cannot be deleted does not throw out of the destructor.
    ~NginxEnv() {
        tls.reset();
        high.reset();
        port80.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

class WinInetTransport : public vt::test::PullwireFixture {
protected:
    void SetUp() override {
        PullwireFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so without this
        // check the control would be created on a half-made fixture.
        if (HasFatalFailure())
            return;
        // Loopback may be the only interface here: count as online unless a
        // case says otherwise.
        SetSetting("VantorelAssumeOnline", 1);
        ASSERT_TRUE(CreateControl());
        // Switches the control away from Winsock before a test sends anything; the tests built on
        // this fixture rely on it and do not set it again.
        host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BOOL, FALSE);
    }
    // ASSERT cannot be used in a function that returns a value, so a missing nginx is only
    // recorded here. Callers must assert that skip is empty before they touch a server pointer.
    NginxEnv& RequireNginx() {
        NginxEnv& env = NginxEnv::Get();
        EXPECT_TRUE(env.skip.empty()) << "nginx: " << env.skip;
        return env;
    }
    std::vector<std::string>& events() { return host_->m_events; }
    // Status codes of context lContext in the order they were fired.
    std::vector<LONG> StatusCodes(LONG lContext) {
        std::vector<LONG> codes;
        // The closing space keeps context 1 from matching the lines of context 10. The number
        // right after it is the code: "Status 3 60 ..." gives 60 for context 3.
        const std::string prefix = "Status " + std::to_string(lContext) + " ";
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0)
                codes.push_back(std::stol(e.substr(prefix.size())));
        return codes;
    }
    // Returns what follows the context number, the bytes so far and the maximum. "Progress 3 36
    // 36" becomes "36 36".
    std::vector<std::string> Progress(LONG lContext) {
        std::vector<std::string> lines;
        const std::string prefix = "Progress " + std::to_string(lContext) + " ";
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0)
                lines.push_back(e.substr(prefix.size()));
        return lines;
    }
};

// ---- the binding ----

TEST(DynamicDll, GetFunction_ResolvesOnceAndFromTheCacheAfterwards) {
    // Declared before the library object, so it is destroyed after it and the root is still there
    // while the library is released.
    ScopedRoot root;
    CDynamicDll dll("wininet.dll");
    ASSERT_NE(dll.m_hInstance, nullptr);
    FARPROC pfn = dll.GetFunction("InternetOpenA");
    ASSERT_NE(pfn, nullptr);
    EXPECT_EQ(pfn, GetProcAddress(dll.m_hInstance, "InternetOpenA"));
    EXPECT_EQ(dll.m_mapFunctions.GetCount(), 1);
    // A second call takes the cached address: a planted one comes back.
    int marker = 0;
    dll.m_mapFunctions.SetAt("InternetOpenA", &marker);
    EXPECT_EQ(reinterpret_cast<void*>(dll.GetFunction("InternetOpenA")), &marker);
    EXPECT_EQ(dll.m_mapFunctions.GetCount(), 1);
}

TEST(DynamicDll, GetFunction_MissingExportOrModuleRaisesAndIsNotCached) {
    struct Case {
        const char* name;
        ScopedRoot::SystemFiles files;
        const char* function;
    };
    const Case kCases[] = {
        {"missing export", ScopedRoot::SystemFiles::Include, "InternetNoSuchFunction"},
        {"no module", ScopedRoot::SystemFiles::Omit, "InternetOpenA"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedRoot root(c.files);
        CDynamicDll dll("wininet.dll");
        // A library that cannot be loaded leaves the handle null without an exception; the
        // exception comes only when a function is asked for.
        EXPECT_EQ(dll.m_hInstance == nullptr, c.files == ScopedRoot::SystemFiles::Omit);
        // The second attempt shows that a failure leaves nothing behind: had a null address been
        // stored, the lookup would find it and the count would no longer be 0.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool raised = false;
            try {
                dll.GetFunction(c.function);
            } catch (CNotSupportedException* e) {
                raised = true;
                e->Delete();
            }
            EXPECT_TRUE(raised) << "attempt " << attempt;
            void* p = nullptr;
            EXPECT_FALSE(dll.m_mapFunctions.Lookup(c.function, p));
            EXPECT_EQ(dll.m_mapFunctions.GetCount(), 0);
        }
    }
}

// ---- requests against nginx ----

TEST_F(WinInetTransport, GetSmallFile_StatusPerNotificationProgressAndDone) {
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    // Falls back to the high port, so this test runs where port 80 cannot be bound.
    Nginx& server = env.port80 ? *env.port80 : *env.high;
    ASSERT_TRUE(Send(3, server.url("/small.txt")));
    ASSERT_TRUE(WaitDone(1));
    // Nothing is reported before SendRequest returns.
    ASSERT_FALSE(events().empty());
    // The line holds the result and the error number of SendRequest. Its place at the front shows
    // that no notification was fired from inside the call.
    EXPECT_EQ(events().front(), "SendRequest 1 0");
    EXPECT_EQ(events().back(), "Done 3 0");
    const pullwire_test::DoneEvent& done = host_->m_done.at(0);
    EXPECT_EQ(done.lError, 0);
    EXPECT_EQ(done.data, env.small);
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << done.headers;
    EXPECT_NE(done.headers.find("\r\nContent-Length: " + std::to_string(env.small.size()) + "\r\n"),
              std::string::npos)
        << done.headers;
    EXPECT_EQ(done.headers.substr(done.headers.size() - 4), "\r\n\r\n");

    // The notifications of the two handles and the exchange, in their
    // natural order: connection handle, request handle, connect, send,
    // response, completion.
    std::vector<LONG> codes = StatusCodes(3);
    // Matched as a subsequence: the index moves on only when the next expected code turns up, and
    // other codes in between are passed over. With 60, 60, 40, 20 it goes 1, 2, 2, 3. Reaching the
    // end of the array means all eight came in this order.
    const LONG kOrder[] = {60, 60, 20, 21, 30, 31, 41, 100};
    size_t at = 0;
    for (LONG code : codes)
        if (at < std::size(kOrder) && code == kOrder[at])
            ++at;
    EXPECT_EQ(at, std::size(kOrder)) << "status codes out of order";
    // The loop above would accept other codes ahead of the first 60; these two checks do not.
    EXPECT_EQ(codes.at(0), 60);
    EXPECT_EQ(codes.at(1), 60);

    // Every read reports the total so far and the Content-Length; the last
    // one the final size once more.
    std::vector<std::string> progress = Progress(3);
    // At least one read and the closing report are needed, as the last two lines are compared. The
    // small file has 36 bytes, so both must read "36 36".
    ASSERT_GE(progress.size(), 2u);
    const std::string total = std::to_string(env.small.size());
    EXPECT_EQ(progress.back(), total + " " + total);
    EXPECT_EQ(progress[progress.size() - 2], total + " " + total);
    for (const std::string& p : progress)
        EXPECT_EQ(p.substr(p.find(' ') + 1), total);
}

TEST_F(WinInetTransport, Nginx_Table) {
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    struct Case {
        const char* name;
        Nginx* server;
        const char* path;
        const std::string* body;  // nullptr: not checked
        const char* statusLine;
    };
    const Case kCases[] = {
        {"explicit port", env.high.get(), "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
        {"every byte value, 4 MiB", env.high.get(), "/big.bin", &env.big, "HTTP/1.1 200 OK\r\n"},
        {"404 is a success", env.high.get(), "/missing", nullptr, "HTTP/1.1 404 Not Found\r\n"},
        {"default port", env.port80.get(), "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
        {"https", env.tls.get(), "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
    };
    // Names the certificate made by NginxEnv, which the https row depends on. The environment
    // belongs to the whole process, so the end of the test takes it back.
    setenv("VT_WININET_CAFILE", env.cert.c_str(), 1);
    LONG lContext = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Has to come before the pointer is used for the URL. It fails this row and lets the
        // remaining ones run.
        if (c.server == nullptr) {
            ADD_FAILURE() << "server not available (port 80 or openssl)";
            continue;
        }
        std::string url = c.server->url(c.path);
        // Written without a port, so that the request has to find port 80 by itself.
        if (c.server == env.port80.get())
            url = "http://" + NginxAddress() + c.path;
        // The list of completions grows from row to row, so each row waits for one more than there
        // were before it.
        size_t before = host_->m_done.size();
        ASSERT_TRUE(Send(++lContext, url)) << url;
        ASSERT_TRUE(WaitDone(before + 1));
        const pullwire_test::DoneEvent& done = host_->m_done.back();
        EXPECT_EQ(done.lContext, lContext);
        EXPECT_EQ(done.lError, 0) << done.error;
        EXPECT_EQ(done.headers.rfind(c.statusLine, 0), 0u) << done.headers;
        if (c.body != nullptr) {
            EXPECT_EQ(done.data.size(), c.body->size());
            // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 4 MiB; the
            // sizes are compared separately above.
            EXPECT_TRUE(done.data == *c.body);
            std::vector<std::string> progress = Progress(lContext);
            ASSERT_FALSE(progress.empty());
            const std::string total = std::to_string(c.body->size());
            EXPECT_EQ(progress.back(), total + " " + total);
        }
    }
    unsetenv("VT_WININET_CAFILE");
}

// ---- request bytes and replies through the fault server ----

TEST_F(WinInetTransport, FaultServer_RequestBytesAndReplies_Table) {
    // Together with the name, a line of 5007 characters, well past 2048 on its own.
    const std::string bigHeader = "X-Big: " + std::string(5000, 'h');
    struct Case {
        const char* name;
        std::string reply;  // scenario text
        std::string path;
        std::string userInfo;  // "user:password@" or ""
        std::string headers;
        std::string body;
        std::vector<std::string> mustSend;
        std::vector<std::string> mustNotSend;
        std::string headersStart;
        std::string data;
        std::string lastProgress;
    };
    // Lines after @send end in a plain newline here and are expected back with CRLF, while the
    // text after @send-raw is the body byte for byte. Without a Content-Length the close of the
    // connection ends the body and the maximum is reported as 0: "until the close" is 15 bytes,
    // hence "15 0".
    const Case kCases[] = {
        {"GET with a query",
         "@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello",
         "/page?a=1&b=2",
         "",
         "",
         "",
         {"GET /page?a=1&b=2 HTTP/1.1\r\n"},
         {"Content-Type:"},
         "HTTP/1.1 200 OK\r\n",
         "hello",
         "5 5"},
        {"POST keeps verb, body and the caller's headers",
         "@send\nHTTP/1.1 201 Created\nContent-Length: 2\n\n@send-raw\nok",
         "/post",
         "",
         "X-One: 1\r\nX-Two: two words\r\n",
         "a=1&b=\x01\xff",
         {"POST /post HTTP/1.1\r\n", "\r\nX-One: 1\r\nX-Two: two words\r\n", "\r\n\r\na=1&b=\x01\xff"},
         {"Content-Type:"},
         "HTTP/1.1 201 Created\r\n",
         "ok",
         "2 2"},
        {"credentials in the URL are not sent",
         "@send\nHTTP/1.1 200 OK\nContent-Length: 1\n\n@send-raw\nx",
         "/secret",
         "alice:wonder@",
         "",
         "",
         {"GET /secret HTTP/1.1\r\n"},
         {"Authorization", "alice"},
         "HTTP/1.1 200 OK\r\n",
         "x",
         "1 1"},
        {"no Content-Length: maximum 0",
         "@send\nHTTP/1.0 200 OK\n\n@send-raw\nuntil the close",
         "/nolength",
         "",
         "",
         "",
         {"GET /nolength HTTP/1.1\r\n"},
         {},
         "HTTP/1.0 200 OK\r\n",
         "until the close",
         "15 0"},
        {"header block beyond 2048 bytes",
         "@send\nHTTP/1.1 200 OK\n" + bigHeader + "\nContent-Length: 3\n\n@send-raw\nbig",
         "/bigheader",
         "",
         "",
         "",
         {"GET /bigheader HTTP/1.1\r\n"},
         {},
         "HTTP/1.1 200 OK\r\n" + bigHeader + "\r\n",
         "big",
         "3 3"},
    };
    LONG lContext = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so firstRequest() below is this row's request and not an
        // earlier one. It goes away at the end of the iteration, which frees the address for the
        // next.
        FaultServer server(FaultScenario::Parse(c.reply), kFaultAddress);
        std::string url = server.url(c.path);
        if (!c.userInfo.empty())
            url.insert(std::string("http://").size(), c.userInfo);
        size_t before = host_->m_done.size();
        ASSERT_TRUE(Send(++lContext, url, c.headers, c.body));
        ASSERT_TRUE(WaitDone(before + 1));
        const pullwire_test::DoneEvent& done = host_->m_done.back();
        EXPECT_EQ(done.lError, 0) << done.error;
        EXPECT_EQ(done.headers.rfind(c.headersStart, 0), 0u) << done.headers.substr(0, 200);
        EXPECT_EQ(done.data, c.data);
        std::vector<std::string> progress = Progress(lContext);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), c.lastProgress);
        const std::string sent = server.firstRequest();
        for (const std::string& s : c.mustSend)
            EXPECT_NE(sent.find(s), std::string::npos) << s << " in\n" << sent;
        for (const std::string& s : c.mustNotSend)
            EXPECT_EQ(sent.find(s), std::string::npos) << s << " in\n" << sent;
        if (!c.body.empty()) {
            ASSERT_GE(sent.size(), c.body.size());
            // The body must be the very end of what was sent, so extra bytes after it fail here
            // even though the search above would accept them.
            EXPECT_EQ(sent.substr(sent.size() - c.body.size()), c.body);
        }
    }
}

TEST_F(WinInetTransport, Timeout_EndsWith12002AndItsText) {
    FaultServer server(FaultScenario::Parse("@hang\n"), kFaultAddress);
    ASSERT_TRUE(Send(5, server.url("/hang")));
    // A minute at most, so that the transport's own timeout can end the request before the wait
    // gives up.
    ASSERT_TRUE(WaitDone(1, 60000));
    const pullwire_test::DoneEvent& done = host_->m_done.at(0);
    EXPECT_EQ(done.lError, ERROR_INTERNET_TIMEOUT);
    const std::string text = MessageText(ERROR_INTERNET_TIMEOUT);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(done.error, text);
    EXPECT_EQ(done.data, "");
    std::vector<LONG> codes = StatusCodes(5);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 100) << "the failing completion is reported before Done";
}

// ---- failures at the start ----

class WinInetTransportWithoutLibrary : public WinInetTransport {
protected:
    void SetUp() override {
        // Must be set before the base SetUp runs, which creates the control; set afterwards, it
        // would come too late.
        systemFiles_ = ScopedRoot::SystemFiles::Omit;
        WinInetTransport::SetUp();
    }
};

TEST_F(WinInetTransportWithoutLibrary, SendRequestFailsWith12029AndVersionIsEmpty) {
    LONG lError = 0;
    std::string error;
    EXPECT_FALSE(Send(1, "http://127.102.73.9/", "", "", &lError, &error));
    EXPECT_EQ(lError, ERROR_INTERNET_CANNOT_CONNECT);
    // Gives events that might still be queued the chance to arrive; the exact comparison below
    // then shows that the failed call is the only one.
    VtPumpFor(50);
    EXPECT_EQ(events(), std::vector<std::string>({"SendRequest 0 12029"}));
    // Starts as "x", so the empty string below must have come from the property.
    CString version("x");
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    EXPECT_STREQ(static_cast<LPCSTR>(version), "");
}

TEST_F(WinInetTransport, WinInetVersion_IsTheStandInsProductVersion) {
    CString version;
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    // Loaded here only to learn which file the loader finds under this name. The path must be read
    // before the handle is released.
    HINSTANCE hWinInet = LoadLibraryA("wininet.dll");
    ASSERT_NE(hWinInet, nullptr);
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(hWinInet, path, MAX_PATH), 0u);
    FreeLibrary(hWinInet);
    CString expected = GetModuleVersionString("ProductVersion", path);
    // Without this, an empty version on both sides would count as equal.
    EXPECT_FALSE(expected.IsEmpty());
    EXPECT_STREQ(static_cast<LPCSTR>(version), static_cast<LPCSTR>(expected));
}

TEST_F(WinInetTransport, Offline_SendRequestFailsWith12029) {
    // SetUp has already set VantorelAssumeOnline to 1, so this also shows that the offline setting
    // wins over it.
    SetSetting("GlobalUserOffline", 1);
    LONG lError = 0;
    std::string error;
    EXPECT_FALSE(Send(1, "http://127.102.73.9/", "", "", &lError, &error));
    EXPECT_EQ(lError, ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(error, MessageText(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_FALSE(error.empty());
}

// Libraries without InternetGetConnectedState and InternetAutodial: the
// answer comes from InternetAttemptConnect. Past the check, the small
// library fails every URL split with 12006, so the error number tells
// whether the check answered TRUE.
TEST_F(WinInetTransport, ConnectionCheck_FallsThroughToAttemptConnect_Table) {
    struct Case {
        const char* library;
        const char* attemptResult;
        const char* crack;
        LONG lError;
    };
    // An attempt result of 0 means connected; 1 and 12029 both mean not connected. In the first
    // row the check passes and the split then fails, giving 12006. In the second the check itself
    // fails, giving 12029. With tinyinet_none.dll the answer is no, although the result is set to
    // 0.
    const Case kCases[] = {
        {"tinyinet_attempt.dll", "0", "0", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"tinyinet_attempt.dll", "12029", "0", ERROR_INTERNET_CANNOT_CONNECT},
        {"tinyinet_attempt.dll", "1", "0", ERROR_INTERNET_CANNOT_CONNECT},
        {"tinyinet_none.dll", "0", "0", ERROR_INTERNET_CANNOT_CONNECT},
        // Online and split, but InternetConnectA is missing: a clear failure,
        // no exception out of SendRequest.
        {"tinyinet_attempt.dll", "0", "1", ERROR_INTERNET_CANNOT_CONNECT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.library) + " answering " + c.attemptResult + ", split " + c.crack);
        // Takes the place of the library in the root's system directory and overwrites the copy of
        // the row before, so it has to be done ahead of Send.
        std::filesystem::copy_file(std::filesystem::path(VT_TEST_BIN_DIR) / c.library,
                                   std::filesystem::path(root_->SystemDir()) / "wininet.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        setenv("TINYINET_ATTEMPT_RESULT", c.attemptResult, 1);
        setenv("TINYINET_CRACK", c.crack, 1);
        LONG lError = 0;
        EXPECT_FALSE(Send(1, "http://127.102.73.9/", "", "", &lError));
        EXPECT_EQ(lError, c.lError);
    }
    VtPumpFor(50);
    // Each row failed at the start, so no status, progress or Done line may be among the events.
    for (const std::string& e : events())
        EXPECT_EQ(e.rfind("SendRequest 0 ", 0), 0u) << e;
    unsetenv("TINYINET_ATTEMPT_RESULT");
    unsetenv("TINYINET_CRACK");
}

// ---- cancelling ----

TEST_F(WinInetTransport, CancelWithNotificationsQueued_FiresNothing) {
    FaultServer server(FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 2\n\n@send-raw\nok"),
                       kFaultAddress);
    // Once the request is sent, the handler holds the thread (no pumping)
    // until the server has answered, so the notifications of the response
    // pile up in the window's queue; then it cancels.
    bool cancelled = false;
    // The flag lets the handler act once, however many matching lines follow. The wait runs on the
    // thread that would otherwise pump messages, which is what keeps the response from being
    // delivered before Cancel.
    host_->m_onEvent = [&](const std::string& line) {
        if (!cancelled && line.rfind("Status 9 31 ", 0) == 0) {
            cancelled = true;
            EXPECT_TRUE(server.waitServed(1, std::chrono::milliseconds(10000)));
            EXPECT_TRUE(Cancel(9));
        }
    };
    ASSERT_TRUE(Send(9, server.url("/queued")));
    ASSERT_TRUE(VtPumpUntil([&] { return cancelled; }, 20000));
    // Taken after the cancel; a notification still delivered from the queue would raise the
    // number.
    size_t count = events().size();
    VtPumpFor(700);  // more than two timer ticks: nothing may arrive
    // The handler holds references to locals of this test and must not be called once they are
    // gone.
    host_->m_onEvent = nullptr;
    EXPECT_EQ(events().size(), count) << events().back();
    EXPECT_EQ(events().back().rfind("Status 9 31 ", 0), 0u);
}

TEST_F(WinInetTransport, HandlersCancelInsideEvents_Table) {
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    struct Case {
        const char* name;
        std::string trigger;  // event line prefix that cancels
    };
    // The first number is the context and the second the code, so "Status 21 21 " is code 21 of
    // context 21. The rows move the cancel from the first handle to the arrival of data.
    const Case kCases[] = {
        {"first Status", "Status 21 60 "},
        {"connected", "Status 21 21 "},
        {"response received", "Status 21 41 "},
        {"first Progress", "Progress 21 "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The rows share context 21, so lines left from the row before would mix with this one's.
        events().clear();
        bool cancelled = false;
        host_->m_onEvent = [&](const std::string& line) {
            if (!cancelled && line.rfind(c.trigger, 0) == 0) {
                cancelled = true;
                Cancel(21);
            }
        };
        // The 4 MiB file leaves plenty still to be read at the first Progress, so that row cancels
        // in the middle of a transfer.
        ASSERT_TRUE(Send(21, env.high->url("/big.bin")));
        ASSERT_TRUE(VtPumpUntil([&] { return cancelled; }, 20000));
        size_t count = events().size();
        VtPumpFor(700);
        host_->m_onEvent = nullptr;
        EXPECT_EQ(events().size(), count) << "nothing after the cancel: " << events().back();
        EXPECT_EQ(events().back().rfind(c.trigger, 0), 0u) << "the cancelling event is the last";
    }
}

TEST_F(WinInetTransport, ThousandRequestsCancelledAtRandomMoments) {
    NginxEnv& env = RequireNginx();
    ASSERT_TRUE(env.skip.empty());
    // The fixed seed repeats the URLs and pauses from run to run; how far each request gets still
    // depends on the network and the scheduler.
    std::mt19937 rng(1234);
    const std::string urls[] = {env.high->url("/small.txt"), env.high->url("/big.bin"),
                                env.high->url("/missing")};
    // Fifty batches of twenty, with contexts 1000 to 1999, none used twice.
    const int kTotal = 1000;
    const int kBatch = 20;
    int sent = 0;
    while (sent < kTotal) {
        std::vector<LONG> contexts;
        for (int i = 0; i < kBatch && sent < kTotal; ++i, ++sent) {
            LONG lContext = 1000 + sent;
            ASSERT_TRUE(Send(lContext, urls[rng() % 3]));
            contexts.push_back(lContext);
            // About one request in four is followed by up to 4 ms of pumping, so requests of one
            // batch are at different stages when the cancelling starts.
            if (rng() % 4 == 0)
                VtPumpFor(rng() % 5);
        }
        VtPumpFor(rng() % 40);
        // The result is not checked, as some of the batch may have finished by now and have
        // nothing left to cancel.
        for (LONG lContext : contexts)
            Cancel(lContext);
    }
    // Whatever finished reported Done once; the rest are gone without one.
    size_t doneCount = host_->m_done.size();
    // By now each request has finished or been cancelled, so a Done that arrives during this time
    // belongs to a cancelled one.
    VtPumpFor(700);
    EXPECT_EQ(host_->m_done.size(), doneCount);
    // One counter per context, at lContext - 1000, so 1999 uses the last, 999. The two range
    // checks come first because the context is used as an index; a second Done for the same
    // context would count to 2.
    std::vector<int> seen(kTotal, 0);
    for (const auto& d : host_->m_done) {
        ASSERT_GE(d.lContext, 1000);
        ASSERT_LT(d.lContext, 1000 + kTotal);
        EXPECT_EQ(++seen[static_cast<size_t>(d.lContext - 1000)], 1);
    }
}

}  // namespace
