// Ten thousand update runs of a small boot file by one starter control in
// this process, against nginx on loopback port 80: every run must end with
// Done 0 and the installed file, and neither memory nor open descriptors may
// grow from run to run.
#include <afxctl.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PullwireIds.h"
#include "VtstarterIds.h"
#include "support/Nginx.h"
#include "support/PortCheck.h"
#include "support/TestRoot.h"
#include "user/Pump.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define VT_STRESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_STRESS_ASAN 1
#endif
#endif
#ifdef VT_STRESS_ASAN
// The address sanitizer keeps freed blocks in a quarantine of 256 MiB by
// default, which fills over thousands of runs and reads as resident memory
// growing. A small one is full within the first runs, before the growth is
// measured, and still catches a use after free within a run.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=4";
}
#endif

namespace {

const UINT kStarterId = 7;

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Resident memory now, in KiB.
long ResidentKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

namespace stress_test {

class CStarterHost : public CWnd {
public:
    CWnd m_control;
    int m_nDone = 0;
    LONG m_lLastError = -1;
    std::string m_lastText;

    void OnDone(BSTR* pbstrError, LONG lError) {
        ++m_nDone;
        m_lLastError = lError;
        m_lastText = *pbstrError != nullptr ? std::string(CString(*pbstrError)) : "<null>";
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CStarterHost, CWnd)
ON_EVENT(CStarterHost, kStarterId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

}  // namespace stress_test

namespace {

class UpdateRunStress : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vt::test::CanBindPort80())
            GTEST_SKIP() << "port 80 of loopback addresses cannot be bound (needs root or "
                            "CAP_NET_BIND_SERVICE; scripts/test.sh runs it in a private network namespace)";
        root_ = std::make_unique<vt::test::ScopedRoot>(vt::test::ScopedRoot::SystemFiles::Omit);
        site_ = root_->Path() + "/site";
        fs::create_directories(site_);
        vt::test::Nginx::Options options;
        options.root = site_;
        options.address = vt::test::LoopbackAddress(96, 1);
        options.port80 = true;
        nginx_ = std::make_unique<vt::test::Nginx>(options);
        ASSERT_TRUE(nginx_->running()) << nginx_->skipReason();
        pullwire_ = LoadLibraryA(VT_BIN_DIR "/" PULLWIRE_FILE);
        starter_ = LoadLibraryA(VT_BIN_DIR "/" VTSTARTER_FILE);
        ASSERT_NE(pullwire_, nullptr);
        ASSERT_NE(starter_, nullptr);
        ASSERT_EQ(Call(pullwire_, "DllRegisterServer"), S_OK);
        ASSERT_EQ(Call(starter_, "DllRegisterServer"), S_OK);
        host_ = std::make_unique<stress_test::CStarterHost>();
        ASSERT_TRUE(
            host_->CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 30, nullptr, nullptr));
        ASSERT_TRUE(host_->m_control.CreateControl(VTSTARTER_PROGID, "Vtstarter", WS_CHILD | WS_VISIBLE,
                                                   CRect(0, 0, 300, 30), host_.get(), kStarterId));
    }
    void TearDown() override {
        if (host_)
            host_->DestroyWindow();
        host_.reset();
        if (starter_ != nullptr) {
            VtPumpUntil([&] { return Call(starter_, "DllCanUnloadNow") == S_OK; }, 5000);
            EXPECT_EQ(Call(starter_, "DllCanUnloadNow"), S_OK);
            FreeLibrary(starter_);
        }
        if (pullwire_ != nullptr)
            FreeLibrary(pullwire_);
        nginx_.reset();
        root_.reset();
    }
    static HRESULT Call(HMODULE module, const char* name) {
        auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
        return fn != nullptr ? fn() : E_FAIL;
    }
    // Port 80 named by no port: the socket transport takes host text only.
    std::string Url(const std::string& name) const {
        return "http://" + vt::test::LoopbackAddress(96, 1) + "/" + name;
    }
    void Serve(const std::string& name, const std::string& bytes) {
        std::ofstream(site_ + "/" + name, std::ios::binary) << bytes;
    }
    // One update run: UpdateFiles and its Done, bounded.
    bool RunOnce(const std::string& dir, const std::string& url) {
        const int before = host_->m_nDone;
        BSTR bstrDir = CString(dir.c_str()).AllocSysString();
        BSTR bstrUrl = CString(url.c_str()).AllocSysString();
        BOOL bResult = FALSE;
        host_->m_control.InvokeHelper(dispidUpdateFiles, DISPATCH_METHOD, VT_BOOL, &bResult,
                                      (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrUrl);
        SysFreeString(bstrDir);
        SysFreeString(bstrUrl);
        return bResult && VtPumpUntil([&] { return host_->m_nDone > before; }, 10000);
    }

    std::unique_ptr<vt::test::ScopedRoot> root_;
    std::string site_;
    std::unique_ptr<vt::test::Nginx> nginx_;
    HMODULE pullwire_ = nullptr;
    HMODULE starter_ = nullptr;
    std::unique_ptr<stress_test::CStarterHost> host_;
};

TEST_F(UpdateRunStress, TenThousandRuns_NoGrowthOfMemoryOrDescriptors) {
    const std::string dir = root_->Path() + "/app";
    fs::create_directories(dir);
    Serve("BOOT.INF",
          "; one small data file\n[Add.Code]\nnotes.txt=notes\n[notes]\nfile=" + Url("NOTES.TXT") + "\n");
    const std::string notes(3000, 'n');
    Serve("NOTES.TXT", notes);

    const int kWarmUp = 500;
    const int kRuns = 10000;
    int fdsBefore = 0;
    long rssBefore = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
        if (run == kWarmUp) {
            fdsBefore = OpenDescriptors();
            rssBefore = ResidentKiB();
        }
        std::error_code ec;
        fs::remove(dir + "/NOTES.TXT", ec);
        ASSERT_TRUE(RunOnce(dir, Url("BOOT.INF"))) << "run " << run;
        ASSERT_EQ(host_->m_lLastError, 0) << "run " << run << ": " << host_->m_lastText;
        if (run % 1000 == 0) {
            std::ifstream in(dir + "/NOTES.TXT", std::ios::binary);
            const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(got, notes) << "run " << run;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    VtPumpFor(50);
    const int fdsAfter = OpenDescriptors();
    const long rssAfter = ResidentKiB();
    std::printf(
        "stress | update runs | %d runs, %d Done | %.1f s | rss %ld KiB after %d runs, %ld KiB after %d | "
        "fds %d before %d after\n",
        kRuns, host_->m_nDone, seconds, rssBefore, kWarmUp, rssAfter, kRuns, fdsBefore, fdsAfter);
    EXPECT_EQ(host_->m_nDone, kRuns);
    EXPECT_LE(fdsAfter, fdsBefore);
    // 9500 runs may not add 8 MiB: a leak of a request, a buffer or a file
    // image per run shows; one below about 880 bytes a run would not.
    EXPECT_LE(rssAfter - rssBefore, 8 * 1024) << "resident memory grew";
}

}  // namespace
