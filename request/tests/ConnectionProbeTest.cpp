// The socket transport's connectivity probe against fault servers on
// loopback port 80: the first server that answers wins and the later ones
// are never asked; a server that closes without a byte does not count.
#include <afx.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "socket/ConnectionProbe.h"
#include "support/FaultServer.h"
#include "support/PortCheck.h"
#include "support/TestRoot.h"

namespace {

using vt::test::FaultScenario;
using vt::test::FaultServer;

// Answers the request with a short response. The script is written with plain line feeds; the
// request check below shows the CR LF pairs that really travel.
const char kAnswer[] = "@request\nGET / HTTP/1.0\n\n@send\nHTTP/1.0 200 OK\n\nhello\n";
const char kSilent[] = "@close\n";

TEST(ConnectionProbe, ProbeUrls_MakersServerFirstThenFourPublicOnes) {
    EXPECT_STREQ(g_probeUrls[0], "http://www.vantorel.example/");
    for (LPCSTR url : g_probeUrls) {
        SCOPED_TRACE(url);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        EXPECT_EQ(std::string(url).rfind("http://", 0), 0u);
        EXPECT_EQ(std::string(url).back(), '/');
    }
}

TEST(ConnectionProbe, FirstAnswerWins_Table) {
    if (!vt::test::CanBindPort80())
        GTEST_SKIP() << "port 80 of loopback addresses cannot be bound (needs root or CAP_NET_BIND_SERVICE; "
                        "scripts/test.sh runs it in a private network namespace)";
    vt::test::ScopedRoot root;
    struct Case {
        const char* name;
        const char* first;   // scenario of the first server, null: nothing listens
        const char* second;  // scenario of the second server
        BOOL result;
        int firstServed;
        int secondServed;
    };
    // The last two columns are the connection counts expected at the two servers. In the first row
    // the second server is listening and would answer, so its count of 0 proves that the probe
    // stopped at the first answer.
    const Case kCases[] = {
        {"first answers, second untouched", kAnswer, kAnswer, TRUE, 1, 0},
        {"first refuses, second answers", nullptr, kAnswer, TRUE, 0, 1},
        {"first closes silently, second answers", kSilent, kAnswer, TRUE, 1, 1},
        {"neither answers", kSilent, kSilent, FALSE, 1, 1},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh address pair for each row keeps the counts apart: row 1 uses (77, 1) and (78,
        // 1), row 2 uses (77, 2) and (78, 2).
        std::string a = vt::test::LoopbackAddress(77, ++n);
        std::string b = vt::test::LoopbackAddress(78, n);
        std::unique_ptr<FaultServer> first;
        // Without a server object nothing listens on address a, and the connection is refused.
        if (c.first != nullptr)
            first = std::make_unique<FaultServer>(FaultScenario::Parse(c.first), a, 80);
        FaultServer second(FaultScenario::Parse(c.second), b, 80);
        std::string urlA = "http://" + a + "/";
        std::string urlB = "http://" + b + "/";
        LPCSTR urls[] = {urlA.c_str(), urlB.c_str()};
        EXPECT_EQ(ProbeConnection(urls, 2), c.result);
        if (first != nullptr) {
            // Waits up to two seconds for the server to finish serving before its counters and the
            // recorded request are read.
            EXPECT_TRUE(first->waitServed(c.firstServed, std::chrono::milliseconds(2000)));
            EXPECT_EQ(first->connections(), c.firstServed);
            if (c.firstServed > 0) {
                EXPECT_EQ(first->firstRequest(), "GET / HTTP/1.0\r\n\r\n");
            }
        }
        EXPECT_TRUE(second.waitServed(c.secondServed, std::chrono::milliseconds(2000)));
        EXPECT_EQ(second.connections(), c.secondServed);
    }
}

}  // namespace
