// The fault matrix: each transport of the request control against the fault
// server on loopback, one row per kind of broken or hostile server. A row
// names the scenario, the outcome that Done must carry (error number and
// text, headers, data) and the time bound the request must end within, so
// that no fault can hang the control. Each row is its own test (and its own
// ctest entry), so the slow rows run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PullwireHost.h"
#include "PullwireIds.h"
#include "support/FaultServer.h"
#include "support/MessageText.h"
#include "support/PeakMemory.h"
#include "support/PortCheck.h"
#include "user/Pump.h"
#include "wininet.h"

namespace {

using vt::test::FaultScenario;
using vt::test::FaultServer;

constexpr size_t kHugeBody = 200u << 20;

// 256 byte values twice, NUL first.
std::string EveryByte() {
    std::string s;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            s.push_back(static_cast<char>(b));
    return s;
}

// Escapes bytes for a @send-raw line.
std::string Escaped(const std::string& bytes) {
    std::string out;
    char buf[8];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "\\x%02x", b);
        out += buf;
    }
    return out;
}

const std::string kLongHeader = "X-Big: " + std::string(70000, 'h');
const std::string kLongHeaderReply = "HTTP/1.0 200 OK\r\n" + kLongHeader + "\r\n\r\nbody";
const std::string kNulHeaderReply = std::string("HTTP/1.0 200 OK\r\nX-Nul: a\0b\r\n\r\nbody", 33);
const std::string kAlert("\x15\x03\x01\x00\x02\x02\x28", 7);

struct Scenarios {
    static std::string Text(const std::string& name) {
        if (name == "every-byte")
            return "@send\nHTTP/1.0 200 OK\nContent-Length: 512\n\n@send-raw\n" + Escaped(EveryByte()) + "\n";
        if (name == "long-header")
            return "@send-raw\n" + Escaped(kLongHeaderReply) + "\n";
        if (name == "nul-header")
            return "@send-raw\n" + Escaped(kNulHeaderReply) + "\n";
        return {};
    }
    static FaultScenario Get(const std::string& name) {
        const std::string text = Text(name);
        return text.empty() ? FaultScenario::Load(name) : FaultScenario::Parse(text);
    }
};

// What the body of Done must be.
enum class Body { Exact, HugeLength };

struct Row {
    const char* name;      // test name
    const char* scenario;  // file under tests/data/faults, a built-in name, or "" for nothing listening
    const char* scheme;    // "http" or "https"
    LONG error;
    std::string errorText;  // socket rows: the exact text; WinInet rows: empty means the system text
    std::string headers;    // exact (socket rows) or the expected start (WinInet rows)
    std::string data;
    Body body = Body::Exact;
    int minMs = 0;
    int boundMs = 10000;
    // When not 0: the most the process's peak resident memory may rise
    // while the request runs, in MiB.
    int peakMiB = 0;
    // The transport refuses the URL: SendRequest fails with the error pair
    // and nothing reaches the server.
    bool refused = false;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// 1 + the row's place in its table (the parameter is a copy), which gives
// each row an address of its own.
template <size_t N>
int RowNumber(const Row (&rows)[N], const Row& row) {
    for (size_t i = 0; i < N; ++i)
        if (std::string(rows[i].name) == row.name)
            return static_cast<int>(i) + 1;
    return 0;
}

using vt::test::MessageText;

class MatrixFixture : public vt::test::PullwireFixture, public ::testing::WithParamInterface<Row> {
protected:
    std::vector<std::string>& events() { return host_->m_events; }

    // Sends one request to url, waits for Done within the row's bound (plus
    // a margin so a late Done is still seen and reported as late) and checks
    // the time and what Done carried that both transports share.
    const pullwire_test::DoneEvent* Run(const Row& row, const std::string& url, const char* transport) {
        host_->m_bKeepData = row.body == Body::Exact;
        if (row.refused) {
            LONG lError = 0;
            std::string error;
            EXPECT_FALSE(Send(7, url, "", "", &lError, &error)) << url;
            std::printf("matrix | %s | %s | refused: error %d\n", transport, row.name,
                        static_cast<int>(lError));
            EXPECT_EQ(lError, row.error);
            EXPECT_EQ(error, row.errorText);
            EXPECT_TRUE(host_->m_done.empty());
            return nullptr;
        }
        const long baseKiB = row.peakMiB > 0 ? vt::test::RestartPeakKiB() : -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Send(7, url)) << url;
        const bool done = WaitDone(1, static_cast<DWORD>(row.boundMs + 15000));
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_TRUE(done) << "no Done after " << ms << " ms";
        if (!done)
            return nullptr;
        const pullwire_test::DoneEvent& d = host_->m_done.front();
        std::printf("matrix | %s | %s | error %d | %lld ms (bound %d)\n", transport, row.name,
                    static_cast<int>(d.lError), ms, row.boundMs);
        EXPECT_LE(ms, row.boundMs) << "Done came too late";
        EXPECT_GE(ms, row.minMs) << "Done came too early";
        EXPECT_EQ(d.lContext, 7);
        EXPECT_EQ(d.lError, row.error) << d.error;
        if (row.peakMiB > 0) {
            const long peakKiB = vt::test::PeakKiB();
            EXPECT_GE(baseKiB, 0) << "the peak resident memory cannot be reset";
            std::printf("matrix | %s | peak resident memory rose by %ld KiB\n", row.name, peakKiB - baseKiB);
            // The room a transport may reserve for the body: the most a
            // response text takes up front.
            const long boundKiB = 1024L * row.peakMiB + vt::test::SanitizerShadowKiB(size_t{512} << 20);
            EXPECT_LE(peakKiB - baseKiB, boundKiB) << "peak resident memory, KiB";
        }
        if (row.body == Body::HugeLength) {
            // The data's length in characters: one per byte.
            EXPECT_EQ(d.data, std::to_string(kHugeBody));
            EXPECT_EQ(LastProgress(), std::to_string(kHugeBody) + " 0");
        } else {
            EXPECT_EQ(d.data.size(), row.data.size());
            EXPECT_TRUE(d.data == row.data) << "data differs";
        }
        return &d;
    }
    std::string LastProgress() {
        for (auto it = events().rbegin(); it != events().rend(); ++it)
            if (it->rfind("Progress 7 ", 0) == 0)
                return it->substr(11);
        return {};
    }
};

// ---- the socket transport: port 80 of a loopback address per row ----

class SocketMatrix : public MatrixFixture {
protected:
    void SetUp() override {
        if (!vt::test::CanBindPort80())
            GTEST_SKIP() << "port 80 of loopback addresses cannot be bound (needs root or "
                            "CAP_NET_BIND_SERVICE; scripts/test.sh runs it in a private network namespace)";
        PullwireFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(CreateControl());
    }
};

const char kRefused[] = "Connection error: Connection refused.";
const char kReset[] = "Connection error: Connection reset by peer.";
const char kTimedOut[] = "Connection error: Connection timed out.";

// The socket transport reads HTTP/1.0 to the close: the first read alone
// decides the header block, status and lengths are never interpreted.
const Row kSocketRows[] = {
    {"Refused", "", "http", 10061, kRefused, "", ""},
    {"ResetBeforeHeaders", "reset", "http", 10054, kReset, "", ""},
    {"ResetMidBody", "reset-body-late", "http", 10054, kReset,
     "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n", "abcdefghij"},
    {"CloseWithNoByte", "close-empty", "http", 11902,
     "Connection error: The server closed the connection without sending a response.", "", ""},
    // The first read holds one byte, so no header block is found in it: the
    // whole reply is data.
    {"DripOneBytePer100ms", "drip-whole", "http", 0, "", "", "HTTP/1.0 200 OK\r\n\r\n0123456789", Body::Exact,
     2000, 10000},
    {"NeverAnswers", "hang", "http", 10060, kTimedOut, "", "", Body::Exact, 29000, 45000},
    {"HeaderBlockOver64KiB", "long-header", "http", 0, "", "", kLongHeaderReply},
    {"NulInHeaderBlock", "nul-header", "http", 0, "", "", kNulHeaderReply},
    {"Body200MiBWithoutLength", "long-body-no-length", "http", 0, "", "HTTP/1.0 200 OK\r\n", "",
     Body::HugeLength, 0, 60000},
    // A body cut short fails, with what came; bytes past the length are
    // not kept.
    {"LengthLargerThanBody", "short-body-late", "http", 11901,
     "Connection error: The connection closed after 10 of the 100 bytes the server announced.",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", "abcdefghij"},
    {"LengthSmallerThanBody", "length-smaller", "http", 0, "", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n",
     "hello"},
    // Memory follows the bytes that come, not the length announced.
    {"LengthOf256MiBFor5Bytes", "lying-length", "http", 11901,
     "Connection error: The connection closed after 5 of the 268435456 bytes the server announced.",
     "HTTP/1.0 200 OK\r\nContent-Length: 268435456\r\n", "hello", Body::Exact, 0, 10000, 32},
    {"EveryByteValue", "every-byte", "http", 0, "", "HTTP/1.0 200 OK\r\nContent-Length: 512\r\n",
     EveryByte()},
    // A redirect is an ordinary response here.
    {"Redirect", "redirect-loop", "http", 0, "",
     "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n", ""},
    // https never goes out as plain HTTP: the TLS port is the WinInet
    // transport's.
    {"HttpsRefused", "tls-alert", "https", 11903,
     "Connection error: The socket transport speaks plain HTTP only; this URL asks for another protocol.", "",
     "", Body::Exact, 0, 10000, 0, true},
};

TEST_P(SocketMatrix, Row) {
    const Row& row = GetParam();
    const std::string ip = vt::test::LoopbackAddress(90, RowNumber(kSocketRows, row));
    std::unique_ptr<FaultServer> server;
    if (*row.scenario != '\0')
        server = std::make_unique<FaultServer>(Scenarios::Get(row.scenario), ip, 80);
    const pullwire_test::DoneEvent* d = Run(row, std::string(row.scheme) + "://" + ip + "/", "socket");
    if (row.refused && server != nullptr) {
        VtPumpFor(100);
        EXPECT_EQ(server->connections(), 0);
    }
    if (d == nullptr)
        return;
    EXPECT_EQ(d->error, row.errorText);
    EXPECT_EQ(d->headers, row.headers);
    if (server != nullptr && row.error != 10054) {
        EXPECT_EQ(server->firstRequest().rfind("GET / HTTP/1.0\r\n", 0), 0u) << server->firstRequest();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SocketMatrix, ::testing::ValuesIn(kSocketRows), RowName);

// ---- the WinInet transport: a high port of a loopback address per row ----

const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class WinInetMatrix : public MatrixFixture {
protected:
    void SetUp() override {
        PullwireFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Loopback may be the only interface: count as online.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        ASSERT_EQ(RegSetValueExA(key, "VantorelAssumeOnline", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&one), sizeof one),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_TRUE(CreateControl());
        host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BOOL, FALSE);
    }
};

// The WinInet transport reads what WinInet hands out: headers parsed by
// WinInet, bodies cut to a Content-Length, redirects followed.
const Row kWinInetRows[] = {
    {"Refused", "", "http", ERROR_INTERNET_CANNOT_CONNECT, "", "", ""},
    {"ResetBeforeHeaders", "reset", "http", ERROR_INTERNET_CONNECTION_RESET, "", "", ""},
    {"ResetMidBody", "reset-body-late", "http", ERROR_INTERNET_CONNECTION_RESET, "", "HTTP/1.1 200 OK\r\n",
     "abcdefghij"},
    {"CloseWithNoByte", "close-empty", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
    {"DripOneBytePer100ms", "drip-whole", "http", 0, "", "HTTP/1.0 200 OK\r\n", "0123456789", Body::Exact,
     2000, 10000},
    {"NeverAnswers", "hang", "http", ERROR_INTERNET_TIMEOUT, "", "", "", Body::Exact, 29000, 45000},
    {"HeaderBlockOver64KiB", "long-header", "http", 0, "", "HTTP/1.0 200 OK\r\n" + kLongHeader + "\r\n",
     "body"},
    {"NulInHeaderBlock", "nul-header", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
    {"Body200MiBWithoutLength", "long-body-no-length", "http", 0, "", "HTTP/1.0 200 OK\r\n", "",
     Body::HugeLength, 0, 60000},
    {"LengthLargerThanBody", "short-body-late", "http", ERROR_INTERNET_CONNECTION_ABORTED, "",
     "HTTP/1.1 200 OK\r\n", "abcdefghij"},
    {"LengthSmallerThanBody", "length-smaller", "http", 0, "", "HTTP/1.0 200 OK\r\n", "hello"},
    // The close comes with the five bytes, before a poll reads them.
    {"LengthOf256MiBFor5Bytes", "lying-length", "http", ERROR_INTERNET_CONNECTION_ABORTED, "",
     "HTTP/1.0 200 OK\r\n", "", Body::Exact, 0, 10000, 32},
    {"EveryByteValue", "every-byte", "http", 0, "", "HTTP/1.0 200 OK\r\n", EveryByte()},
    {"RedirectLoop", "redirect-loop", "http", ERROR_HTTP_REDIRECT_FAILED, "", "", ""},
    {"TlsHandshakeFailure", "tls-alert", "https", ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "", "", ""},
    // A Content-Length that is not a number frames nothing: the reply is
    // refused rather than read short or past its end.
    {"LengthInHexadecimal", "length-hex", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
    {"LengthWithTrailingLetters", "length-trailing-letters", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "",
     "", ""},
    {"LengthOfLetters", "length-letters", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
    {"LengthEmpty", "length-empty", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
    {"LengthNegative", "length-negative", "http", ERROR_HTTP_INVALID_SERVER_RESPONSE, "", "", ""},
};

TEST_P(WinInetMatrix, Row) {
    const Row& row = GetParam();
    const std::string ip = vt::test::LoopbackAddress(91, RowNumber(kWinInetRows, row));
    std::string url;
    std::unique_ptr<FaultServer> server;
    if (*row.scenario != '\0') {
        server = std::make_unique<FaultServer>(Scenarios::Get(row.scenario), ip);
        url = server->url("/loop");
    } else {
        // A port nothing listens on: a fresh server's, once it has gone.
        url = FaultServer(FaultScenario::Parse("@close\n"), ip).url("/loop");
    }
    if (std::string(row.scheme) == "https")
        url.replace(0, 4, "https");
    const pullwire_test::DoneEvent* d = Run(row, url, "wininet");
    if (d == nullptr)
        return;
    if (row.error == 0) {
        EXPECT_EQ(d->error, "");
    } else if (row.error != ERROR_INTERNET_EXTENDED_ERROR) {
        EXPECT_EQ(d->error, MessageText(static_cast<DWORD>(row.error)));
    }
    EXPECT_EQ(d->headers.rfind(row.headers, 0), 0u) << d->headers.substr(0, 200);
    if (row.headers.empty() && row.error != 0 && row.data.empty()) {
        EXPECT_EQ(d->headers, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WinInetMatrix, ::testing::ValuesIn(kWinInetRows), RowName);

}  // namespace
