// The WinInet transport of the request control: the binding of wininet.dll
// by name, and requests through the control with UseWinsock FALSE against
// nginx and the fault server on loopback: event order, request bytes,
// bodies byte for byte, TLS, failures with their error pairs, the
// connection check with small stand-in libraries, and cancelling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PullwireHost.h"
#include "PullwireIds.h"
#include "VersionString.h"
#include "support/FaultServer.h"
#include "support/MessageText.h"
#include "support/Nginx.h"
#include "support/NginxSite.h"
#include "support/PortCheck.h"
#include "user/Pump.h"
#include "wininet.h"
#include "wininet/DynamicDll.h"

namespace {

using vt::test::FaultScenario;
using vt::test::FaultServer;
using vt::test::Nginx;
using vt::test::ScopedRoot;

// On this process's own loopback network, so test processes run side by
// side each get port 80 of an address of their own.
const std::string& NginxAddress() {
    static const std::string address = vt::test::LoopbackAddress(84, 1);
    return address;
}
const std::string kFaultAddress = vt::test::LoopbackAddress(85, 2);
// Nothing listens here, on any port.
const std::string kDeadAddress = vt::test::LoopbackAddress(85, 9);
const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(rng());
    return s;
}

void SetSetting(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

using vt::test::MessageText;

// One keep-alive message of the control as it encodes them: the request's
// serial number in the upper half of wParam, the number of its queued record
// in the lower half, the request's address in lParam.
struct KeepAlive {
    WPARAM wParam = 0;
    LPARAM lParam = 0;

    static KeepAlive Make(LPARAM lParam, DWORD dwSerial, DWORD dwNumber) {
        return {(static_cast<WPARAM>(dwSerial) << 32) | dwNumber, lParam};
    }
    DWORD Serial() const { return static_cast<DWORD>(wParam >> 32); }
    DWORD Number() const { return static_cast<DWORD>(wParam & 0xFFFFFFFFu); }
};

UINT KeepAliveMessage() {
    return RegisterWindowMessageA("980728CPullwireCtrlKeepAlive");
}

// The address of a heap block of a request's size that has been freed; it
// is only passed on, never read.
UINT_PTR FreedBlockAddress() {
    char* pBlock = new char[512];
    volatile UINT_PTR address = reinterpret_cast<UINT_PTR>(pBlock);
    delete[] pBlock;
    return address;
}

// Whether the messages name at least `count` different requests.
std::function<bool(const std::vector<KeepAlive>&)> OfRequests(size_t count) {
    return [count](const std::vector<KeepAlive>& taken) {
        std::set<DWORD> serials;
        for (const KeepAlive& k : taken)
            serials.insert(k.Serial());
        return serials.size() >= count;
    };
}

// One nginx for the whole program on port 80 of its own address (when port
// 80 can be bound), one on a high port, and one with TLS on a high port
// whose certificate the test trusts; serving a small text, a 4 MiB file of
// every byte value and nothing at /missing.
class NginxEnv {
public:
    static NginxEnv& Get() {
        static NginxEnv env;
        return env;
    }
    std::string small;
    std::string big;
    std::string skip;
    Nginx* port80 = nullptr;
    Nginx* high = nullptr;
    Nginx* tls = nullptr;
    std::filesystem::path cert;

private:
    // The served files are in site/; the certificate and its key beside it.
    NginxEnv() : site_("inet-www") {
        small = "Hello through WinInet.\r\nSecond line\n";
        big = Pattern(4u << 20, 11);
        site_.Put("site/small.txt", small);
        site_.Put("site/big.bin", big);
        Nginx::Options options;
        options.root = site_.dir() / "site";
        options.address = NginxAddress();
        high = site_.Serve(options);
        if (high == nullptr) {
            skip = site_.skip;
            return;
        }
        if (vt::test::CanBindPort80()) {
            options.port80 = true;
            port80 = site_.Serve(options);
        }
        cert = site_.dir() / "cert.pem";
        const std::filesystem::path key = site_.dir() / "key.pem";
        const std::string make = std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=") +
                                 NginxAddress() + " -addext subjectAltName=IP:" + NginxAddress() +
                                 " -keyout " + key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            Nginx::Options tlsOptions;
            tlsOptions.root = site_.dir() / "site";
            tlsOptions.address = NginxAddress();
            tlsOptions.certFile = cert;
            tlsOptions.keyFile = key;
            tls = site_.Serve(tlsOptions);
        }
    }
    vt::test::NginxSite site_;
};

class WinInetTransport : public vt::test::PullwireFixture {
protected:
    void SetUp() override {
        PullwireFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Loopback may be the only interface here: count as online unless a
        // case says otherwise.
        SetSetting("VantorelAssumeOnline", 1);
        ASSERT_TRUE(CreateControl());
        host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BOOL, FALSE);
    }
    NginxEnv& RequireNginx() {
        NginxEnv& env = NginxEnv::Get();
        EXPECT_TRUE(env.skip.empty()) << "nginx: " << env.skip;
        return env;
    }
    std::vector<std::string>& events() { return host_->m_events; }
    // Status codes of context lContext in the order they were fired.
    std::vector<LONG> StatusCodes(LONG lContext) {
        std::vector<LONG> codes;
        const std::string prefix = "Status " + std::to_string(lContext) + " ";
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0)
                codes.push_back(std::stol(e.substr(prefix.size())));
        return codes;
    }
    std::vector<std::string> Progress(LONG lContext) {
        std::vector<std::string> lines;
        const std::string prefix = "Progress " + std::to_string(lContext) + " ";
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0)
                lines.push_back(e.substr(prefix.size()));
        return lines;
    }
    // Events from index `from` on that name context lContext.
    std::vector<std::string> EventsOf(LONG lContext, size_t from = 0) {
        std::vector<std::string> lines;
        const std::string word = " " + std::to_string(lContext) + " ";
        for (size_t i = from; i < events().size(); ++i)
            if (events()[i].find(word) != std::string::npos && events()[i].rfind("SendRequest ", 0) != 0)
                lines.push_back(events()[i]);
        return lines;
    }
    HWND ControlWindow() { return host_->m_control.GetSafeHwnd(); }
    // Takes the control's keep-alive messages off its queue, dispatching
    // nothing, until enough(taken) holds or timeoutMs have passed.
    std::vector<KeepAlive> TakeKeepAlives(const std::function<bool(const std::vector<KeepAlive>&)>& enough,
                                          DWORD timeoutMs = 5000) {
        std::vector<KeepAlive> taken;
        const UINT nMessage = KeepAliveMessage();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            MSG msg{};
            while (PeekMessageA(&msg, ControlWindow(), nMessage, nMessage, PM_REMOVE))
                taken.push_back({msg.wParam, msg.lParam});
            if (enough(taken) || std::chrono::steady_clock::now() >= deadline)
                return taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void PostKeepAlive(const KeepAlive& message) {
        EXPECT_TRUE(PostMessageA(ControlWindow(), KeepAliveMessage(), message.wParam, message.lParam));
    }
};

// ---- the binding ----

TEST(DynamicDll, GetFunction_ResolvesOnceAndFromTheCacheAfterwards) {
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
        EXPECT_EQ(dll.m_hInstance == nullptr, c.files == ScopedRoot::SystemFiles::Omit);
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
    Nginx& server = env.port80 ? *env.port80 : *env.high;
    ASSERT_TRUE(Send(3, server.url("/small.txt")));
    ASSERT_TRUE(WaitDone(1));
    // Nothing is reported before SendRequest returns.
    ASSERT_FALSE(events().empty());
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
    const LONG kOrder[] = {60, 60, 20, 21, 30, 31, 41, 100};
    size_t at = 0;
    for (LONG code : codes)
        if (at < std::size(kOrder) && code == kOrder[at])
            ++at;
    EXPECT_EQ(at, std::size(kOrder)) << "status codes out of order";
    EXPECT_EQ(codes.at(0), 60);
    EXPECT_EQ(codes.at(1), 60);

    // Every read reports the total so far and the Content-Length; the last
    // one the final size once more.
    std::vector<std::string> progress = Progress(3);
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
        {"explicit port", env.high, "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
        {"every byte value, 4 MiB", env.high, "/big.bin", &env.big, "HTTP/1.1 200 OK\r\n"},
        {"404 is a success", env.high, "/missing", nullptr, "HTTP/1.1 404 Not Found\r\n"},
        {"default port", env.port80, "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
        {"https", env.tls, "/small.txt", &env.small, "HTTP/1.1 200 OK\r\n"},
    };
    setenv("VT_WININET_CAFILE", env.cert.c_str(), 1);
    LONG lContext = 10;
    // Rows that need port 80, when this user may not bind it.
    std::string skipped;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.server == nullptr && std::string(c.name) == "default port" && !vt::test::CanBindPort80()) {
            skipped += " default port";
            continue;
        }
        if (c.server == nullptr) {
            ADD_FAILURE() << "server not available (port 80 or openssl)";
            continue;
        }
        std::string url = c.server->url(c.path);
        if (c.server == env.port80)
            url = "http://" + NginxAddress() + c.path;
        size_t before = host_->m_done.size();
        ASSERT_TRUE(Send(++lContext, url)) << url;
        ASSERT_TRUE(WaitDone(before + 1));
        const pullwire_test::DoneEvent& done = host_->m_done.back();
        EXPECT_EQ(done.lContext, lContext);
        EXPECT_EQ(done.lError, 0) << done.error;
        EXPECT_EQ(done.headers.rfind(c.statusLine, 0), 0u) << done.headers;
        if (c.body != nullptr) {
            EXPECT_EQ(done.data.size(), c.body->size());
            EXPECT_TRUE(done.data == *c.body);
            std::vector<std::string> progress = Progress(lContext);
            ASSERT_FALSE(progress.empty());
            const std::string total = std::to_string(c.body->size());
            EXPECT_EQ(progress.back(), total + " " + total);
        }
    }
    unsetenv("VT_WININET_CAFILE");
    if (!skipped.empty())
        GTEST_SKIP()
            << "rows skipped:" << skipped
            << " (port 80 cannot be bound; scripts/test.sh runs them in a private network namespace)";
}

// ---- request bytes and replies through the fault server ----

TEST_F(WinInetTransport, FaultServer_RequestBytesAndReplies_Table) {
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
            EXPECT_EQ(sent.substr(sent.size() - c.body.size()), c.body);
        }
    }
}

TEST_F(WinInetTransport, Timeout_EndsWith12002AndItsText) {
    FaultServer server(FaultScenario::Parse("@hang\n"), kFaultAddress);
    ASSERT_TRUE(Send(5, server.url("/hang")));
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
    // The silent server took the request: the display went on from
    // "sending" to "sent" and "waiting" for the 30 s it said nothing.
    const std::vector<LONG> kTail = {30, 31, 40, 100};
    ASSERT_GE(codes.size(), kTail.size());
    EXPECT_TRUE(std::equal(kTail.begin(), kTail.end(), codes.end() - static_cast<long>(kTail.size())));
}

// ---- failures at the start ----

class WinInetTransportWithoutLibrary : public WinInetTransport {
protected:
    void SetUp() override {
        systemFiles_ = ScopedRoot::SystemFiles::Omit;
        WinInetTransport::SetUp();
    }
};

TEST_F(WinInetTransportWithoutLibrary, SendRequestFailsWith12029AndVersionIsEmpty) {
    LONG lError = 0;
    std::string error;
    EXPECT_FALSE(Send(1, "http://" + kDeadAddress + "/", "", "", &lError, &error));
    EXPECT_EQ(lError, ERROR_INTERNET_CANNOT_CONNECT);
    VtPumpFor(50);
    EXPECT_EQ(events(), std::vector<std::string>({"SendRequest 0 12029"}));
    CString version("x");
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    EXPECT_STREQ(static_cast<LPCSTR>(version), "");
}

// A damaged wininet.dll loads as no library at all.
TEST_F(WinInetTransport, TruncatedLibrary_SendRequestFailsWith12029AndVersionIsEmpty) {
    const std::string library = root_->SystemDir() + "/wininet.dll";
    std::string whole;
    {
        std::ifstream in(library, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(whole.size(), 1000u);
    std::remove(library.c_str());
    std::ofstream(library, std::ios::binary) << whole.substr(0, 1000);
    LONG lError = 0;
    std::string error;
    EXPECT_FALSE(Send(1, "http://" + kDeadAddress + "/", "", "", &lError, &error));
    EXPECT_EQ(lError, ERROR_INTERNET_CANNOT_CONNECT);
    CString version("x");
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    EXPECT_STREQ(static_cast<LPCSTR>(version), "");
}

TEST_F(WinInetTransport, WinInetVersion_IsTheStandInsProductVersion) {
    CString version;
    host_->m_control.InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &version, nullptr);
    HINSTANCE hWinInet = LoadLibraryA("wininet.dll");
    ASSERT_NE(hWinInet, nullptr);
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(hWinInet, path, MAX_PATH), 0u);
    FreeLibrary(hWinInet);
    CString expected = GetModuleVersionString("ProductVersion", path);
    EXPECT_FALSE(expected.IsEmpty());
    EXPECT_STREQ(static_cast<LPCSTR>(version), static_cast<LPCSTR>(expected));
}

TEST_F(WinInetTransport, Offline_SendRequestFailsWith12029) {
    SetSetting("GlobalUserOffline", 1);
    LONG lError = 0;
    std::string error;
    EXPECT_FALSE(Send(1, "http://" + kDeadAddress + "/", "", "", &lError, &error));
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
        std::filesystem::copy_file(std::filesystem::path(VT_TEST_BIN_DIR) / c.library,
                                   std::filesystem::path(root_->SystemDir()) / "wininet.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        setenv("TINYINET_ATTEMPT_RESULT", c.attemptResult, 1);
        setenv("TINYINET_CRACK", c.crack, 1);
        LONG lError = 0;
        EXPECT_FALSE(Send(1, "http://" + kDeadAddress + "/", "", "", &lError));
        EXPECT_EQ(lError, c.lError);
    }
    VtPumpFor(50);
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
    host_->m_onEvent = [&](const std::string& line) {
        if (!cancelled && line.rfind("Status 9 31 ", 0) == 0) {
            cancelled = true;
            EXPECT_TRUE(server.waitServed(1, std::chrono::milliseconds(10000)));
            EXPECT_TRUE(Cancel(9));
        }
    };
    ASSERT_TRUE(Send(9, server.url("/queued")));
    ASSERT_TRUE(VtPumpUntil([&] { return cancelled; }, 20000));
    size_t count = events().size();
    VtPumpFor(700);  // more than two timer ticks: nothing may arrive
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
    const Case kCases[] = {
        {"first Status", "Status 21 60 "},
        {"connected", "Status 21 21 "},
        {"response received", "Status 21 41 "},
        {"first Progress", "Progress 21 "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        events().clear();
        bool cancelled = false;
        host_->m_onEvent = [&](const std::string& line) {
            if (!cancelled && line.rfind(c.trigger, 0) == 0) {
                cancelled = true;
                Cancel(21);
            }
        };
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
    std::mt19937 rng(1234);
    const std::string urls[] = {env.high->url("/small.txt"), env.high->url("/big.bin"),
                                env.high->url("/missing")};
    const int kTotal = 1000;
    const int kBatch = 20;
    int sent = 0;
    while (sent < kTotal) {
        std::vector<LONG> contexts;
        for (int i = 0; i < kBatch && sent < kTotal; ++i, ++sent) {
            LONG lContext = 1000 + sent;
            ASSERT_TRUE(Send(lContext, urls[rng() % 3]));
            contexts.push_back(lContext);
            if (rng() % 4 == 0)
                VtPumpFor(rng() % 5);
        }
        VtPumpFor(rng() % 40);
        for (LONG lContext : contexts)
            Cancel(lContext);
    }
    // Whatever finished reported Done once; the rest are gone without one.
    size_t doneCount = host_->m_done.size();
    VtPumpFor(700);
    EXPECT_EQ(host_->m_done.size(), doneCount);
    std::vector<int> seen(kTotal, 0);
    for (const auto& d : host_->m_done) {
        ASSERT_GE(d.lContext, 1000);
        ASSERT_LT(d.lContext, 1000 + kTotal);
        EXPECT_EQ(++seen[static_cast<size_t>(d.lContext - 1000)], 1);
    }
}

// ---- extended errors ----

// The server's reply breaks the chunked framing, which the stand-in reports
// as 12003 with libcurl's account of the fault as the last response info:
// Done carries the message text of 12003 followed by that info, unseparated.
TEST_F(WinInetTransport, ExtendedError_DoneCarriesTheResponseInfo_Table) {
    struct Case {
        const char* scenario;
        const char* info;  // what the response info must contain
    };
    const Case kCases[] = {
        {"bad-chunk", "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"chunk-size-too-long", "Too long hexadecimal number in chunked-encoding"},
        {"chunk-without-line-end", "Malformed encoding found in chunked-encoding"},
    };
    const std::string message = MessageText(ERROR_INTERNET_EXTENDED_ERROR);
    ASSERT_FALSE(message.empty());
    HINSTANCE hWinInet = LoadLibraryA("wininet.dll");
    ASSERT_NE(hWinInet, nullptr);
    auto pfnInfo = reinterpret_cast<BOOL(WINAPI*)(LPDWORD, LPSTR, LPDWORD)>(
        GetProcAddress(hWinInet, "InternetGetLastResponseInfoA"));
    ASSERT_NE(pfnInfo, nullptr);
    LONG lContext = 40;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scenario);
        FaultServer server(FaultScenario::Load(c.scenario), kFaultAddress);
        size_t before = host_->m_done.size();
        ASSERT_TRUE(Send(++lContext, server.url("/chunks")));
        ASSERT_TRUE(WaitDone(before + 1));
        const pullwire_test::DoneEvent& done = host_->m_done.back();
        EXPECT_EQ(done.lContext, lContext);
        EXPECT_EQ(done.lError, ERROR_INTERNET_EXTENDED_ERROR);
        ASSERT_EQ(done.error.rfind(message, 0), 0u) << done.error;
        const std::string info = done.error.substr(message.size());
        EXPECT_NE(info.find(c.info), std::string::npos) << info;
        // The library's own answer, asked now, is the same text.
        DWORD dwError = 0;
        char text[1024] = {};
        DWORD dwLength = sizeof text;
        ASSERT_TRUE(pfnInfo(&dwError, text, &dwLength));
        EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
        EXPECT_EQ(info, std::string(text, dwLength));
        // The fault lies in the body: the headers were in and reported.
        EXPECT_EQ(done.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << done.headers;
        std::vector<LONG> codes = StatusCodes(lContext);
        EXPECT_NE(std::find(codes.begin(), codes.end(), 41), codes.end());
    }
    FreeLibrary(hWinInet);
}

// Requests that fail with 12003 at the same time each end with the text of
// their own fault, whatever order the failures and their notifications take.
TEST_F(WinInetTransport, ExtendedError_AtOnceEachDoneHasItsOwnText) {
    struct Case {
        const char* scenario;
        const char* info;
    };
    const Case kCases[] = {
        {"bad-chunk", "Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"chunk-size-too-long", "Too long hexadecimal number in chunked-encoding"},
        {"chunk-without-line-end", "Malformed encoding found in chunked-encoding"},
    };
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<FaultServer>> servers;
    for (const Case& c : kCases)
        servers.push_back(std::make_unique<FaultServer>(FaultScenario::Load(c.scenario), kFaultAddress));
    size_t before = host_->m_done.size();
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(kCases); ++i)
            ASSERT_TRUE(Send(static_cast<LONG>(100 + i), servers[i]->url("/chunks")));
    }
    ASSERT_TRUE(WaitDone(before + kRounds * std::size(kCases)));
    for (size_t k = before; k < host_->m_done.size(); ++k) {
        const pullwire_test::DoneEvent& done = host_->m_done[k];
        ASSERT_GE(done.lContext, 100);
        ASSERT_LT(done.lContext, 100 + static_cast<LONG>(std::size(kCases)));
        const Case& c = kCases[done.lContext - 100];
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(done.lError, ERROR_INTERNET_EXTENDED_ERROR);
        EXPECT_NE(done.error.find(c.info), std::string::npos) << done.error;
    }
}

// ---- URL components that do not fit ----

// The transport splits the URL into buffers of 260 bytes per component: a
// component of 260 characters or more makes SendRequest fail with the
// split's error (122) and the system's text for it, before any event; one of
// 259 still goes out.
TEST_F(WinInetTransport, LongUrlComponent_SendRequestFailsWith122_Table) {
    struct Case {
        const char* name;
        // The URL before and after the server's address:port; with nothing
        // after, the URL is `before` alone (a host that does not fit).
        std::string before;
        std::string after;
        std::string requestLine;  // empty: the URL does not fit
    };
    const std::string path259 = "/" + std::string(258, 'p');
    const std::string extra259 = "?" + std::string(258, 'q');
    const Case kCases[] = {
        {"host name of 260", "http://" + std::string(260, 'h') + "/", "", ""},
        {"host name of 300 with a port", "http://" + std::string(300, 'h') + ":8080/x", "", ""},
        {"user name of 260", "http://" + std::string(260, 'u') + "@", "/", ""},
        {"password of 260", "http://user:" + std::string(260, 'w') + "@", "/", ""},
        {"path of 260", "http://", "/" + std::string(259, 'p'), ""},
        {"path of 4000", "http://", "/" + std::string(3999, 'p'), ""},
        {"extra info of 260", "http://", "/?" + std::string(259, 'q'), ""},
        {"user name of 259", "http://" + std::string(259, 'u') + "@", "/u", "GET /u HTTP/1.1\r\n"},
        {"password of 259", "http://user:" + std::string(259, 'w') + "@", "/w", "GET /w HTTP/1.1\r\n"},
        {"path of 259", "http://", path259, "GET " + path259 + " HTTP/1.1\r\n"},
        {"path and extra info of 259 each", "http://", path259 + extra259,
         "GET " + path259 + extra259 + " HTTP/1.1\r\n"},
    };
    const std::string text = MessageText(ERROR_INSUFFICIENT_BUFFER);
    ASSERT_FALSE(text.empty());
    LONG lContext = 200;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FaultServer server(FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 2\n\n@send-raw\nok"),
                           kFaultAddress);
        const std::string url =
            c.after.empty() ? c.before
                            : c.before + server.url("").substr(std::string("http://").size()) + c.after;
        events().clear();
        host_->m_done.clear();
        LONG lError = -1;
        std::string error = "unset";
        BOOL bSent = Send(++lContext, url, "", "", &lError, &error);
        if (c.requestLine.empty()) {
            EXPECT_FALSE(bSent);
            EXPECT_EQ(lError, ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(error, text);
            // Nothing follows: no Status, no Progress, no Done, no connection.
            VtPumpFor(400);
            EXPECT_EQ(events(), std::vector<std::string>({"SendRequest 0 122"}));
            EXPECT_EQ(server.connections(), 0);
            continue;
        }
        ASSERT_TRUE(bSent) << lError << " " << error;
        ASSERT_TRUE(WaitDone(1));
        EXPECT_EQ(host_->m_done[0].lError, 0) << host_->m_done[0].error;
        EXPECT_EQ(host_->m_done[0].data, "ok");
        EXPECT_EQ(server.firstRequest().rfind(c.requestLine, 0), 0u) << server.firstRequest().substr(0, 600);
    }
}

// ---- keep-alive messages that outlive their request ----

// A request is held at its first message (the announcement of its
// connection handle, taken off the queue) while forged and stale keep-alive
// messages reach the control: none may move it on or touch memory, and the
// real message still does.
TEST_F(WinInetTransport, StaleKeepAliveMessages_AreDropped_Table) {
    FaultServer server(FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 2\n\n@send-raw\nok"),
                       kFaultAddress);
    // A request that ends while its first message is kept.
    ASSERT_TRUE(Send(61, server.url("/gone")));
    std::vector<KeepAlive> gone = TakeKeepAlives(OfRequests(1));
    ASSERT_FALSE(gone.empty()) << "no keep-alive message reached the control's window";
    ASSERT_TRUE(Cancel(61));
    // The live request; a record of the first one still in flight would come
    // here too, so the live one's message is told by its serial number.
    ASSERT_TRUE(Send(62, server.url("/live")));
    std::vector<KeepAlive> taken = TakeKeepAlives([&](const std::vector<KeepAlive>& t) {
        return std::any_of(t.begin(), t.end(),
                           [&](const KeepAlive& k) { return k.Serial() != gone[0].Serial(); });
    });
    std::vector<KeepAlive> live;
    for (const KeepAlive& k : taken)
        (k.Serial() == gone[0].Serial() ? gone : live).push_back(k);
    ASSERT_EQ(live.size(), 1u);
    const KeepAlive first = live[0];
    std::printf("keep-alive | ended request %s the live request's address\n",
                gone[0].lParam == first.lParam ? "shared" : "did not share");

    const UINT_PTR freed = FreedBlockAddress();
    struct Case {
        const char* name;
        KeepAlive message;
    };
    const Case kCases[] = {
        {"the ended request's own message", gone[0]},
        {"the live address with the ended request's serial",
         KeepAlive::Make(first.lParam, gone[0].Serial(), first.Number())},
        {"the live address without a serial", KeepAlive::Make(first.lParam, 0, first.Number())},
        {"a freed block", KeepAlive::Make(static_cast<LPARAM>(freed), gone[0].Serial(), first.Number())},
        {"no address", KeepAlive::Make(0, first.Serial(), first.Number())},
        {"a record the live request never queued",
         KeepAlive::Make(first.lParam, first.Serial(), first.Number() + 1000)},
    };
    events().clear();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PostKeepAlive(c.message);
        VtPumpFor(100);
        EXPECT_TRUE(events().empty()) << events().front();
    }
    // Every remaining message of the ended request, then a timer tick.
    for (size_t i = 1; i < gone.size(); ++i)
        PostKeepAlive(gone[i]);
    VtPumpFor(400);
    EXPECT_TRUE(events().empty()) << events().front();

    // The real message moves the live request on to its end.
    PostKeepAlive(first);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(host_->m_done[0].lContext, 62);
    EXPECT_EQ(host_->m_done[0].lError, 0) << host_->m_done[0].error;
    EXPECT_EQ(host_->m_done[0].data, "ok");
    std::vector<LONG> codes = StatusCodes(62);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], 60);
    EXPECT_TRUE(EventsOf(61).empty());
}

// A request cancelled by another request's handler while its first message
// waits in the queue: the message is dropped, the cancelled request fires
// nothing, and a request made in its place meanwhile runs as usual.
TEST_F(WinInetTransport, KeepAliveOfARequestCancelledByAnotherHandler_IsDropped) {
    FaultServer serverA(FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 2\n\n@send-raw\nok"),
                        kFaultAddress);
    FaultServer serverB(FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 3\n\n@send-raw\nabc"),
                        kFaultAddress);
    ASSERT_TRUE(Send(71, serverA.url("/a")));
    ASSERT_TRUE(Send(72, serverB.url("/b")));
    // Both first messages, put back in the order the requests were made, so
    // that 72's waits behind 71's.
    std::vector<KeepAlive> taken = TakeKeepAlives(OfRequests(2));
    ASSERT_TRUE(OfRequests(2)(taken));
    std::stable_sort(taken.begin(), taken.end(),
                     [](const KeepAlive& a, const KeepAlive& b) { return a.Serial() < b.Serial(); });
    for (const KeepAlive& k : taken)
        PostKeepAlive(k);
    bool cancelled = false;
    BOOL bCancelled = FALSE;
    host_->m_onEvent = [&](const std::string& line) {
        if (cancelled || line.rfind("Status 71 ", 0) != 0)
            return;
        cancelled = true;
        bCancelled = Cancel(72);
        // A new request of the same size, which may take 72's memory.
        EXPECT_TRUE(Send(73, serverB.url("/c")));
    };
    ASSERT_TRUE(WaitDone(2));
    VtPumpFor(700);
    host_->m_onEvent = nullptr;
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(bCancelled);
    EXPECT_EQ(EventsOf(72), std::vector<std::string>()) << "72 never fired";
    ASSERT_EQ(host_->m_done.size(), 2u);
    for (const pullwire_test::DoneEvent& d : host_->m_done) {
        SCOPED_TRACE(d.lContext);
        EXPECT_EQ(d.lError, 0) << d.error;
        EXPECT_EQ(d.data, d.lContext == 71 ? "ok" : "abc");
    }
    EXPECT_EQ(host_->m_done[0].lContext, 71);
    EXPECT_EQ(host_->m_done[1].lContext, 73);
    EXPECT_EQ(serverB.firstRequest().rfind("GET /c HTTP/1.1\r\n", 0), 0u) << serverB.firstRequest();
}

// ---- handlers that release the control ----

// The container lets the control go from inside one of this transport's
// events, with a second request still waiting for its body: nothing may be
// used after it, no event follows, and both requests go with the control.
struct ReleaseRow {
    const char* name;
    const char* scenario;  // the first request's server
    const char* trigger;   // event line prefix that releases the control
    size_t doneExpected;
};

std::ostream& operator<<(std::ostream& os, const ReleaseRow& row) {
    return os << row.name;
}

const ReleaseRow kReleaseRows[] = {
    {"FirstStatus", "@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello", "Status 11 60 ", 0},
    {"ResponseReceived", "@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello", "Status 11 41 ", 0},
    {"Progress", "@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello", "Progress 11 ", 0},
    {"Done", "@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello", "Done 11 0", 1},
    {"DoneOfAFailure", "@reset\n", "Done 11 12031", 1},
};

class WinInetRelease : public WinInetTransport, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(WinInetRelease, HandlerReleasesTheControl) {
    const ReleaseRow& row = GetParam();
    FaultServer first(FaultScenario::Parse(row.scenario), kFaultAddress);
    FaultServer second(
        FaultScenario::Parse("@send\nHTTP/1.1 200 OK\nContent-Length: 100\n\n@fill 10\n@hang\n"),
        kFaultAddress);
    size_t released = 0;
    host_->m_onEvent = [&](const std::string& line) {
        if (released == 0 && line.rfind(row.trigger, 0) == 0) {
            released = events().size();
            host_->DestroyWindow();
        }
    };
    ASSERT_TRUE(Send(12, second.url("/waits")));
    // The second request has its headers and part of its body before the
    // first one starts.
    ASSERT_TRUE(VtPumpUntil([&] { return !Progress(12).empty(); }, 10000));
    ASSERT_TRUE(Send(11, first.url("/first")));
    ASSERT_TRUE(VtPumpUntil([&] { return released != 0; }, 20000)) << "no " << row.trigger;
    VtPumpFor(700);
    host_->m_onEvent = nullptr;
    EXPECT_EQ(events().size(), released) << "an event after the release: " << events().back();
    EXPECT_EQ(host_->m_done.size(), row.doneExpected);
    EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000)) << "control and requests are gone";
}

INSTANTIATE_TEST_SUITE_P(Events, WinInetRelease, ::testing::ValuesIn(kReleaseRows),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) { return info.param.name; });

// ---- the timer's walk over the requests ----

// Two requests read by the control's 300 ms timer, the first listed first:
// a handler of the first, run from its Poll, ends the second (or both, or
// releases the control) before the walk reaches it. The second must not be
// polled again, so it fires nothing more; the first completes unless it was
// ended too.
enum class WalkAction { CancelSecond, CancelBoth, ReleaseControl };

struct WalkRow {
    const char* name;
    const char* trigger;  // event line prefix of the first request
    WalkAction action;
    bool firstCompletes;
};

std::ostream& operator<<(std::ostream& os, const WalkRow& row) {
    return os << row.name;
}

const WalkRow kWalkRows[] = {
    {"ProgressCancelsTheSecond", "Progress 51 ", WalkAction::CancelSecond, true},
    {"DoneCancelsTheSecond", "Done 51 0", WalkAction::CancelSecond, true},
    {"ProgressCancelsBoth", "Progress 51 ", WalkAction::CancelBoth, false},
    {"ProgressReleasesTheControl", "Progress 51 ", WalkAction::ReleaseControl, false},
    {"DoneReleasesTheControl", "Done 51 0", WalkAction::ReleaseControl, true},
};

class WinInetTimerWalk : public WinInetTransport, public ::testing::WithParamInterface<WalkRow> {};

TEST_P(WinInetTimerWalk, HandlerEndsALaterRequest) {
    const WalkRow& row = GetParam();
    // The first answers late, so that the second is being read on every tick
    // by the time the first's reports begin.
    FaultServer first(
        FaultScenario::Parse("@pause 600\n@send\nHTTP/1.1 200 OK\nContent-Length: 5\n\n@send-raw\nhello"),
        kFaultAddress);
    FaultServer second(
        FaultScenario::Parse(
            "@send\nHTTP/1.1 200 OK\nContent-Length: 2000000\n\n@pace 500 20\n@fill 2000000\n"),
        kFaultAddress);
    size_t acted = 0;
    size_t secondProgressBefore = 0;
    BOOL bCancelled = FALSE;
    host_->m_onEvent = [&](const std::string& line) {
        if (acted != 0 || line.rfind(row.trigger, 0) != 0 || Progress(52).empty())
            return;
        acted = events().size();
        secondProgressBefore = Progress(52).size();
        switch (row.action) {
            case WalkAction::CancelSecond:
                bCancelled = Cancel(52);
                break;
            case WalkAction::CancelBoth:
                bCancelled = Cancel(52) && Cancel(51);
                break;
            case WalkAction::ReleaseControl:
                bCancelled = TRUE;
                host_->DestroyWindow();
                break;
        }
    };
    ASSERT_TRUE(Send(51, first.url("/first")));
    ASSERT_TRUE(Send(52, second.url("/second")));
    ASSERT_TRUE(VtPumpUntil([&] { return acted != 0; }, 20000)) << "no " << row.trigger;
    EXPECT_GT(secondProgressBefore, 0u) << "the second was being read";
    EXPECT_TRUE(bCancelled);
    if (row.firstCompletes && row.action != WalkAction::ReleaseControl) {
        EXPECT_TRUE(VtPumpUntil([&] { return !host_->m_done.empty(); }, 10000));
    }
    VtPumpFor(700);
    host_->m_onEvent = nullptr;
    EXPECT_EQ(EventsOf(52, acted), std::vector<std::string>()) << "the second fired after it ended";
    if (row.action != WalkAction::CancelSecond) {
        EXPECT_EQ(events().size(), acted) << "an event after the end: " << events().back();
    }
    if (row.firstCompletes) {
        ASSERT_EQ(host_->m_done.size(), 1u);
        EXPECT_EQ(host_->m_done[0].lContext, 51);
        EXPECT_EQ(host_->m_done[0].lError, 0) << host_->m_done[0].error;
        EXPECT_EQ(host_->m_done[0].data, "hello");
    } else {
        EXPECT_TRUE(host_->m_done.empty());
    }
    if (row.action == WalkAction::ReleaseControl) {
        EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000))
            << "control and requests are gone";
    } else {
        EXPECT_FALSE(Cancel(51)) << "nothing of the first is left";
        EXPECT_FALSE(Cancel(52)) << "nothing of the second is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, WinInetTimerWalk, ::testing::ValuesIn(kWalkRows),
                         [](const ::testing::TestParamInfo<WalkRow>& info) { return info.param.name; });

}  // namespace
