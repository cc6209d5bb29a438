// The starter control in a container of this process: its registration,
// creation by ProgID, the child request control it creates by class
// identifier as control 100, and UpdateFiles where no run can start.
#include <afxctl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PullwireIds.h"
#include "StarterTestFiles.h"
#include "TestSigning.h"
#include "VtstarterIds.h"
#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/TestRoot.h"
#include "user/Pump.h"
#include "vtplatform.h"

namespace {

const UINT kStarterId = 7;
// A second starter control in the same container, on the same thread.
const UINT kSecondStarterId = 8;

// "{XXXXXXXX-...}" of a GUID, as the registry keys spell it.
std::string GuidText(const GUID& g) {
    OLECHAR text[40] = {};
    EXPECT_EQ(StringFromGUID2(g, text, 40), 39);
    return std::string(text, text + 38);
}

std::string GuidKey(const GUID& g) {
    return "CLSID\\" + GuidText(g);
}

// The default value of HKCR\path; "<missing>" when the key is absent.
std::string Value(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char buf[1024];
    DWORD size = sizeof buf;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return "<no value>";
    return std::string(buf, size > 0 && buf[size - 1] == 0 ? size - 1 : size);
}

bool ProgIdKnown(const char* progId) {
    std::u16string wide(progId, progId + std::char_traits<char>::length(progId));
    CLSID clsid;
    return CLSIDFromProgID(wide.c_str(), &clsid) == S_OK;
}

BSTR Bstr(const char* text) {
    return CString(text).AllocSysString();
}

}  // namespace

namespace starter_test {

class CStarterHost : public CWnd {
public:
    CWnd m_control;
    CWnd m_second;
    std::vector<std::string> m_events;
    // The boot file keys this container pins for its control, when it
    // offers the ambient property at all.
    bool m_bOffersBootKeys = false;
    std::string m_bootKeys;
    // The bound on boot files this container sets, when it offers one.
    bool m_bOffersBootFileLimit = false;
    LONG m_lBootFileLimit = 0;

    BOOL OnAmbientProperty(COleControlSite*, LONG dispid, VARIANT* pvar) override {
        if (dispid == dispidAmbientBootFileLimit && m_bOffersBootFileLimit) {
            pvar->vt = VT_I4;
            pvar->lVal = m_lBootFileLimit;
            return TRUE;
        }
        if (dispid != dispidAmbientBootKeys || !m_bOffersBootKeys)
            return FALSE;
        pvar->vt = VT_BSTR;
        pvar->bstrVal = CString(m_bootKeys.c_str()).AllocSysString();
        return TRUE;
    }

    void OnDone(BSTR* pbstrError, LONG lError) {
        m_events.push_back("Done " + std::to_string(lError) + " " +
                           (*pbstrError != nullptr ? std::string(CString(*pbstrError)) : "<null>"));
    }
    void OnSecondDone(BSTR* pbstrError, LONG lError) {
        m_events.push_back("Second Done " + std::to_string(lError) + " " +
                           (*pbstrError != nullptr ? std::string(CString(*pbstrError)) : "<null>"));
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CStarterHost, CWnd)
ON_EVENT(CStarterHost, kStarterId, eventidStarterDone, OnDone, VTS_PBSTR VTS_I4)
ON_EVENT(CStarterHost, kSecondStarterId, eventidStarterDone, OnSecondDone, VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

}  // namespace starter_test

namespace {

using starter_test::CStarterHost;

class StarterCtrl : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<vt::test::ScopedRoot>(systemFiles_);
        pullwire_ = LoadLibraryA(VT_BIN_DIR "/" PULLWIRE_FILE);
        starter_ = LoadLibraryA(VT_BIN_DIR "/" VTSTARTER_FILE);
        ASSERT_NE(pullwire_, nullptr);
        ASSERT_NE(starter_, nullptr);
        ASSERT_EQ(Call(pullwire_, "DllRegisterServer"), S_OK);
        ASSERT_EQ(Call(starter_, "DllRegisterServer"), S_OK);
        host_ = std::make_unique<CStarterHost>();
        ASSERT_TRUE(
            host_->CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 30, nullptr, nullptr));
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
        root_.reset();
    }
    static HRESULT Call(HMODULE module, const char* name) {
        auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
        return fn != nullptr ? fn() : E_FAIL;
    }
    bool CreateStarter() {
        return host_->m_control.CreateControl(VTSTARTER_PROGID, "Vtstarter", WS_CHILD | WS_VISIBLE,
                                              CRect(0, 0, 300, 30), host_.get(), kStarterId) != FALSE;
    }
    BOOL UpdateFiles(const char* dir, const char* url) {
        BSTR bstrDir = Bstr(dir);
        BSTR bstrUrl = Bstr(url);
        BOOL bResult = FALSE;
        host_->m_control.InvokeHelper(dispidUpdateFiles, DISPATCH_METHOD, VT_BOOL, &bResult,
                                      (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrUrl);
        SysFreeString(bstrDir);
        SysFreeString(bstrUrl);
        host_->m_events.push_back(std::string("UpdateFiles ") + (bResult ? "TRUE" : "FALSE"));
        return bResult;
    }

    vt::test::ScopedRoot::SystemFiles systemFiles_ = vt::test::ScopedRoot::SystemFiles::Omit;
    std::unique_ptr<vt::test::ScopedRoot> root_;
    HMODULE pullwire_ = nullptr;
    HMODULE starter_ = nullptr;
    std::unique_ptr<CStarterHost> host_;
};

TEST_F(StarterCtrl, Register_WritesBothClassesAndKeepsTheRequestControl) {
    EXPECT_EQ(Value(std::string(VTSTARTER_PROGID) + "\\CLSID"), GuidText(CLSID_Vtstarter));
    EXPECT_EQ(Value(GuidKey(CLSID_Vtstarter)), "Vtstarter Control");
    EXPECT_EQ(Value(GuidKey(CLSID_VtstarterPropPage)), "Vtstarter Property Page");
    EXPECT_NE(Value("TypeLib\\" + GuidText(LIBID_VTSTARTERLib) + "\\1.0"), "<missing>");

    ASSERT_EQ(Call(starter_, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(ProgIdKnown(VTSTARTER_PROGID));
    EXPECT_EQ(Value(GuidKey(CLSID_Vtstarter)), "<missing>");
    EXPECT_EQ(Value(GuidKey(CLSID_VtstarterPropPage)), "<missing>");
    EXPECT_TRUE(ProgIdKnown(PULLWIRE_PROGID)) << "the request control stays registered";
    EXPECT_NE(Value(GuidKey(CLSID_Pullrope)), "<missing>");
}

TEST_F(StarterCtrl, Create_ChildIsTheRequestControlById100ByClassId) {
    // Without the request control's ProgID the child is still found: it is
    // created by its class identifier.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, PULLWIRE_PROGID), ERROR_SUCCESS);
    ASSERT_FALSE(ProgIdKnown(PULLWIRE_PROGID));
    ASSERT_TRUE(CreateStarter());
    HWND hChild = ::GetDlgItem(host_->m_control.GetSafeHwnd(), VTSTARTER_CHILD_ID);
    ASSERT_NE(hChild, nullptr);
    // The child is the request control: its own face is its child 1, and it
    // covers the starter's whole area.
    EXPECT_NE(::GetDlgItem(hChild, 1), nullptr);
    RECT rc = {};
    ::GetClientRect(hChild, &rc);
    EXPECT_EQ(rc.right - rc.left, 300);
    EXPECT_EQ(rc.bottom - rc.top, 30);
}

TEST_F(StarterCtrl, Create_FailsWithoutTheRequestControl) {
    ASSERT_EQ(Call(pullwire_, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(CreateStarter());
}

TEST_F(StarterCtrl, UpdateFiles_EmptyDirectoryOrNoWindowReturnsFalseAndFiresNothing) {
    ASSERT_TRUE(CreateStarter());
    EXPECT_FALSE(UpdateFiles("", "http://127.0.0.1/BOOT.INF"));
    VtPumpFor(50);
    EXPECT_EQ(host_->m_events, std::vector<std::string>{"UpdateFiles FALSE"});

    // A control object without a window has no child to run a request.
    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Vtstarter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    VARIANT args[2];
    BSTR bstrUrl = Bstr("http://127.0.0.1/BOOT.INF");
    BSTR bstrDir = Bstr("C:\\APP");
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].pbstrVal = &bstrUrl;
    args[1].vt = VT_BYREF | VT_BSTR;
    args[1].pbstrVal = &bstrDir;
    DISPPARAMS dp = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(
        control->Invoke(dispidUpdateFiles, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    SysFreeString(bstrUrl);
    SysFreeString(bstrDir);
    control->Release();
}

TEST_F(StarterCtrl, UpdateFiles_StartFailureIsReportedBeforeTheCallReturns) {
    // An empty boot file URL cannot start; without WinInet there is no
    // transport switch, so Done fires inside UpdateFiles, which still
    // returns TRUE.
    ASSERT_TRUE(CreateStarter());
    EXPECT_TRUE(UpdateFiles("C:\\APP", ""));
    ASSERT_EQ(host_->m_events.size(), 2u);
    EXPECT_EQ(host_->m_events[0].substr(0, 5), "Done ");
    EXPECT_NE(host_->m_events[0].substr(0, 7), "Done 0 ");
    EXPECT_EQ(host_->m_events[1], "UpdateFiles TRUE");
}

// The child's UseWinsock, read through its dispatch interface.
BOOL ChildUsesWinsock(CWnd& starter) {
    CWnd* pChild = CWnd::FromHandle(::GetDlgItem(starter.GetSafeHwnd(), VTSTARTER_CHILD_ID));
    BOOL bValue = FALSE;
    pChild->InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYGET, VT_BOOL, &bValue, nullptr);
    return bValue;
}

class StarterCtrlWithWinInet : public StarterCtrl {
protected:
    StarterCtrlWithWinInet() { systemFiles_ = vt::test::ScopedRoot::SystemFiles::Include; }
};

TEST_F(StarterCtrlWithWinInet, OneTransportSwitchPerControl) {
    // Each run fails to start (no URL). The first failure of the control
    // switches the child to WinInet and starts over, so the first run
    // reports the failure of its second attempt; the second run reports its
    // first failure at once and the transport stays switched.
    ASSERT_TRUE(CreateStarter());
    ASSERT_TRUE(ChildUsesWinsock(host_->m_control));
    EXPECT_TRUE(UpdateFiles("C:\\APP", ""));
    EXPECT_FALSE(ChildUsesWinsock(host_->m_control));
    EXPECT_TRUE(UpdateFiles("C:\\APP", ""));
    EXPECT_FALSE(ChildUsesWinsock(host_->m_control));
    ASSERT_EQ(host_->m_events.size(), 4u);
    EXPECT_EQ(host_->m_events[0].substr(0, 5), "Done ");
    EXPECT_EQ(host_->m_events[1], "UpdateFiles TRUE");
    EXPECT_EQ(host_->m_events[2], host_->m_events[0]) << "both runs end with the WinInet transport's failure";
    EXPECT_EQ(host_->m_events[3], "UpdateFiles TRUE");
}

// The trusted keys of the current root, value texts in the registry's order.
std::vector<std::string> RootKeys() {
    std::vector<std::string> keys;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return keys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE data[256];
        DWORD dataLength = sizeof data;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, nullptr, data, &dataLength) != ERROR_SUCCESS)
            break;
        keys.emplace_back(reinterpret_cast<char*>(data));
    }
    RegCloseKey(key);
    return keys;
}

TEST_F(StarterCtrl, PinnedBootKeys_ReplaceTheRootsKeysForThisControlOnly) {
    namespace fs = std::filesystem;
    const fs::path site = fs::temp_directory_path() / ("starter-pin-" + std::to_string(getpid()));
    fs::create_directories(site);
    vt::test::Nginx::Options options;
    options.root = site;
    options.address = vt::test::LoopbackAddress(84, 1);
    options.port80 = true;
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        fs::remove_all(site);
        GTEST_SKIP() << nginx.skipReason();
    }
    const std::string boot = "[ADD.CODE]\n";
    starter_test::WriteAll(site / "BOOT.INF", boot);
    const starter_test::SigningKey rootKey;
    const starter_test::SigningKey pinnedKey;
    const starter_test::SigningKey otherKey;
    starter_test::TrustKey("Root", rootKey.PublicBase64());
    struct Case {
        const char* name;
        bool offers;         // the container offers the ambient property
        std::string pinned;  // its value
        const starter_test::SigningKey* signer;
        LONG number;
    };
    const Case kCases[] = {
        {"no ambient: the root's key", false, "", &rootKey, 0},
        {"no ambient: another key", false, "", &pinnedKey, 316},
        {"pinned key signed", true, pinnedKey.PublicBase64(), &pinnedKey, 0},
        {"pinned: the root's key no longer does", true, pinnedKey.PublicBase64(), &rootKey, 316},
        {"two pinned, the second signed", true, otherKey.PublicBase64() + " " + pinnedKey.PublicBase64(),
         &pinnedKey, 0},
        {"pinned text without a key: the root's key", true, " ", &rootKey, 0},
        {"pinned junk: nothing verifies", true, "junk", &rootKey, 316},
    };
    ASSERT_TRUE(CreateStarter());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host_->m_bOffersBootKeys = c.offers;
        host_->m_bootKeys = c.pinned;
        starter_test::WriteAll(site / "BOOT.INF.sig", c.signer->Sign(boot));
        host_->m_events.clear();
        ASSERT_TRUE(UpdateFiles("C:\\APP", ("http://" + options.address + "/BOOT.INF").c_str()));
        ASSERT_TRUE(VtPumpUntil([&] { return host_->m_events.size() == 2; }, 20000));
        // The run goes on after UpdateFiles returns: its Done comes second.
        const std::string& done = host_->m_events[1];
        EXPECT_EQ(done.substr(0, done.find(' ', 5)), "Done " + std::to_string(c.number)) << done;
        // The root's settings are what they were.
        EXPECT_EQ(RootKeys(), std::vector<std::string>{rootKey.PublicBase64()});
    }
    fs::remove_all(site);
}

TEST_F(StarterCtrl, BootFileLimit_SetByTheContainer) {
    namespace fs = std::filesystem;
    const fs::path site = fs::temp_directory_path() / ("starter-limit-" + std::to_string(getpid()));
    fs::create_directories(site);
    vt::test::Nginx::Options options;
    options.root = site;
    options.address = vt::test::LoopbackAddress(84, 2);
    options.port80 = true;
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        fs::remove_all(site);
        GTEST_SKIP() << nginx.skipReason();
    }
    // A boot file of exactly 200 bytes that lists nothing.
    std::string boot = "[ADD.CODE]\n;";
    boot += std::string(200 - boot.size() - 1, 'x') + "\n";
    ASSERT_EQ(boot.size(), 200u);
    starter_test::WriteAll(site / "BOOT.INF", boot);
    struct Case {
        bool offers;
        LONG limit;
        std::string done;
    };
    const Case kCases[] = {
        {false, 0, "Done 0 <null>"},
        {true, 199, "Done 319 Boot file is larger than allowed: more than 199 bytes"},
        {true, 1, "Done 319 Boot file is larger than allowed: more than 1 bytes"},
        {true, 200, "Done 0 <null>"},
        // No bound of its own: the control's.
        {true, 0, "Done 0 <null>"},
        {true, -1, "Done 0 <null>"},
    };
    ASSERT_TRUE(CreateStarter());
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.limit));
        host_->m_bOffersBootFileLimit = c.offers;
        host_->m_lBootFileLimit = c.limit;
        host_->m_events.clear();
        ASSERT_TRUE(UpdateFiles("C:\\APP", ("http://" + options.address + "/BOOT.INF").c_str()));
        ASSERT_TRUE(VtPumpUntil([&] { return host_->m_events.size() == 2; }, 20000));
        EXPECT_EQ(host_->m_events[1], c.done);
    }
    fs::remove_all(site);
}

// The text line of a starter's display: its child request control's face.
std::string DisplayText(CWnd& starter) {
    HWND hChild = ::GetDlgItem(starter.GetSafeHwnd(), VTSTARTER_CHILD_ID);
    HWND hDisplay = hChild != nullptr ? ::GetDlgItem(hChild, 1) : nullptr;
    char text[256] = "";
    if (hDisplay != nullptr)
        ::GetWindowTextA(hDisplay, text, sizeof text);
    return text;
}

TEST_F(StarterCtrl, TwoControlsOfOneThread_TakeTurnsAtOneDirectory) {
    // Both runs store into C:\APP from one thread. The one that comes
    // second waits without holding the thread: were its wait to block, the
    // first run could never end. Its display says why it waits meanwhile.
    namespace fs = std::filesystem;
    const fs::path site = fs::temp_directory_path() / ("starter-turns-" + std::to_string(getpid()));
    fs::create_directories(site);
    vt::test::Nginx::Options options;
    options.root = site;
    options.address = vt::test::LoopbackAddress(84, 3);
    options.port80 = true;
    // Half a second for the file (nginx sends the first 64 KiB at once).
    options.extraServerConfig = "location ~ SLOW { limit_rate 64k; }";
    vt::test::Nginx nginx(options);
    if (!nginx.running()) {
        fs::remove_all(site);
        GTEST_SKIP() << nginx.skipReason();
    }
    const std::string bytes(96 * 1024, 's');
    starter_test::WriteAll(site / "SLOW.BIN", bytes);
    starter_test::WriteAll(site / "BOOT.INF",
                           "[ADD.CODE]\nSLOW.BIN=S\n[S]\nFILE=http://" + options.address + "/SLOW.BIN\n");
    const std::string dir = VtHostPath("C:\\APP");
    fs::create_directories(dir);
    ASSERT_TRUE(CreateStarter());
    ASSERT_TRUE(host_->m_second.CreateControl(VTSTARTER_PROGID, "Vtstarter", WS_CHILD | WS_VISIBLE,
                                              CRect(0, 30, 300, 60), host_.get(), kSecondStarterId));
    const std::string url = "http://" + options.address + "/BOOT.INF";
    ASSERT_TRUE(UpdateFiles("C:\\APP", url.c_str()));
    // The second run starts once the first holds the directory.
    LPCSTR dirs[] = {"C:\\APP"};
    ASSERT_TRUE(VtPumpUntil(
        [&] {
            HANDLE lock = nullptr;
            if (!VtTryLockDirectories(dirs, 1, &lock, nullptr))
                return true;
            VtUnlockDirectories(lock);
            return false;
        },
        10000));
    BSTR bstrDir = Bstr("C:\\APP\\");
    BSTR bstrUrl = Bstr(url.c_str());
    BOOL bStarted = FALSE;
    host_->m_second.InvokeHelper(dispidUpdateFiles, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                 (const BYTE*)(VTS_PBSTR VTS_PBSTR), &bstrDir, &bstrUrl);
    SysFreeString(bstrDir);
    SysFreeString(bstrUrl);
    ASSERT_TRUE(bStarted);
    std::string waited;
    ASSERT_TRUE(VtPumpUntil(
        [&] {
            const std::string text = DisplayText(host_->m_second);
            if (text.rfind("Waiting", 0) == 0)
                waited = text;
            return host_->m_events.size() == 3;
        },
        30000));
    EXPECT_EQ(waited, "Waiting for another update of C:\\APP\\");
    EXPECT_EQ(host_->m_events,
              (std::vector<std::string>{"UpdateFiles TRUE", "Done 0 <null>", "Second Done 0 <null>"}));
    EXPECT_EQ(starter_test::ReadAll(dir + "/SLOW.BIN"), bytes);
    host_->m_second.DestroyWindow();
    fs::remove_all(site);
}

}  // namespace
