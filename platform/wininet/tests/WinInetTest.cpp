// The WinInet stand-in through the loader, against nginx and the fault server
// on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WinInetApiBinding.h"
#include "base/LastError.h"
#include "base/WinError.h"
#include "registry/Registry.h"
#include "resource/FormatMessage.h"
#include "resource/VersionInfo.h"
#include "support/FaultServer.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Tests talk to loopback only; a proxy from the environment must not
// intercept them.
const bool kNoProxy = [] {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    return true;
}();

struct Event {
    HINTERNET handle;
    DWORD status;
    DWORD_PTR result;  // INTERNET_ASYNC_RESULT::dwResult where there is one
    DWORD error;
    std::string text;  // string status information
    std::thread::id thread;
};

// Collects the callbacks of one request; its address is the context of the
// connection and request handles.
class Recorder {
public:
    void add(Event e) {
        {
            std::lock_guard lock(mutex_);
            if (closed_.count(e.handle) && !(e.status == INTERNET_STATUS_HANDLE_CLOSING))
                ++afterClose_;
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    // Waits until an event with this status (from index `from` on) arrives.
    bool waitFor(DWORD status, std::chrono::milliseconds timeout, size_t from = 0) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i].status == status)
                    return true;
            }
            return false;
        });
    }
    template <typename Pred>
    bool waitUntil(std::chrono::milliseconds timeout, Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }
    bool waitCount(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void markClosed(HINTERNET h) {
        std::lock_guard lock(mutex_);
        closed_.insert(h);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    int afterClose() const {
        std::lock_guard lock(mutex_);
        return afterClose_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::set<HINTERNET> closed_;
    int afterClose_ = 0;
};

void CALLBACK RecordingCallback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0)
        return;
    Event e{h, status, 0, 0, {}, std::this_thread::get_id()};
    if ((status == INTERNET_STATUS_HANDLE_CREATED || status == INTERNET_STATUS_REQUEST_COMPLETE) &&
        length >= sizeof(INTERNET_ASYNC_RESULT)) {
        auto* r = static_cast<INTERNET_ASYNC_RESULT*>(info);
        e.result = r->dwResult;
        e.error = r->dwError;
    } else if ((status == INTERNET_STATUS_REDIRECT || status == INTERNET_STATUS_NAME_RESOLVED) && info &&
               length) {
        e.text.assign(static_cast<const char*>(info), strnlen(static_cast<const char*>(info), length));
    }
    reinterpret_cast<Recorder*>(context)->add(std::move(e));
}

std::vector<DWORD> Statuses(const std::vector<Event>& events, HINTERNET h) {
    std::vector<DWORD> out;
    for (const auto& e : events) {
        if (e.handle == h)
            out.push_back(e.status);
    }
    return out;
}

// True when `wanted` appears in `seen` in this order (other codes may sit
// between them).
bool InOrder(const std::vector<DWORD>& seen, const std::vector<DWORD>& wanted) {
    size_t i = 0;
    for (DWORD s : seen) {
        if (i < wanted.size() && s == wanted[i])
            ++i;
    }
    return i == wanted.size();
}

std::string Dump(const std::vector<DWORD>& codes) {
    std::string s;
    for (DWORD c : codes)
        s += std::to_string(c) + " ";
    return s;
}

struct Response {
    DWORD sendError = 0;  // REQUEST_COMPLETE error of the send (0 = headers in)
    DWORD readError = 0;  // error of the failing query/read, if any
    std::string headers;
    std::string body;
    bool contentLengthOk = false;
    DWORD contentLength = 0;
    DWORD contentLengthError = 0;
    bool sawPending = false;
    // What the first query after the headers found (with a wait before it).
    DWORD firstAvailable = 0;
    std::chrono::milliseconds elapsed{};
};

class WinInetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(api.Load(why)) << why;
    }
    void TearDown() override { api.Unload(); }

    // A whole asynchronous request the way the request control drives it.
    struct Request {
        HINTERNET root = nullptr, connect = nullptr, request = nullptr;
    };

    Request Open(const std::string& host, INTERNET_PORT port, const std::string& object,
                 DWORD timeoutMs = 30000, DWORD requestFlags = 0x04400200, const char* verb = nullptr) {
        Request r;
        r.root =
            api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        EXPECT_NE(r.root, nullptr);
        api.InternetSetStatusCallback(r.root, &RecordingCallback);
        for (DWORD option : {2u, 6u, 5u, 7u, 8u}) {
            DWORD value = timeoutMs;
            EXPECT_TRUE(api.InternetSetOptionA(r.root, option, &value, sizeof value));
        }
        r.connect = api.InternetConnectA(r.root, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                         0, reinterpret_cast<DWORD_PTR>(&recorder));
        EXPECT_NE(r.connect, nullptr);
        LPCSTR accept[] = {"*/*", nullptr};
        r.request = api.HttpOpenRequestA(r.connect, verb, object.c_str(), nullptr, nullptr, accept,
                                         requestFlags, reinterpret_cast<DWORD_PTR>(&recorder));
        EXPECT_NE(r.request, nullptr);
        return r;
    }

    void Close(Request& r) {
        for (HINTERNET* h : {&r.request, &r.connect, &r.root}) {
            if (!*h)
                continue;
            EXPECT_TRUE(api.InternetCloseHandle(*h));
            recorder.markClosed(*h);
            *h = nullptr;
        }
    }

    // Sends, waits for the send to complete, then reads every 20 ms (the
    // request control reads every 300 ms; the logic is the same) until the
    // end, a failure or the time limit.
    // waitBeforeReading: how long the reader leaves the body alone once the
    // headers are in.
    Response Run(Request& r, const std::string& headers = {}, const std::string& body = {},
                 std::chrono::milliseconds limit = 20s, std::chrono::milliseconds waitBeforeReading = 0ms) {
        Response out;
        const auto start = std::chrono::steady_clock::now();
        BOOL sent = api.HttpSendRequestA(
            r.request, headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
            body.empty() ? nullptr : const_cast<char*>(body.data()), static_cast<DWORD>(body.size()));
        EXPECT_FALSE(sent);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        if (!recorder.waitFor(INTERNET_STATUS_REQUEST_COMPLETE, limit)) {
            ADD_FAILURE() << "no REQUEST_COMPLETE within the limit";
            return out;
        }
        for (const auto& e : recorder.events()) {
            if (e.status == INTERNET_STATUS_REQUEST_COMPLETE) {
                out.sendError = e.error;
                break;
            }
        }
        if (out.sendError != 0) {
            out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            return out;
        }
        char raw[2048];
        DWORD rawLength = sizeof raw;
        EXPECT_TRUE(api.HttpQueryInfoA(r.request, HTTP_QUERY_RAW_HEADERS_CRLF, raw, &rawLength, nullptr));
        out.headers.assign(raw, rawLength);
        DWORD length = 0, size = sizeof length, index = 0;
        out.contentLengthOk = api.HttpQueryInfoA(
            r.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, &index);
        out.contentLength = length;
        if (!out.contentLengthOk)
            out.contentLengthError = GetLastError();
        std::this_thread::sleep_for(waitBeforeReading);
        const auto deadline = start + limit;
        for (bool first = true; std::chrono::steady_clock::now() < deadline; first = false) {
            DWORD available = 0;
            const BOOL ready = api.InternetQueryDataAvailable(r.request, &available, 0, 0);
            if (first && ready)
                out.firstAvailable = available;
            if (!ready) {
                DWORD e = GetLastError();
                if (e != ERROR_IO_PENDING) {
                    out.readError = e;
                    break;
                }
                out.sawPending = true;
                std::this_thread::sleep_for(20ms);
                continue;
            }
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!api.InternetReadFile(r.request, chunk.data(), available, &read)) {
                out.readError = GetLastError();
                break;
            }
            if (read == 0)
                break;
            out.body.append(chunk.data(), read);
        }
        out.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return out;
    }

    // The first REQUEST_COMPLETE with a non-zero error, or 0. A reader may
    // see the failure before its announcement is delivered, so this waits
    // (bounded) for it.
    DWORD FailureReported() {
        DWORD error = 0;
        recorder.waitUntil(5s, [&](const std::vector<Event>& events) {
            for (const auto& e : events) {
                if (e.status == INTERNET_STATUS_REQUEST_COMPLETE && e.error != 0) {
                    error = e.error;
                    return true;
                }
            }
            return false;
        });
        return error;
    }

    ScopedRoot root;
    WinInetApi api;
    Recorder recorder;
};

std::filesystem::path MakeSite() {
    char pattern[] = "/tmp/vt-site-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::ofstream(dir / "hello.txt") << "Hello from nginx\n";
    return dir;
}

class WinInetNginxTest : public WinInetTest {
protected:
    void SetUp() override {
        WinInetTest::SetUp();
        site = MakeSite();
        nginx = std::make_unique<Nginx>(Nginx::Options{site,
                                                       "127.0.0.1",
                                                       false,
                                                       {},
                                                       {},
                                                       "location = /old { return 302 /hello.txt; }\n"
                                                       "location = /loop { return 302 /loop; }\n"});
        if (!nginx->running())
            GTEST_SKIP() << nginx->skipReason();
    }
    void TearDown() override {
        nginx.reset();
        std::error_code ec;
        std::filesystem::remove_all(site, ec);
        WinInetTest::TearDown();
    }
    std::filesystem::path site;
    std::unique_ptr<Nginx> nginx;
};

TEST_F(WinInetNginxTest, Get_FullSequenceOnWorkerThread) {
    auto r = Open("127.0.0.1", nginx->port(), "/hello.txt");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.body, "Hello from nginx\n");
    EXPECT_TRUE(resp.headers.starts_with("HTTP/1.1 200 OK\r\n")) << resp.headers;
    EXPECT_NE(resp.headers.find("\r\nContent-Length: 17\r\n"), std::string::npos) << resp.headers;
    EXPECT_TRUE(resp.headers.ends_with("\r\n\r\n"));
    ASSERT_TRUE(resp.contentLengthOk);
    EXPECT_EQ(resp.contentLength, 17u);

    DWORD type = 0, size = sizeof type;
    ASSERT_TRUE(api.InternetQueryOptionA(r.connect, INTERNET_OPTION_HANDLE_TYPE, &type, &size));
    EXPECT_EQ(type, 4u);
    size = sizeof type;
    ASSERT_TRUE(api.InternetQueryOptionA(r.request, INTERNET_OPTION_HANDLE_TYPE, &type, &size));
    EXPECT_EQ(type, 13u);

    const HINTERNET request = r.request, connect = r.connect;
    Close(r);
    const auto events = recorder.events();
    const auto codes = Statuses(events, request);
    EXPECT_TRUE(InOrder(codes, {10, 11, 20, 21, 30, 31, 40, 41, 100, 70})) << Dump(codes);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 41u), 1) << Dump(codes);
    EXPECT_EQ(codes.back(), 70u) << "HANDLE_CLOSING is the last callback";
    EXPECT_EQ(Statuses(events, connect).back(), 70u);

    // Both new handles were announced with their value, which fits in 32 bits.
    int created = 0;
    for (const auto& e : events) {
        if (e.status != INTERNET_STATUS_HANDLE_CREATED)
            continue;
        ++created;
        EXPECT_EQ(reinterpret_cast<HINTERNET>(e.result), e.handle);
        EXPECT_LE(e.result, 0xFFFFFFFFu);
        EXPECT_EQ(e.error, 0u);
    }
    EXPECT_EQ(created, 2);
    // Everything but the closing runs on the stand-in's thread.
    for (const auto& e : events) {
        if (e.status == INTERNET_STATUS_HANDLE_CLOSING || e.status == INTERNET_STATUS_CLOSING_CONNECTION ||
            e.status == INTERNET_STATUS_CONNECTION_CLOSED) {
            continue;
        }
        EXPECT_NE(e.thread, std::this_thread::get_id()) << "status " << e.status;
    }
    EXPECT_EQ(recorder.afterClose(), 0);
}

// A reader that leaves a large body alone finds only a bounded part of it
// buffered (the transfer waits for it, however long, without timing out),
// and then reads all of it in order.
TEST_F(WinInetNginxTest, LargeBody_BufferedOnlyInPartForAReaderThatWaits) {
    std::string body(24u << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 13 + (i >> 16)) & 0xFF);
    std::ofstream(site / "large.bin", std::ios::binary) << body;
    // Idle time-outs of one second, a wait of two before the first read.
    auto r = Open("127.0.0.1", nginx->port(), "/large.bin", 1000);
    Response resp = Run(r, {}, {}, 20s, 2000ms);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.readError, 0u);
    EXPECT_GT(resp.firstAvailable, 0u);
    EXPECT_LE(resp.firstAvailable, 4u << 20) << "the whole body was buffered for a reader that had not read";
    EXPECT_EQ(resp.body.size(), body.size());
    EXPECT_TRUE(resp.body == body) << "the body read differs from the one served";
    Close(r);
}

TEST_F(WinInetNginxTest, RawHeaders_TooSmallBufferTellsTheLength) {
    auto r = Open("127.0.0.1", nginx->port(), "/hello.txt");
    Response resp = Run(r);
    ASSERT_EQ(resp.sendError, 0u);
    char small[8];
    DWORD length = sizeof small;
    EXPECT_FALSE(api.HttpQueryInfoA(r.request, HTTP_QUERY_RAW_HEADERS_CRLF, small, &length, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, resp.headers.size() + 1);
    std::string exact(length, '\0');
    EXPECT_TRUE(api.HttpQueryInfoA(r.request, HTTP_QUERY_RAW_HEADERS_CRLF, exact.data(), &length, nullptr));
    EXPECT_EQ(std::string(exact.data(), length), resp.headers);
    // A DWORD query into fewer than four bytes.
    DWORD number = 0, tooShort = 2;
    EXPECT_FALSE(api.HttpQueryInfoA(r.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number,
                                    &tooShort, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tooShort, 4u);
    Close(r);
}

TEST_F(WinInetNginxTest, Post_ToStaticFileGetsTheFile) {
    auto r = Open("127.0.0.1", nginx->port(), "/hello.txt", 30000, 0x04400200, "POST");
    Response resp = Run(r, "Content-Type: text/plain\r\n", "posted body");
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_TRUE(resp.headers.starts_with("HTTP/1.1 200 OK\r\n")) << resp.headers;
    EXPECT_EQ(resp.body, "Hello from nginx\n");
    const auto codes = Statuses(recorder.events(), r.request);
    EXPECT_TRUE(InOrder(codes, {10, 11, 20, 21, 30, 31, 40, 41, 100})) << Dump(codes);
    Close(r);
}

TEST_F(WinInetNginxTest, NotFound_IsAnOrdinaryResponse) {
    auto r = Open("127.0.0.1", nginx->port(), "/missing.txt");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.readError, 0u);
    EXPECT_TRUE(resp.headers.starts_with("HTTP/1.1 404 Not Found\r\n")) << resp.headers;
    EXPECT_NE(resp.body.find("404"), std::string::npos);
    ASSERT_TRUE(resp.contentLengthOk);
    EXPECT_EQ(resp.contentLength, resp.body.size());
    for (const auto& e : recorder.events()) {
        EXPECT_FALSE(e.status == INTERNET_STATUS_REQUEST_COMPLETE && e.error != 0) << e.error;
    }
    Close(r);
}

TEST_F(WinInetNginxTest, Redirect_IsAnnouncedAndFollowed) {
    auto r = Open("127.0.0.1", nginx->port(), "/old");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_TRUE(resp.headers.starts_with("HTTP/1.1 200 OK\r\n"))
        << "headers are the final response's: " << resp.headers;
    EXPECT_EQ(resp.body, "Hello from nginx\n");
    const auto events = recorder.events();
    auto it = std::find_if(events.begin(), events.end(),
                           [](const Event& e) { return e.status == INTERNET_STATUS_REDIRECT; });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(it->text, nginx->url("/hello.txt"));
    const auto codes = Statuses(events, r.request);
    EXPECT_TRUE(InOrder(codes, {30, 31, 40, 110, 30, 31, 40, 41, 100})) << Dump(codes);
    Close(r);
}

TEST_F(WinInetNginxTest, RedirectLoop_FailsAfterTheLimit) {
    auto r = Open("127.0.0.1", nginx->port(), "/loop");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
    Close(r);
}

TEST_F(WinInetNginxTest, NoAutoRedirect_GivesThe302) {
    auto r = Open("127.0.0.1", nginx->port(), "/old", 30000, INTERNET_FLAG_NO_AUTO_REDIRECT);
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_TRUE(resp.headers.starts_with("HTTP/1.1 302 ")) << resp.headers;
    char location[256];
    DWORD length = sizeof location;
    ASSERT_TRUE(api.HttpQueryInfoA(r.request, HTTP_QUERY_LOCATION, location, &length, nullptr));
    EXPECT_TRUE(std::string(location, length).ends_with("/hello.txt"));
    Close(r);
}

TEST_F(WinInetNginxTest, KeepAlive_SecondRequestReusesTheConnection) {
    auto r = Open("127.0.0.1", nginx->port(), "/hello.txt");
    ASSERT_EQ(Run(r).body, "Hello from nginx\n");
    LPCSTR accept[] = {"*/*", nullptr};
    const size_t before = recorder.size();
    HINTERNET second = api.HttpOpenRequestA(r.connect, nullptr, "/hello.txt", nullptr, nullptr, accept,
                                            0x04400200, reinterpret_cast<DWORD_PTR>(&recorder));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(api.HttpSendRequestA(second, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_RESPONSE_RECEIVED, 10s, before));
    // A reused connection opens no new socket: one NAME_RESOLVED with an
    // address came from the first request's socket, the second is told the
    // same story without a socket of its own.
    std::string data;
    for (int i = 0; i < 200; ++i) {
        DWORD available = 0, read = 0;
        if (!api.InternetQueryDataAvailable(second, &available, 0, 0)) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        std::string chunk(available, '\0');
        ASSERT_TRUE(api.InternetReadFile(second, chunk.data(), available, &read));
        if (read == 0)
            break;
        data.append(chunk.data(), read);
    }
    EXPECT_EQ(data, "Hello from nginx\n");
    EXPECT_TRUE(api.InternetCloseHandle(second));
    Close(r);
}

// Port 0 (INTERNET_INVALID_PORT_NUMBER) means the service's default port,
// here nginx on port 80 of its own loopback address.
TEST_F(WinInetNginxTest, DefaultPort80OnOwnAddress) {
    const std::string address = vt::test::LoopbackAddress(17, 7);
    Nginx own({site, address, true, {}, {}, {}});
    if (!own.running())
        GTEST_SKIP() << own.skipReason();
    ASSERT_EQ(own.port(), 80);
    auto r = Open(address, INTERNET_INVALID_PORT_NUMBER, "/hello.txt");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.body, "Hello from nginx\n");
    DWORD size = 0;
    api.InternetQueryOptionA(r.request, INTERNET_OPTION_URL, nullptr, &size);
    std::string url(size, '\0');
    ASSERT_TRUE(api.InternetQueryOptionA(r.request, INTERNET_OPTION_URL, url.data(), &size));
    EXPECT_EQ(std::string(url.c_str()), "http://" + address + ":80/hello.txt");
    Close(r);
}

TEST_F(WinInetNginxTest, IPv6Loopback) {
    Nginx v6({site, "::1", false, {}, {}, {}});
    if (!v6.running())
        GTEST_SKIP() << v6.skipReason();
    auto r = Open("::1", v6.port(), "/hello.txt");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.body, "Hello from nginx\n");
    Close(r);
}

// https with a certificate made for this test and trusted through
// VT_WININET_CAFILE; without it the same server is refused.
struct TlsCase {
    bool trustCertificate;
    DWORD error;
};

TEST_F(WinInetNginxTest, Https_WithSecureFlag) {
    if (system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    const auto cert = site / "cert.pem";
    const auto key = site / "key.pem";
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    ASSERT_EQ(system(make.c_str()), 0) << make;
    Nginx tls({site, "127.0.0.1", false, cert, key, {}});
    if (!tls.running())
        GTEST_SKIP() << tls.skipReason();
    const TlsCase kCases[] = {{true, 0}, {false, ERROR_INTERNET_INVALID_CA}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.trustCertificate ? "trusted" : "not trusted");
        if (c.trustCertificate) {
            setenv("VT_WININET_CAFILE", cert.c_str(), 1);
        } else {
            setenv("VT_WININET_CAFILE", (site / "hello.txt").c_str(), 1);  // not a CA bundle
        }
        auto r = Open("127.0.0.1", tls.port(), "/hello.txt", 30000, 0x04400200 | INTERNET_FLAG_SECURE);
        Response resp = Run(r);
        EXPECT_EQ(resp.sendError, c.error);
        if (c.error == 0) {
            EXPECT_EQ(resp.body, "Hello from nginx\n");
        }
        Close(r);
        recorder.clear();
    }
    unsetenv("VT_WININET_CAFILE");
}

// Certificates made for each way a server's certificate can be refused,
// all but one issued by a test authority that VT_WININET_CAFILE trusts.
class TlsCertificates {
public:
    explicit TlsCertificates(const std::filesystem::path& dir) : dir_(dir) {}

    // The authority; false when openssl fails.
    bool MakeAuthority() {
        return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-Authority -keyout " +
                   Path("ca.key") + " -out " + Path("ca.pem"));
    }
    // A leaf for subjectAltName san, issued by the authority and valid from
    // notBefore to notAfter (YYYYMMDDHHMMSSZ); false when openssl fails.
    bool MakeLeaf(const std::string& name, const std::string& san, const std::string& notBefore,
                  const std::string& notAfter) {
        std::ofstream(dir_ / "ca.cnf")
            << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << Path("index.txt")
            << "\nnew_certs_dir = " << dir_.string() << "\nserial = " << Path("serial")
            << "\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
               "unique_subject = no\n[p]\ncommonName = supplied\n";
        std::ofstream(dir_ / "index.txt", std::ios::app).flush();
        if (!std::filesystem::exists(dir_ / "serial"))
            std::ofstream(dir_ / "serial") << "1000\n";
        return Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -addext subjectAltName=" +
                   san + " -keyout " + Path(name + ".key") + " -out " + Path(name + ".csr")) &&
               Run("openssl ca -batch -notext -config " + Path("ca.cnf") + " -cert " + Path("ca.pem") +
                   " -keyfile " + Path("ca.key") + " -startdate " + notBefore + " -enddate " + notAfter +
                   " -in " + Path(name + ".csr") + " -out " + Path(name + ".pem"));
    }
    // A certificate that signs itself, which no trusted authority issued.
    bool MakeSelfSigned(const std::string& name) {
        return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                   " -addext subjectAltName=IP:127.0.0.1 -keyout " + Path(name + ".key") + " -out " +
                   Path(name + ".pem"));
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::filesystem::path dir_;
};

// Each refused certificate gets its own number, as the library the stand-in
// stands for tells them apart: a name that does not match, a date outside
// the certificate's validity, an authority nobody trusts; a server that
// speaks no TLS at all is a secure-channel fault.
TEST_F(WinInetNginxTest, Https_RefusedCertificatesGetTheirOwnNumbers) {
    if (system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    TlsCertificates certs(site);
    ASSERT_TRUE(certs.MakeAuthority());
    ASSERT_TRUE(certs.MakeLeaf("good", "IP:127.0.0.1", "20200101000000Z", "20991231000000Z"));
    ASSERT_TRUE(certs.MakeLeaf("othername", "DNS:other.example", "20200101000000Z", "20991231000000Z"));
    ASSERT_TRUE(certs.MakeLeaf("expired", "IP:127.0.0.1", "20200101000000Z", "20200201000000Z"));
    ASSERT_TRUE(certs.MakeLeaf("notyet", "IP:127.0.0.1", "20980101000000Z", "20991231000000Z"));
    ASSERT_TRUE(certs.MakeSelfSigned("stranger"));
    setenv("VT_WININET_CAFILE", certs.Path("ca.pem").c_str(), 1);
    struct Case {
        const char* cert;  // nullptr: the plain-text server
        DWORD flags;
        DWORD error;
    };
    const DWORD kSecure = 0x04400200 | INTERNET_FLAG_SECURE;
    const Case kCases[] = {
        {"good", kSecure, 0},
        {"othername", kSecure, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"othername", kSecure | INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0},
        {"expired", kSecure, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"notyet", kSecure, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"stranger", kSecure, ERROR_INTERNET_INVALID_CA},
        {nullptr, kSecure, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.cert != nullptr ? c.cert : "plain text");
        std::unique_ptr<Nginx> tls;
        INTERNET_PORT port = nginx->port();
        if (c.cert != nullptr) {
            const std::string name = c.cert;
            tls = std::make_unique<Nginx>(Nginx::Options{
                site, "127.0.0.1", false, certs.Path(name + ".pem"), certs.Path(name + ".key"), {}});
            ASSERT_TRUE(tls->running()) << tls->skipReason();
            port = tls->port();
        }
        auto r = Open("127.0.0.1", port, "/hello.txt", 30000, c.flags);
        Response resp = Run(r);
        EXPECT_EQ(resp.sendError, c.error);
        if (c.error == 0) {
            EXPECT_EQ(resp.body, "Hello from nginx\n");
        }
        Close(r);
        recorder.clear();
    }
    unsetenv("VT_WININET_CAFILE");
}

// A redirect from https to plain http is refused with 12040 unless the
// request opted in; http to http and https to https are followed.
TEST_F(WinInetNginxTest, Https_RedirectToHttpNeedsConsent) {
    if (system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    TlsCertificates certs(site);
    ASSERT_TRUE(certs.MakeAuthority());
    ASSERT_TRUE(certs.MakeLeaf("good", "IP:127.0.0.1", "20200101000000Z", "20991231000000Z"));
    setenv("VT_WININET_CAFILE", certs.Path("ca.pem").c_str(), 1);
    const std::string plain = "http://127.0.0.1:" + std::to_string(nginx->port());
    Nginx tls({site, "127.0.0.1", false, certs.Path("good.pem"), certs.Path("good.key"),
               "location = /tohttp { return 302 " + plain +
                   "/hello.txt; }\n"
                   "location = /tohttps { return 302 /hello.txt; }\n"});
    ASSERT_TRUE(tls.running()) << tls.skipReason();
    struct Case {
        const char* path;
        DWORD flags;
        DWORD error;
    };
    const DWORD kSecure = 0x04400200 | INTERNET_FLAG_SECURE;
    const Case kCases[] = {
        {"/tohttp", kSecure, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR},
        {"/tohttp", kSecure | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP, 0},
        {"/tohttps", kSecure, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.flags));
        auto r = Open("127.0.0.1", tls.port(), c.path, 30000, c.flags);
        Response resp = Run(r);
        EXPECT_EQ(resp.sendError, c.error);
        if (c.error == 0) {
            EXPECT_EQ(resp.body, "Hello from nginx\n");
        }
        const auto events = recorder.events();
        const bool redirected = std::any_of(events.begin(), events.end(), [](const Event& e) {
            return e.status == INTERNET_STATUS_REDIRECT;
        });
        EXPECT_EQ(redirected, c.error == 0) << "a refused redirect is not announced";
        Close(r);
        recorder.clear();
    }
    unsetenv("VT_WININET_CAFILE");
}

// A callback may close its own request handle; the close neither waits for
// that callback nor lets another one start.
TEST_F(WinInetNginxTest, CloseFromOwnCallback) {
    struct Closer {
        WinInetApi* api = nullptr;
        std::atomic<HINTERNET> request{nullptr};
        std::atomic<int> after{0};
        std::atomic<bool> closed{false};
        std::mutex m;
        std::condition_variable cv;
    } closer;
    closer.api = &api;
    auto callback = [](HINTERNET h, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
        auto* c = reinterpret_cast<Closer*>(context);
        if (!c)
            return;  // the root handle has no context
        if (c->closed && status != INTERNET_STATUS_HANDLE_CLOSING)
            ++c->after;
        if (status == INTERNET_STATUS_RESPONSE_RECEIVED && h == c->request.load() && !c->closed) {
            EXPECT_TRUE(c->api->InternetCloseHandle(h));
            std::lock_guard lock(c->m);
            c->closed = true;
            c->cv.notify_all();
        }
    };
    HINTERNET root =
        api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    api.InternetSetStatusCallback(root, callback);
    HINTERNET connect = api.InternetConnectA(root, "127.0.0.1", nginx->port(), nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(&closer));
    LPCSTR accept[] = {"*/*", nullptr};
    HINTERNET request = api.HttpOpenRequestA(connect, nullptr, "/hello.txt", nullptr, nullptr, accept,
                                             0x04400200, reinterpret_cast<DWORD_PTR>(&closer));
    closer.request = request;
    EXPECT_FALSE(api.HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    {
        std::unique_lock lock(closer.m);
        ASSERT_TRUE(closer.cv.wait_for(lock, 10s, [&] { return closer.closed.load(); }));
    }
    DWORD available = 0;
    EXPECT_FALSE(api.InternetQueryDataAvailable(request, &available, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(api.InternetCloseHandle(root));
    EXPECT_EQ(closer.after.load(), 0);
}

// --- The fault server ---------------------------------------------------

TEST_F(WinInetTest, Post_SendsHeadersAndBodyVerbatim) {
    FaultServer server(FaultScenario::Load("post"));
    auto r = Open("127.0.0.1", server.port(), "/form", 30000, 0x04400200, "POST");
    Response resp = Run(r, "X-Caller: one\r\n", "a=1&b=2");
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.body, "ok");
    ASSERT_TRUE(server.waitServed(1, 5s));
    EXPECT_EQ(server.firstRequest(), server.expectedRequest());
    Close(r);
}

TEST_F(WinInetTest, RawSpacesInTheObjectName_GoOutAsPercent20) {
    FaultServer server(FaultScenario::Parse("@send\nHTTP/1.0 200 OK\nContent-Length: 2\n\n@send-raw\nok\n"));
    auto r = Open("127.0.0.1", server.port(), "/a b/c  d.txt?x=1 2");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.body, "ok");
    EXPECT_EQ(server.firstRequest().rfind("GET /a%20b/c%20%20d.txt?x=1%202 HTTP/1.1\r\n", 0), 0u)
        << server.firstRequest();
    Close(r);
}

TEST_F(WinInetTest, Chunked_BodyIsJoinedAndHasNoLength) {
    FaultServer server(FaultScenario::Load("chunked"));
    auto r = Open("127.0.0.1", server.port(), "/");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.readError, 0u);
    EXPECT_EQ(resp.body, "hello, world!");
    EXPECT_FALSE(resp.contentLengthOk);
    EXPECT_EQ(resp.contentLengthError, static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    EXPECT_NE(resp.headers.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    Close(r);
}

TEST_F(WinInetTest, Drip_QueryIsPendingWhileTheBodyComes) {
    FaultServer server(FaultScenario::Load("drip"));
    auto r = Open("127.0.0.1", server.port(), "/");
    Response resp = Run(r);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.readError, 0u);
    EXPECT_TRUE(resp.sawPending) << "a dripped body must leave the reader waiting at times";
    ASSERT_EQ(resp.body.size(), 100u);
    for (size_t i = 0; i < resp.body.size(); ++i)
        ASSERT_EQ(resp.body[i], static_cast<char>('a' + i % 26));
    // After ERROR_IO_PENDING the arrival of data is announced.
    int completions = 0;
    for (const auto& e : recorder.events())
        completions += e.status == INTERNET_STATUS_REQUEST_COMPLETE;
    EXPECT_GE(completions, 2);
    Close(r);
}

struct TimeoutCase {
    const char* scenario;
    bool headersFirst;
};

TEST_F(WinInetTest, Timeout_OneSecondEndsWith12002) {
    const TimeoutCase kCases[] = {{"hang", false}, {"hang-body", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.scenario);
        FaultServer server(FaultScenario::Load(c.scenario));
        auto r = Open("127.0.0.1", server.port(), "/", 1000);
        const auto start = std::chrono::steady_clock::now();
        Response resp = Run(r, {}, {}, 10s);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (c.headersFirst) {
            EXPECT_EQ(resp.sendError, 0u);
            EXPECT_EQ(resp.readError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
            EXPECT_EQ(resp.body.size(), 10u) << "what arrived before the silence is read";
            DWORD read = 0;
            char byte;
            EXPECT_FALSE(api.InternetReadFile(r.request, &byte, 1, &read));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
        } else {
            EXPECT_EQ(resp.sendError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
        }
        EXPECT_EQ(FailureReported(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
        EXPECT_GE(elapsed, 900ms);
        EXPECT_LT(elapsed, 5s);
        Close(r);
        recorder.clear();
    }
}

struct FaultCase {
    const char* scenario;
    DWORD error;
    bool headersFirst;  // the failure comes after the response headers
};

TEST_F(WinInetTest, Faults_MapToWinInetErrors) {
    const FaultCase kCases[] = {
        {"reset", ERROR_INTERNET_CONNECTION_RESET, false},
        {"reset-body", ERROR_INTERNET_CONNECTION_RESET, true},
        {"close-empty", ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
        {"no-status-line", ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
        {"no-terminator", ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
        {"short-body", ERROR_INTERNET_CONNECTION_ABORTED, true},
        {"bad-chunk", ERROR_INTERNET_EXTENDED_ERROR, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.scenario);
        FaultServer server(FaultScenario::Load(c.scenario));
        auto r = Open("127.0.0.1", server.port(), "/");
        Response resp = Run(r, {}, {}, 10s);
        if (c.headersFirst) {
            EXPECT_EQ(resp.sendError, 0u);
            EXPECT_EQ(resp.readError, c.error);
        } else {
            EXPECT_EQ(resp.sendError, c.error);
        }
        EXPECT_EQ(FailureReported(), c.error);
        Close(r);
        recorder.clear();
    }
}

TEST_F(WinInetTest, ExtendedError_HasResponseInfo) {
    FaultServer server(FaultScenario::Load("bad-chunk"));
    auto r = Open("127.0.0.1", server.port(), "/");
    Response resp = Run(r, {}, {}, 10s);
    ASSERT_EQ(resp.readError, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
    DWORD error = 0, length = 0;
    api.InternetGetLastResponseInfoA(&error, nullptr, &length);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
    ASSERT_GT(length, 1u);
    std::string text(length, '\0');
    ASSERT_TRUE(api.InternetGetLastResponseInfoA(&error, text.data(), &length));
    text.resize(length);
    EXPECT_NE(text.find("chunk"), std::string::npos) << text;
    Close(r);
}

// A Content-Length that is not a number cannot frame the body: libcurl would
// read by whatever prefix it makes sense of, losing bytes and leaving the
// rest in a connection kept for the next request. Such a reply fails with
// 12152 and its connection is not kept: the second request on the same
// connection handle is served on a new connection.
TEST_F(WinInetTest, OddContentLength_FailsAndIsNotReused_Table) {
    const char* const kScenarios[] = {
        "length-hex",   "length-trailing-letters", "length-letters",
        "length-empty", "length-negative",         "length-twice",
    };
    for (const char* scenario : kScenarios) {
        SCOPED_TRACE(scenario);
        FaultServer server(FaultScenario::Load(scenario));
        Request r = Open("127.0.0.1", server.port(), "/", 5000);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            Response resp = Run(r, {}, {}, 10s);
            EXPECT_EQ(resp.sendError, static_cast<DWORD>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
            EXPECT_EQ(resp.body, "");
            EXPECT_EQ(FailureReported(), static_cast<DWORD>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
            api.InternetCloseHandle(r.request);
            recorder.markClosed(r.request);
            recorder.clear();
            LPCSTR accept[] = {"*/*", nullptr};
            r.request = api.HttpOpenRequestA(r.connect, nullptr, "/", nullptr, nullptr, accept, 0x04400200,
                                             reinterpret_cast<DWORD_PTR>(&recorder));
            ASSERT_NE(r.request, nullptr);
        }
        EXPECT_EQ(server.connections(), 2);
        Close(r);
        recorder.clear();
    }
}

// A length that is a number, with blanks around it, frames the body as ever.
TEST_F(WinInetTest, ContentLengthWithBlanks_IsANumber) {
    FaultServer server(FaultScenario::Parse(
        "@send-raw\nHTTP/1.1 200 OK\\r\\nContent-Length: \\t 5 \\r\\n\\r\\nhello\n@hang\n"));
    Request r = Open("127.0.0.1", server.port(), "/");
    Response resp = Run(r, {}, {}, 10s);
    EXPECT_EQ(resp.sendError, 0u);
    EXPECT_EQ(resp.readError, 0u);
    EXPECT_EQ(resp.body, "hello");
    EXPECT_TRUE(resp.contentLengthOk);
    EXPECT_EQ(resp.contentLength, 5u);
    Close(r);
}

// A server that takes the request and says nothing: "request sent" and
// "waiting for the response" are told while it is silent, after "sending".
TEST_F(WinInetTest, SilentServer_SentAndWaitingAreAnnouncedWhileItIsSilent) {
    struct Case {
        const char* verb;
        std::string body;
    };
    const Case kCases[] = {{"GET", ""}, {"POST", std::string(300000, 'p')}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.verb);
        FaultServer server(FaultScenario::Load("hang"));
        Request r = Open("127.0.0.1", server.port(), "/", 0, 0x04400200, c.verb);
        EXPECT_FALSE(api.HttpSendRequestA(r.request, nullptr, 0,
                                          c.body.empty() ? nullptr : const_cast<char*>(c.body.data()),
                                          static_cast<DWORD>(c.body.size())));
        ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_RECEIVING_RESPONSE, 10s))
            << Dump(Statuses(recorder.events(), r.request));
        const auto codes = Statuses(recorder.events(), r.request);
        EXPECT_TRUE(InOrder(codes, {10, 11, 20, 21, 30, 31, 40})) << Dump(codes);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 31u), 1) << Dump(codes);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 41u), 0) << Dump(codes);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 100u), 0) << Dump(codes);
        Close(r);
        recorder.clear();
    }
}

// Asynchronous InternetReadFile with nothing buffered returns FALSE with 997
// and completes later: the bytes are in the caller's buffer and their count
// in its variable before REQUEST_COMPLETE is announced (a count of 0 is the
// end). A failure completes with its error and a count of 0.
TEST_F(WinInetTest, ReadFile_PendingReadCompletesIntoTheBuffer_Table) {
    struct Case {
        const char* scenario;
        size_t bodyBytes;
        DWORD error;  // of the completion that ends the reading
    };
    const Case kCases[] = {
        {"drip", 100, 0},
        {"reset-body-late", 10, ERROR_INTERNET_CONNECTION_RESET},
        {"short-body-late", 10, ERROR_INTERNET_CONNECTION_ABORTED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scenario);
        FaultServer server(FaultScenario::Load(c.scenario));
        Request r = Open("127.0.0.1", server.port(), "/", 10000);
        EXPECT_FALSE(api.HttpSendRequestA(r.request, nullptr, 0, nullptr, 0));
        ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_REQUEST_COMPLETE, 10s));
        std::string body;
        int pending = 0;
        DWORD endError = 0;
        for (int i = 0; i < 1000; ++i) {
            char buffer[7];
            std::memset(buffer, '#', sizeof buffer);
            DWORD read = 12345;
            const size_t from = recorder.size();
            if (!api.InternetReadFile(r.request, buffer, sizeof buffer, &read)) {
                const DWORD e = GetLastError();
                if (e != ERROR_IO_PENDING) {
                    endError = e;
                    break;
                }
                ++pending;
                ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_REQUEST_COMPLETE, 10s, from));
                const auto events = recorder.events();
                const auto done = std::find_if(events.begin() + static_cast<long>(from), events.end(),
                                               [](const Event& e) { return e.status == 100; });
                if (done->error != 0) {
                    EXPECT_EQ(read, 0u);
                    endError = done->error;
                    break;
                }
                EXPECT_EQ(done->result, static_cast<DWORD_PTR>(TRUE));
            }
            ASSERT_LE(read, sizeof buffer);
            if (read == 0)
                break;
            body.append(buffer, read);
        }
        EXPECT_GT(pending, 0) << "the body arrives slowly enough that some read must wait";
        EXPECT_EQ(endError, c.error);
        ASSERT_EQ(body.size(), c.bodyBytes);
        for (size_t i = 0; i < body.size(); ++i)
            ASSERT_EQ(body[i], static_cast<char>('a' + i % 26)) << i;
        Close(r);
        recorder.clear();
    }
}

// Closing the handle ends a pending read: bytes that arrive afterwards are
// never written into the buffer, which the caller may free as soon as
// InternetCloseHandle returns.
TEST_F(WinInetTest, ReadFile_CloseEndsThePendingRead) {
    FaultServer server(FaultScenario::Parse(
        "@send\nHTTP/1.1 200 OK\nContent-Length: 20\n\n@fill 10\n@pause 500\n@fill 10\n@close\n"));
    Request r = Open("127.0.0.1", server.port(), "/", 0);
    EXPECT_FALSE(api.HttpSendRequestA(r.request, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_REQUEST_COMPLETE, 10s));
    std::string buffer(64, '#');
    DWORD read = 0;
    std::string body;
    for (int i = 0; i < 100 && body.size() < 10; ++i) {
        const size_t from = recorder.size();
        if (!api.InternetReadFile(r.request, buffer.data(), 64, &read)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            ASSERT_TRUE(recorder.waitFor(INTERNET_STATUS_REQUEST_COMPLETE, 10s, from));
        }
        body.append(buffer.data(), read);
    }
    ASSERT_EQ(body.size(), 10u);
    // The server pauses: this read waits.
    buffer.assign(64, '#');
    read = 99;
    EXPECT_FALSE(api.InternetReadFile(r.request, buffer.data(), 64, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // A second read while one is pending is refused.
    char other[4];
    DWORD otherRead = 0;
    EXPECT_FALSE(api.InternetReadFile(r.request, other, sizeof other, &otherRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    Close(r);
    // The server has sent the rest (or found the connection gone).
    ASSERT_TRUE(server.waitServed(1, 10s));
    EXPECT_EQ(buffer, std::string(64, '#'));
    EXPECT_EQ(read, 0u);
}

// The details of an extended error belong to the thread that was told of
// it: two threads failing one after the other each read their own text,
// and a thread that saw no failure reads nothing.
TEST_F(WinInetTest, LastResponseInfo_IsPerThread) {
    struct Side {
        const char* scenario;
        const char* info;
        std::string text;
        DWORD error = 0;
        DWORD readError = 0;
    };
    Side sides[2] = {{"bad-chunk", "Illegal or missing hexadecimal sequence", {}},
                     {"chunk-size-too-long", "Too long hexadecimal number", {}}};
    std::mutex m;
    std::condition_variable cv;
    int failed = 0;
    auto run = [&](int index) {
        Side& side = sides[index];
        FaultServer server(FaultScenario::Load(side.scenario));
        // Thread 0 fails first, thread 1 second; then both read.
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return failed == index; });
        }
        HINTERNET root = api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connect = api.InternetConnectA(root, "127.0.0.1", server.port(), nullptr, nullptr,
                                                 INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = api.HttpOpenRequestA(connect, nullptr, "/", nullptr, nullptr, nullptr, 0, 0);
        if (api.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            char buffer[64];
            DWORD read = 0;
            while (api.InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
            }
        }
        side.readError = GetLastError();
        {
            std::unique_lock lock(m);
            ++failed;
            cv.notify_all();
            cv.wait(lock, [&] { return failed == 2; });
        }
        char text[1024] = {};
        DWORD length = sizeof text;
        api.InternetGetLastResponseInfoA(&side.error, text, &length);
        side.text.assign(text, length);
        api.InternetCloseHandle(root);
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    for (const Side& side : sides) {
        SCOPED_TRACE(side.scenario);
        EXPECT_EQ(side.readError, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
        EXPECT_EQ(side.error, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
        EXPECT_NE(side.text.find(side.info), std::string::npos) << side.text;
    }
    DWORD error = 99, length = 0;
    EXPECT_TRUE(api.InternetGetLastResponseInfoA(&error, nullptr, &length));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(length, 0u);
}

// What a status callback finds when it asks for the details of the failure
// that REQUEST_COMPLETE tells it of.
struct InfoProbe {
    WinInetApi* api = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    DWORD error = 0;
    std::string text;
};

void CALLBACK InfoProbeCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0 || status != INTERNET_STATUS_REQUEST_COMPLETE || length < sizeof(INTERNET_ASYNC_RESULT))
        return;
    if (static_cast<INTERNET_ASYNC_RESULT*>(info)->dwError == 0)
        return;
    auto* probe = reinterpret_cast<InfoProbe*>(context);
    DWORD error = 0;
    char text[1024] = {};
    DWORD textLength = sizeof text;
    probe->api->InternetGetLastResponseInfoA(&error, text, &textLength);
    std::lock_guard lock(probe->mutex);
    probe->error = error;
    probe->text.assign(text, textLength);
    probe->changed.notify_all();
}

// In asynchronous mode the failure is told by REQUEST_COMPLETE on the
// stand-in's thread: a callback asking there reads the text of the request
// it is told about, also when several fail at once.
TEST_F(WinInetTest, LastResponseInfo_CallbackReadsItsOwnRequestsText) {
    struct Case {
        const char* scenario;
        const char* info;
    };
    const Case kCases[] = {
        {"bad-chunk", "Illegal or missing hexadecimal sequence"},
        {"chunk-size-too-long", "Too long hexadecimal number"},
        {"chunk-without-line-end", "Malformed encoding"},
    };
    constexpr size_t kCount = std::size(kCases);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<FaultServer>> servers;
        InfoProbe probes[kCount];
        HINTERNET root =
            api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        api.InternetSetStatusCallback(root, &InfoProbeCallback);
        for (size_t i = 0; i < kCount; ++i) {
            servers.push_back(std::make_unique<FaultServer>(FaultScenario::Load(kCases[i].scenario)));
            probes[i].api = &api;
            const auto context = reinterpret_cast<DWORD_PTR>(&probes[i]);
            HINTERNET connect = api.InternetConnectA(root, "127.0.0.1", servers[i]->port(), nullptr, nullptr,
                                                     INTERNET_SERVICE_HTTP, 0, context);
            HINTERNET request =
                api.HttpOpenRequestA(connect, nullptr, "/", nullptr, nullptr, nullptr, 0, context);
            EXPECT_FALSE(api.HttpSendRequestA(request, nullptr, 0, nullptr, 0));
        }
        for (size_t i = 0; i < kCount; ++i) {
            SCOPED_TRACE(kCases[i].scenario);
            std::unique_lock lock(probes[i].mutex);
            ASSERT_TRUE(probes[i].changed.wait_for(lock, 10s, [&] { return probes[i].error != 0; }));
            EXPECT_EQ(probes[i].error, static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
            EXPECT_NE(probes[i].text.find(kCases[i].info), std::string::npos) << probes[i].text;
        }
        EXPECT_TRUE(api.InternetCloseHandle(root));
    }
}

// The preconfigured access type takes the proxy from the environment; the
// direct one ignores it. The host is one the resolver refuses without
// asking the network, so only a request through the proxy can succeed.
struct ProxyCase {
    DWORD accessType;
    DWORD error;
};

TEST_F(WinInetTest, Proxy_FromTheEnvironment) {
    FaultServer proxy(FaultScenario::Load("proxy"));
    const std::string host = std::string(64, 'p') + ".invalid";
    const ProxyCase kCases[] = {{INTERNET_OPEN_TYPE_PRECONFIG, 0},
                                {INTERNET_OPEN_TYPE_DIRECT, ERROR_INTERNET_NAME_NOT_RESOLVED}};
    setenv("http_proxy", proxy.url("").c_str(), 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.accessType);
        HINTERNET root = api.InternetOpenA(nullptr, c.accessType, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        api.InternetSetStatusCallback(root, &RecordingCallback);
        Request r;
        r.root = root;
        r.connect = api.InternetConnectA(root, host.c_str(), 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                         reinterpret_cast<DWORD_PTR>(&recorder));
        r.request = api.HttpOpenRequestA(r.connect, nullptr, "/path", nullptr, nullptr, nullptr, 0,
                                         reinterpret_cast<DWORD_PTR>(&recorder));
        Response resp = Run(r, {}, {}, 10s);
        EXPECT_EQ(resp.sendError, c.error);
        if (c.error == 0) {
            EXPECT_EQ(resp.body, "by proxy");
            ASSERT_TRUE(proxy.waitServed(1, 5s));
            EXPECT_TRUE(proxy.firstRequest().starts_with("GET http://" + host + "/path HTTP/1.1\r\n"))
                << proxy.firstRequest();
        }
        Close(r);
        recorder.clear();
    }
    unsetenv("http_proxy");
}

// Without INTERNET_FLAG_ASYNC the calls wait: the send for the headers, a
// read for data or the end.
TEST_F(WinInetTest, Synchronous_SendAndReadWait) {
    FaultServer server(FaultScenario::Load("drip"));
    HINTERNET root = api.InternetOpenA("agent/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect =
        api.InternetConnectA(root, "127.0.0.1", server.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = api.HttpOpenRequestA(connect, nullptr, "/", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(api.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        char buffer[64];
        DWORD read = 0;
        ASSERT_TRUE(api.InternetReadFile(request, buffer, sizeof buffer, &read)) << GetLastError();
        if (read == 0)
            break;
        body.append(buffer, read);
    }
    EXPECT_EQ(body.size(), 100u);
    ASSERT_TRUE(server.waitServed(1, 5s));
    EXPECT_NE(server.firstRequest().find("\r\nUser-Agent: agent/1.0\r\n"), std::string::npos);
    EXPECT_TRUE(api.InternetCloseHandle(root));
}

TEST_F(WinInetTest, RefusedPort_Is12029) {
    const uint16_t port = FreeLoopbackPort();
    auto r = Open("127.0.0.1", port, "/");
    Response resp = Run(r, {}, {}, 10s);
    EXPECT_EQ(resp.sendError, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    Close(r);
}

TEST_F(WinInetTest, UnresolvableName_Is12007) {
    // A label of 64 characters cannot be put into a DNS query, so the
    // resolver fails without sending anything off the machine.
    const std::string host = std::string(64, 'a') + ".invalid";
    auto r = Open(host, 80, "/");
    Response resp = Run(r, {}, {}, 20s);
    EXPECT_EQ(resp.sendError, static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
    Close(r);
}

// --- InternetCrackUrlA ----------------------------------------------------

struct CrackCase {
    std::string url;
    BOOL ok;
    DWORD error;
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    const char* host = nullptr;
    INTERNET_PORT port = 0;
    const char* user = "";
    const char* password = "";
    const char* path = "";
    const char* extra = "";
};

TEST_F(WinInetTest, CrackUrl_Table) {
    const std::string long260(260, 'x');
    const std::string long259(259, 'x');
    const CrackCase kCases[] = {
        {"http://example.test/a/b.txt", TRUE, 0, INTERNET_SCHEME_HTTP, "example.test", 80, "", "", "/a/b.txt",
         ""},
        {"https://example.test/", TRUE, 0, INTERNET_SCHEME_HTTPS, "example.test", 443, "", "", "/", ""},
        {"ftp://example.test/f", TRUE, 0, INTERNET_SCHEME_FTP, "example.test", 21, "", "", "/f", ""},
        {"http://example.test:8080/x?q=1#frag", TRUE, 0, INTERNET_SCHEME_HTTP, "example.test", 8080, "", "",
         "/x", "?q=1#frag"},
        {"HTTP://Example.Test", TRUE, 0, INTERNET_SCHEME_HTTP, "Example.Test", 80, "", "", "", ""},
        {"http://user:pass@example.test:81/p", TRUE, 0, INTERNET_SCHEME_HTTP, "example.test", 81, "user",
         "pass", "/p", ""},
        {"http://user@example.test/p", TRUE, 0, INTERNET_SCHEME_HTTP, "example.test", 80, "user", "", "/p",
         ""},
        {"http://[::1]:8081/v6", TRUE, 0, INTERNET_SCHEME_HTTP, "::1", 8081, "", "", "/v6", ""},
        {"http://example.test/#only-fragment", TRUE, 0, INTERNET_SCHEME_HTTP, "example.test", 80, "", "", "/",
         "#only-fragment"},
        {"http://" + long259 + "/", TRUE, 0, INTERNET_SCHEME_HTTP, nullptr, 80, "", "", "/", ""},
        {"http://" + long260 + "/", FALSE, ERROR_INSUFFICIENT_BUFFER},
        {"http://" + long260 + "@h/", FALSE, ERROR_INSUFFICIENT_BUFFER},
        {"http://u:" + long260 + "@h/", FALSE, ERROR_INSUFFICIENT_BUFFER},
        {"http://h/" + long260, FALSE, ERROR_INSUFFICIENT_BUFFER},
        {"http://h/?" + long260, FALSE, ERROR_INSUFFICIENT_BUFFER},
        {"http://example.test:99999/", FALSE, ERROR_INTERNET_INVALID_URL},
        {"http://example.test:8x/", FALSE, ERROR_INTERNET_INVALID_URL},
        {"http:/example.test/", FALSE, ERROR_INTERNET_INVALID_URL},
        {"http:///path", FALSE, ERROR_INTERNET_INVALID_URL},
        {"http://[::1/", FALSE, ERROR_INTERNET_INVALID_URL},
        {"bogus://example.test/", FALSE, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"example.test/no-scheme", FALSE, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"", FALSE, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        char host[260], user[260], password[260], path[260], extra[260];
        URL_COMPONENTSA parts{};
        parts.dwStructSize = 60;  // what the request control passes
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUserName = user;
        parts.dwUserNameLength = sizeof user;
        parts.lpszPassword = password;
        parts.dwPasswordLength = sizeof password;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof extra;
        BOOL ok = api.InternetCrackUrlA(c.url.c_str(), static_cast<DWORD>(c.url.size()), 0, &parts);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        EXPECT_EQ(parts.nScheme, c.scheme);
        if (c.host) {
            EXPECT_STREQ(host, c.host);
        }
        EXPECT_EQ(parts.dwHostNameLength, strlen(host));
        EXPECT_EQ(parts.nPort, c.port);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(password, c.password);
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(extra, c.extra);
    }
}

TEST_F(WinInetTest, CrackUrl_PointersIntoTheUrl) {
    const char* url = "http://host.test:8000/dir/file?x=y";
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    ASSERT_TRUE(api.InternetCrackUrlA(url, 0, 0, &parts));
    EXPECT_EQ(std::string(parts.lpszScheme, parts.dwSchemeLength), "http");
    EXPECT_EQ(parts.lpszHostName, url + 7);
    EXPECT_EQ(std::string(parts.lpszHostName, parts.dwHostNameLength), "host.test");
    EXPECT_EQ(std::string(parts.lpszUrlPath, parts.dwUrlPathLength), "/dir/file");
    EXPECT_EQ(std::string(parts.lpszExtraInfo, parts.dwExtraInfoLength), "?x=y");
    EXPECT_EQ(parts.lpszUserName, nullptr) << "not asked for";
    parts.dwStructSize = 12;
    EXPECT_FALSE(api.InternetCrackUrlA(url, 0, 0, &parts));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- Handles ----------------------------------------------------------------

TEST_F(WinInetTest, Handles_StaleAndWrongKindAreRefused) {
    HINTERNET root =
        api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    ASSERT_NE(root, nullptr);
    EXPECT_LE(reinterpret_cast<uintptr_t>(root), 0xFFFFFFFFu);
    DWORD type = 0, size = sizeof type;
    ASSERT_TRUE(api.InternetQueryOptionA(root, INTERNET_OPTION_HANDLE_TYPE, &type, &size));
    EXPECT_EQ(type, static_cast<DWORD>(INTERNET_HANDLE_TYPE_INTERNET));
    EXPECT_EQ(api.HttpOpenRequestA(root, nullptr, "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    HINTERNET connect =
        api.InternetConnectA(root, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connect, nullptr);
    // Closing the root closes its child.
    EXPECT_TRUE(api.InternetCloseHandle(root));
    EXPECT_FALSE(api.InternetCloseHandle(connect));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(api.InternetCloseHandle(root));
    // A new handle in the same slot has a new value.
    HINTERNET again =
        api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    EXPECT_NE(again, root);
    size = sizeof type;
    EXPECT_FALSE(api.InternetQueryOptionA(root, INTERNET_OPTION_HANDLE_TYPE, &type, &size));
    EXPECT_TRUE(api.InternetCloseHandle(again));
}

// Closing in the middle of a transfer, at many different moments: after it
// returns, no callback for the closed handles runs.
TEST_F(WinInetNginxTest, CloseDuringTransfer_NoCallbackAfterClose) {
    {
        std::ofstream big(site / "big.bin", std::ios::binary);
        std::string block(64 * 1024, 'z');
        for (int i = 0; i < 32; ++i)
            big << block;  // 2 MiB
    }
    for (int i = 0; i < 1000; ++i) {
        Recorder local;
        HINTERNET root =
            api.InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        ASSERT_NE(root, nullptr);
        api.InternetSetStatusCallback(root, &RecordingCallback);
        HINTERNET connect =
            api.InternetConnectA(root, "127.0.0.1", nginx->port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                 reinterpret_cast<DWORD_PTR>(&local));
        LPCSTR accept[] = {"*/*", nullptr};
        HINTERNET request = api.HttpOpenRequestA(connect, nullptr, "/big.bin", nullptr, nullptr, accept,
                                                 0x04400200, reinterpret_cast<DWORD_PTR>(&local));
        ASSERT_NE(request, nullptr);
        api.HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        // Close after a varying number of callbacks (0 .. 11), bounded.
        local.waitCount(static_cast<size_t>(i % 12), 2s);
        const bool rootFirst = i % 3 == 0;
        if (rootFirst) {
            ASSERT_TRUE(api.InternetCloseHandle(root));
        } else {
            ASSERT_TRUE(api.InternetCloseHandle(request));
            local.markClosed(request);
            ASSERT_TRUE(api.InternetCloseHandle(connect));
            local.markClosed(connect);
            ASSERT_TRUE(api.InternetCloseHandle(root));
        }
        local.markClosed(request);
        local.markClosed(connect);
        // `local` is destroyed at the end of this iteration: a late callback
        // would touch a dead object, which the sanitizers report.
        ASSERT_EQ(local.afterClose(), 0) << "iteration " << i;
        const auto events = local.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().status, static_cast<DWORD>(INTERNET_STATUS_HANDLE_CLOSING))
            << "iteration " << i;
    }
}

// --- Resources -------------------------------------------------------------

struct MessageCase {
    DWORD error;
    const char* text;
};

TEST_F(WinInetTest, MessageTable_HasTheErrorTexts) {
    const MessageCase kCases[] = {
        {ERROR_INTERNET_TIMEOUT, "The operation timed out\r\n"},
        {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information\r\n"},
        {ERROR_INTERNET_INVALID_URL, "The URL is invalid\r\n"},
        {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol\r\n"},
        {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved\r\n"},
        {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established\r\n"},
        {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally\r\n"},
        {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset\r\n"},
        {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found\r\n"},
        {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed\r\n"},
        {ERROR_INTERNET_SEC_CERT_DATE_INVALID,
         "The server's certificate has expired or is not yet valid\r\n"},
        {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The server's certificate was issued for another host name\r\n"},
        {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
         "A redirection would leave a secure (https) site for a plain (http) one\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.error);
        char text[1024] = {};
        DWORD n = FormatMessageA(0x1A00, api.module, c.error, 0, text, sizeof text, nullptr);
        EXPECT_EQ(std::string(text, n), c.text);
    }
    // A number that is not ours is not in the module's table.
    char text[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, api.module, 12999,
                             0, text, sizeof text, nullptr),
              0u);
}

TEST_F(WinInetTest, VersionBlock_HasAProductVersion) {
    char path[260] = {};
    ASSERT_GT(GetModuleFileNameA(api.module, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find(root.SystemDir()), std::string::npos)
        << "loaded from the root's system directory";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "1, 0, 0, 1");
}

// --- Connection state --------------------------------------------------------

struct StateCase {
    const char* name;
    int offline;       // -1: value absent
    int assumeOnline;  // -1: value absent
    bool online;
};

void SetSetting(const char* name, int value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (value < 0) {
        RegDeleteValueA(key, name);
    } else {
        DWORD v = static_cast<DWORD>(value);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

TEST_F(WinInetTest, ConnectedState_FollowsSettings) {
    const StateCase kCases[] = {
        {"offline wins", 1, 1, false},
        {"override online", 0, 1, true},
        {"override without offline value", -1, 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetSetting("GlobalUserOffline", c.offline);
        SetSetting("VantorelAssumeOnline", c.assumeOnline);
        DWORD flags = 0xFFFF;
        EXPECT_EQ(api.InternetGetConnectedState(&flags, 0), c.online ? TRUE : FALSE);
        EXPECT_EQ(flags, c.online ? static_cast<DWORD>(INTERNET_CONNECTION_LAN)
                                  : static_cast<DWORD>(INTERNET_CONNECTION_OFFLINE));
        EXPECT_EQ(api.InternetAutodial(INTERNET_AUTODIAL_FORCE_ONLINE, nullptr), c.online ? TRUE : FALSE);
        EXPECT_EQ(api.InternetAttemptConnect(0),
                  c.online ? 0u : static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    }
}

}  // namespace
}  // namespace vt::test
