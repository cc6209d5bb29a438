// Load on the request control: one control with a thousand requests of
// mixed size at once, over each transport, while the container cancels
// requests at random from inside Progress, Status and Done; and controls
// released from inside their own event handlers with requests running.
// Every request must end exactly once (Done, or a successful cancel after
// which nothing more arrives), every body that arrives must be whole, and
// descriptors must come back to where they were.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PullwireHost.h"
#include "PullwireIds.h"
#include "support/Nginx.h"
#include "support/PortCheck.h"
#include "user/Pump.h"

namespace {

using vt::test::Nginx;

const int kServers = 5;  // nginx takes 256 connections each
const size_t kSizes[] = {100, 4096, 65536, 524288};

std::string Body(size_t size) {
    std::string s(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Five nginx on port 80 of their own loopback addresses, serving one file
// per size.
class StressEnv {
public:
    static StressEnv& Get() {
        static StressEnv env;
        return env;
    }
    std::string skip;
    std::map<size_t, std::string> bodies;
    std::string url(int server, size_t size) const {
        return "http://" + vt::test::LoopbackAddress(95, server + 1) + "/f" + std::to_string(size);
    }

private:
    StressEnv() {
        if (!vt::test::CanBindPort80()) {
            skip =
                "port 80 of loopback addresses cannot be bound (needs root or CAP_NET_BIND_SERVICE; "
                "scripts/test.sh runs it in a private network namespace)";
            return;
        }
        dir_ = std::filesystem::temp_directory_path() / ("stress-www-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        for (size_t size : kSizes) {
            bodies[size] = Body(size);
            std::ofstream(dir_ / ("f" + std::to_string(size)), std::ios::binary) << bodies[size];
        }
        for (int i = 0; i < kServers; ++i) {
            Nginx::Options options;
            options.root = dir_;
            options.address = vt::test::LoopbackAddress(95, i + 1);
            options.port80 = true;
            servers_.push_back(std::make_unique<Nginx>(options));
            if (!servers_.back()->running()) {
                skip = servers_.back()->skipReason();
                return;
            }
        }
    }
    ~StressEnv() {
        servers_.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    std::vector<std::unique_ptr<Nginx>> servers_;
};

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// "Progress 12 ..." -> 12.
LONG ContextOf(const std::string& line) {
    const size_t space = line.find(' ');
    return std::stol(line.substr(space + 1));
}

class RequestStress : public vt::test::PullwireFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Descriptors that may rightly outlive the requests: the WinInet stand-in
    // keeps up to 16 idle keep-alive connections for reuse, and its worker
    // thread (started during the test) a few descriptors of its own.
    int IdleConnectionsKept() const { return GetParam() ? 0 : 16 + 8; }
    void SetUp() override {
        StressEnv& env = StressEnv::Get();
        if (!env.skip.empty())
            GTEST_SKIP() << env.skip;
        PullwireFixture::SetUp();
        if (HasFatalFailure())
            return;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        ASSERT_EQ(RegSetValueExA(key, "VantorelAssumeOnline", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&one), sizeof one),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_TRUE(NewControl());
    }
    // A fresh host window and control on the transport under test.
    bool NewControl() {
        if (host_ != nullptr) {
            host_->DestroyWindow();
            delete host_;
        }
        host_ = new pullwire_test::CHostWnd;
        if (!host_->CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 60, nullptr, nullptr))
            return false;
        if (!CreateControl())
            return false;
        host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BOOL, GetParam() ? TRUE : FALSE);
        return true;
    }
    const char* transport() const { return GetParam() ? "socket" : "wininet"; }
};

TEST_P(RequestStress, ThousandAtOnce_RandomCancelsFromInsideEvents) {
    StressEnv& env = StressEnv::Get();
    const int kTotal = 1000;
    const LONG kBase = 5000;
    std::mt19937 rng(GetParam() ? 17 : 29);
    std::vector<size_t> sizeOf(kTotal);
    std::set<LONG> cancelled;
    std::map<LONG, int> doneCount;
    std::vector<std::string> afterCancel;
    int cancelsFromProgress = 0, cancelsFromStatus = 0, cancelsFromDone = 0;
    int wrongBodies = 0;

    auto cancel = [&](LONG lContext, int& counter) {
        if (cancelled.count(lContext) != 0 || doneCount.count(lContext) != 0)
            return;
        if (Cancel(lContext)) {
            cancelled.insert(lContext);
            ++counter;
        }
    };
    host_->m_onEvent = [&](const std::string& line) {
        if (line.rfind("SendRequest", 0) == 0)
            return;
        const LONG lContext = ContextOf(line);
        if (cancelled.count(lContext) != 0)
            afterCancel.push_back(line);
        if (line.rfind("Done ", 0) == 0) {
            ++doneCount[lContext];
            pullwire_test::DoneEvent& d = host_->m_done.back();
            const size_t size = sizeOf[static_cast<size_t>(lContext - kBase)];
            if (d.lError != 0 || d.data != env.bodies[size])
                ++wrongBodies;
            d.data.clear();
            d.data.shrink_to_fit();
            if (rng() % 10 == 0)
                cancel(kBase + static_cast<LONG>(rng() % kTotal), cancelsFromDone);
        } else if (line.rfind("Progress ", 0) == 0) {
            if (rng() % 60 == 0)
                cancel(lContext, cancelsFromProgress);
        } else if (line.rfind("Status ", 0) == 0) {
            if (rng() % 150 == 0)
                cancel(kBase + static_cast<LONG>(rng() % kTotal), cancelsFromStatus);
        }
    };

    const int fdsBefore = OpenDescriptors();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTotal; ++i) {
        sizeOf[static_cast<size_t>(i)] = kSizes[rng() % std::size(kSizes)];
        LONG lError = 0;
        std::string error;
        const BOOL started =
            Send(kBase + i, env.url(i % kServers, sizeOf[static_cast<size_t>(i)]), "", "", &lError, &error);
        // The Progress that SendRequest fires may cancel the request itself.
        ASSERT_TRUE(started || cancelled.count(kBase + i) != 0)
            << "request " << i << ": " << lError << " " << error;
    }
    auto allEnded = [&] { return doneCount.size() + cancelled.size() >= static_cast<size_t>(kTotal); };
    const bool ended = VtPumpUntil(allEnded, 240000) != FALSE;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host_->m_onEvent = nullptr;
    EXPECT_TRUE(ended) << doneCount.size() << " done and " << cancelled.size() << " cancelled of " << kTotal;
    VtPumpFor(700);
    for (const auto& [lContext, count] : doneCount) {
        EXPECT_EQ(count, 1) << "context " << lContext;
        EXPECT_EQ(cancelled.count(lContext), 0u) << "context " << lContext << " both done and cancelled";
    }
    EXPECT_TRUE(afterCancel.empty()) << afterCancel.size()
                                     << " events after a cancel, first: " << afterCancel[0];
    EXPECT_EQ(wrongBodies, 0) << "bodies that failed or differ";
    EXPECT_GT(cancelsFromProgress + cancelsFromStatus + cancelsFromDone, 0);

    // Release the control; its requests and their descriptors go with it.
    host_->DestroyWindow();
    EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 10000));
    const bool fdsBack =
        VtPumpUntil([&] { return OpenDescriptors() <= fdsBefore + IdleConnectionsKept(); }, 10000) != FALSE;
    const int fdsAfter = OpenDescriptors();
    std::printf(
        "stress | %s | %zu completed, cancels %d progress %d status %d done | %.1f s | peak %ld MiB | "
        "fds %d before %d after\n",
        transport(), doneCount.size(), cancelsFromProgress, cancelsFromStatus, cancelsFromDone, seconds,
        PeakRssKiB() / 1024, fdsBefore, fdsAfter);
    EXPECT_TRUE(fdsBack) << fdsBefore << " descriptors before, " << fdsAfter << " after";
    // Memory follows the bodies: all of them at once as bytes and as text,
    // with room to grow, stays far below this. Buffers sized for a large
    // body but given to every small one blow through it (1000 requests at
    // 4 MiB each). Sanitizer builds add memory of their own and are not
    // held to it.
    if (!kSanitizerBuild) {
        size_t totalBytes = 0;
        for (size_t size : sizeOf)
            totalBytes += size;
        const long boundKiB = static_cast<long>((6 * totalBytes) / 1024) + 160 * 1024;
        EXPECT_LE(PeakRssKiB(), boundKiB) << "peak resident memory for " << totalBytes << " body bytes";
    }
}

TEST_P(RequestStress, ControlReleasedFromInsideItsHandlers) {
    StressEnv& env = StressEnv::Get();
    std::mt19937 rng(GetParam() ? 41 : 43);
    const int fdsBefore = OpenDescriptors();
    const char* kKinds[] = {"Progress ", "Status ", "Done "};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_TRUE(NewControl());
        }
        const std::string kind = kKinds[round % 3];
        const int nth = static_cast<int>(rng() % 20) + 1;
        int seen = 0;
        bool released = false;
        size_t eventsAtRelease = 0;
        host_->m_onEvent = [&](const std::string& line) {
            if (released || line.rfind(kind, 0) != 0 || ++seen < nth)
                return;
            released = true;
            host_->m_control.DestroyWindow();
            eventsAtRelease = host_->m_events.size();
        };
        // The Progress that SendRequest fires may already release the
        // control; nothing is sent to it after that.
        for (int i = 0; i < 20 && !released; ++i)
            ASSERT_TRUE(Send(100 + i, env.url(i % kServers, kSizes[rng() % std::size(kSizes)])) || released);
        ASSERT_TRUE(VtPumpUntil([&] { return released; }, 60000)) << kind << nth;
        EXPECT_TRUE(VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 10000))
            << "control and requests gone";
        VtPumpFor(350);
        // Only the result line of the SendRequest that was under way may follow.
        for (size_t i = eventsAtRelease; i < host_->m_events.size(); ++i)
            EXPECT_EQ(host_->m_events[i].rfind("SendRequest ", 0), 0u)
                << "after the release: " << host_->m_events[i];
        host_->m_onEvent = nullptr;
    }
    const bool fdsBack =
        VtPumpUntil([&] { return OpenDescriptors() <= fdsBefore + IdleConnectionsKept(); }, 10000) != FALSE;
    std::printf("stress | %s | 30 controls released inside handlers | fds %d before %d after\n", transport(),
                fdsBefore, OpenDescriptors());
    EXPECT_TRUE(fdsBack) << fdsBefore << " descriptors before, " << OpenDescriptors() << " after";
}

INSTANTIATE_TEST_SUITE_P(Transports, RequestStress, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Socket" : "WinInet");
                         });

}  // namespace
