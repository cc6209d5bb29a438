// Containment: a parent window creates the test control as a child, sizes
// it, sinks its event through an event-sink map and calls it with
// InvokeHelper.
#include <afxctl.h>

#include <string>

#include "ModuleFixture.h"
#include "afx/OleDispatchException.h"
#include "user/Pump.h"

using vt::oletest::ModuleFixture;

namespace container_test {

// Hosts the test control in a real MFC parent window and checks both directions of traffic between
// them. Calls go down from the host's child window object through InvokeHelper; events come back
// up through the sink map into OnPing, which calls the control again before it returns and records
// what it saw in the host's fields. Ambient property requests take the same upward path into
// OnAmbientProperty. The fixture registers the class and creates the host before a test body runs;
// afterwards it destroys the host and pumps messages until the module's lock count is zero,
// because the last release of a control can arrive from the message loop.
const UINT kChildId = 100;

class CHostWnd : public CWnd {
public:
    CWnd m_child;
    // Counted before the destroy branch in OnPing, so a handler that tears the window down still
    // shows up as one ping.
    int m_nPings = 0;
    LONG m_lContext = 0;
    LONG m_lCount = 0;
    std::u16string m_text;
    // Filled by the nested call in OnPing. That call passes 5 and the control doubles it, so 10
    // means the nested call ran to its end.
    LONG m_lCallbackOut = 0;
    // Destroys this window (and with it the control) from inside the event.
    bool m_bDestroyOnPing = false;

    // Ambient properties: 1 a text, 2 a number, 3 a text that reads as a
    // number, 4 a text that does not; others unknown.
    BOOL OnAmbientProperty(COleControlSite* pSite, LONG dispid, VARIANT* pvar) override {
        if (pSite == nullptr)
            return FALSE;
        // The handler answers in its own type and does not know which type was asked for. Coercion
        // happens on the asking side: the 42 of case 2 arrives as "42" when a string is wanted.
        switch (dispid) {
            case 1:
                pvar->vt = VT_BSTR;
                // Allocated for the asker; the host keeps no pointer to it and does not free it.
                pvar->bstrVal = SysAllocString(u"ambient text");
                return TRUE;
            case 2:
                pvar->vt = VT_I4;
                pvar->lVal = 42;
                return TRUE;
            case 3:
                pvar->vt = VT_BSTR;
                pvar->bstrVal = SysAllocString(u"7");
                return TRUE;
            case 4:
                pvar->vt = VT_BSTR;
                pvar->bstrVal = SysAllocString(u"seven");
                return TRUE;
            default:
                return FALSE;
        }
    }

    // pbstrText is an in/out argument: the text is read from it, then replaced, and the firing
    // control gets the replacement back.
    void OnPing(LONG lContext, BSTR* pbstrText, LONG lCount) {
        ++m_nPings;
        // Returns before m_child or the string is touched, since DestroyWindow has just taken the
        // control's window away as well. The caller's string stays as it was.
        if (m_bDestroyOnPing) {
            DestroyWindow();
            return;
        }
        m_lContext = lContext;
        m_lCount = lCount;
        // Copied now, because the BSTR is freed further down.
        m_text = *pbstrText;
        // Calls back into the control that is firing.
        BSTR t = SysAllocString(u"");
        // Runs while the control is still inside its fire call. The control may replace t through
        // the pointer, so t is freed only after the call returns.
        m_child.InvokeHelper(dispidCall, DISPATCH_METHOD, VT_EMPTY, nullptr,
                             (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PI4), LONG{5}, &t, &m_lCallbackOut);
        SysFreeString(t);
        // The old string is freed before its pointer is overwritten; otherwise it would leak.
        SysFreeString(*pbstrText);
        *pbstrText = SysAllocString(u"from the sink map");
    }

    DECLARE_EVENTSINK_MAP()
};

// The VTS_ list must match OnPing's parameters in order and type (LONG, BSTR*, LONG), because the
// framework builds the handler's arguments from it. kChildId ties the entry to the control created
// under that id.
BEGIN_EVENTSINK_MAP(CHostWnd, CWnd)
ON_EVENT(CHostWnd, kChildId, eventidPing, OnPing, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

}  // namespace container_test

namespace {

using container_test::CHostWnd;
using container_test::kChildId;

class Container : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // Creation by CLSID needs the registry entries. If this assertion fails, host_ is still
        // null, which TearDown allows for.
        ASSERT_EQ(reg_(), S_OK);
        host_ = new CHostWnd;
        ASSERT_TRUE(
            host_->CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
    }
    void TearDown() override {
        if (host_ != nullptr) {
            // Some tests have destroyed the window already; CWnd::DestroyWindow then finds no
            // handle and does nothing. The C++ object outlives its window either way and is
            // deleted separately.
            host_->DestroyWindow();
            delete host_;
        }
        // Controls released while their window existed go from the loop.
        VtPumpUntil([&] { return lockCount_() == 0; }, 5000);
        EXPECT_EQ(lockCount_(), 0) << "every control object is gone";
        ModuleFixture::TearDown();
    }
    CHostWnd* host_ = nullptr;
};

TEST_F(Container, CreatesTheControlAsAChildSizesAndCallsIt) {
    CRect rect(10, 10, 130, 50);
    ASSERT_TRUE(
        host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE, rect, host_, kChildId));
    HWND child = host_->m_child.GetSafeHwnd();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(::GetParent(child), host_->GetSafeHwnd());
    EXPECT_EQ(host_->m_child.GetDlgCtrlID(), static_cast<int>(kChildId));
    EXPECT_EQ(host_->GetDlgItem(kChildId)->GetSafeHwnd(), child);
    ASSERT_NE(host_->m_child.GetControlUnknown(), nullptr);

    LONG width = 0;
    // The rectangle runs from 10 to 130, so the control should report a width of 120.
    host_->m_child.InvokeHelper(dispidWidth, DISPATCH_PROPERTYGET, VT_I4, &width, nullptr);
    EXPECT_EQ(width, 120) << "OnCreate and OnSize ran on the control's window";
    host_->m_child.SetWindowPos(&CWnd::wndTop, 0, 0, 250, 90, 0);
    host_->m_child.InvokeHelper(dispidWidth, DISPATCH_PROPERTYGET, VT_I4, &width, nullptr);
    EXPECT_EQ(width, 250);

    host_->m_child.Invalidate();
    // UpdateWindow paints at once instead of waiting for the message loop, so the pixels can be
    // read straight away.
    host_->m_child.UpdateWindow();
    HDC dc = ::GetDC(child);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(::GetPixel(dc, 3, 3), TESTCTL_COLOR) << "OnDraw painted the control's window";
    // The last pixel of the 250 by 90 window: painting must cover the new size, not just the
    // original 120 by 40.
    EXPECT_EQ(::GetPixel(dc, 249, 89), TESTCTL_COLOR);
    ::ReleaseDC(child, dc);

    BOOL flag = FALSE;
    host_->m_child.InvokeHelper(dispidFlag, DISPATCH_PROPERTYGET, VT_BOOL, &flag, nullptr);
    EXPECT_TRUE(flag);
    host_->m_child.InvokeHelper(dispidFlag, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, (const BYTE*)VTS_BOOL,
                                FALSE);
    host_->m_child.InvokeHelper(dispidFlag, DISPATCH_PROPERTYGET, VT_BOOL, &flag, nullptr);
    EXPECT_FALSE(flag);

    BSTR text = SysAllocString(u"in");
    LONG out = 0;
    BOOL ok = FALSE;
    // The control appends "+" and the number to the text and doubles the number: "in" with -3
    // gives "in+-3" and -6.
    host_->m_child.InvokeHelper(dispidCall, DISPATCH_METHOD, VT_BOOL, &ok,
                                (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PI4), LONG{-3}, &text, &out);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::u16string(text), u"in+-3");
    EXPECT_EQ(out, -6);
    SysFreeString(text);
}

TEST_F(Container, TheDefaultRectangleGivesAWindowTheParentCanSize) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Http", WS_CHILD | WS_VISIBLE,
                                             CFrameWnd::rectDefault, host_, kChildId));
    LONG width = 0;
    host_->m_child.InvokeHelper(dispidWidth, DISPATCH_PROPERTYGET, VT_I4, &width, nullptr);
    // rectDefault holds CW_USEDEFAULT, not real coordinates, so the starting width is only known
    // to be positive.
    EXPECT_GT(width, 0);
    host_->m_child.SetWindowPos(&CWnd::wndTop, 0, 0, 400, 300, 0);
    host_->m_child.InvokeHelper(dispidWidth, DISPATCH_PROPERTYGET, VT_I4, &width, nullptr);
    EXPECT_EQ(width, 400);
    char name[16] = {};
    host_->m_child.GetWindowText(name, sizeof name);
    EXPECT_STREQ(name, "Http");
}

TEST_F(Container, EventsReachTheEventSinkMap) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                             CRect(0, 0, 50, 50), host_, kChildId));
    BOOL ok = FALSE;
    // The event, the handler and its nested call all finish inside this call, so the results can
    // be checked without pumping messages.
    host_->m_child.InvokeHelper(dispidFire, DISPATCH_METHOD, VT_BOOL, &ok, (const BYTE*)VTS_I4, LONG{1000});
    EXPECT_TRUE(ok);
    EXPECT_EQ(host_->m_nPings, 1);
    EXPECT_EQ(host_->m_lContext, 1000);
    EXPECT_EQ(host_->m_lCount, 1);
    EXPECT_EQ(host_->m_text, u"ping");
    EXPECT_EQ(host_->m_lCallbackOut, 10);
    CString reply;
    // For VT_BSTR, InvokeHelper stores into a CString. The text read back is the one OnPing left
    // in the in/out argument.
    host_->m_child.InvokeHelper(dispidReply, DISPATCH_PROPERTYGET, VT_BSTR, &reply, nullptr);
    EXPECT_STREQ(static_cast<LPCSTR>(reply), "from the sink map");
}

TEST_F(Container, FailuresReachTheCallerAsDispatchExceptions) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                             CRect(0, 0, 50, 50), host_, kChildId));
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        SCODE scode;
    };
    // One argument, 0x800A0099, serves all rows: in the method row it is the error that comes back
    // as the scode.
    const Case kCases[] = {
        {"set of a read-only property", dispidWidth, DISPATCH_PROPERTYPUT, CTL_E_SETNOTSUPPORTED},
        {"method failure", dispidFail, DISPATCH_METHOD, static_cast<SCODE>(0x800A0099)},
        {"unknown member", 77, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool thrown = false;
        try {
            host_->m_child.InvokeHelper(c.id, c.flags, VT_EMPTY, nullptr, (const BYTE*)VTS_I4,
                                        static_cast<LONG>(0x800A0099));
        } catch (COleDispatchException* e) {
            thrown = true;
            EXPECT_EQ(e->m_scError, c.scode);
            // MFC exceptions are thrown by pointer, and the catcher must delete them.
            e->Delete();
        }
        EXPECT_TRUE(thrown);
    }
}

TEST_F(Container, AnUnregisteredClassLeavesNothingBehind) {
    ASSERT_EQ(unreg_(), S_OK);
    EXPECT_FALSE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                              CRect(0, 0, 50, 50), host_, kChildId));
    EXPECT_EQ(host_->m_child.GetSafeHwnd(), nullptr);
    EXPECT_EQ(host_->GetDlgItem(kChildId), nullptr);
    EXPECT_EQ(lockCount_(), 0);
    EXPECT_FALSE(host_->m_child.CreateControl("No.Such.ProgID", "Child", WS_CHILD, CRect(0, 0, 5, 5), host_,
                                              kChildId));
}

TEST_F(Container, AHandlerMayDestroyTheControlWhileItFires) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                             CRect(0, 0, 50, 50), host_, kChildId));
    host_->m_bDestroyOnPing = true;
    BOOL ok = FALSE;
    // OnPing destroys the host while this call is still on the stack, so the control object has to
    // outlive its own window until the call unwinds.
    host_->m_child.InvokeHelper(dispidFire, DISPATCH_METHOD, VT_BOOL, &ok, (const BYTE*)VTS_I4, LONG{1});
    EXPECT_TRUE(ok) << "the firing control finished its call";
    EXPECT_EQ(host_->m_nPings, 1);
    EXPECT_EQ(host_->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(VtPumpUntil([&] { return lockCount_() == 0; }, 5000));
}

TEST_F(Container, DestroyingTheParentReleasesTheControl) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                             CRect(0, 0, 50, 50), host_, kChildId));
    EXPECT_EQ(lockCount_(), 1);
    host_->DestroyWindow();
    EXPECT_TRUE(VtPumpUntil([&] { return lockCount_() == 0; }, 5000));
    EXPECT_EQ(host_->m_child.GetControlUnknown(), nullptr);
}

TEST_F(Container, AmbientPropertiesComeFromTheParentWindow) {
    ASSERT_TRUE(host_->m_child.CreateControl(CLSID_TestCtl, "Child", WS_CHILD | WS_VISIBLE,
                                             CRect(0, 0, 50, 50), host_, kChildId));
    struct Case {
        LONG dispid;
        VARTYPE vt;
        BOOL found;
        const char16_t* text;
        LONG value;  // -1: left as it was
    };
    // Row 2 as VT_BOOL yields TRUE, which is 1, so it cannot be confused with the -1 that marks an
    // untouched value. "7" coerces to a number and "seven" does not.
    const Case kCases[] = {
        {1, VT_BSTR, TRUE, u"ambient text", -1},
        {2, VT_I4, TRUE, u"", 42},
        {2, VT_BSTR, TRUE, u"42", -1},
        {2, VT_BOOL, TRUE, u"", TRUE},
        {3, VT_I4, TRUE, u"", 7},
        {4, VT_I4, FALSE, u"", -1},
        {9, VT_BSTR, FALSE, u"", -1},
        {1, VT_R8, FALSE, u"", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.dispid) + " as " + std::to_string(c.vt));
        // The empty text and -1 are starting values that a failed request must leave alone.
        BSTR text = SysAllocString(u"");
        LONG value = -1;
        BOOL found = FALSE;
        host_->m_child.InvokeHelper(dispidAmbient, DISPATCH_METHOD, VT_BOOL, &found,
                                    (const BYTE*)(VTS_I4 VTS_I4 VTS_PBSTR VTS_PI4), c.dispid, LONG{c.vt},
                                    &text, &value);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(std::u16string(text), c.text);
        EXPECT_EQ(value, c.value);
        SysFreeString(text);
    }
    // Events still reach the sink map.
    BOOL fired = FALSE;
    host_->m_child.InvokeHelper(dispidFire, DISPATCH_METHOD, VT_BOOL, &fired, (const BYTE*)(VTS_I4), LONG{3});
    EXPECT_TRUE(fired);
    EXPECT_EQ(host_->m_nPings, 1);
}

}  // namespace
