/*
 * Hosts the control in a real window and turns what it does into text lines a test can compare.
 * SetUp prepares the root, module and window; CreateControl must then succeed before Send or
 * Cancel, which call the control by dispatch ID. Events come back through the sink map to the
 * CHostWnd handlers, which append to m_events and, for Done, to m_done. Send writes to m_events
 * too, so the list shows how calls and events interleave. WaitDone pumps messages until enough
 * Done events are in, and TearDown undoes the setup in reverse.
 */
#include "PullwireHost.h"

#include "PullwireIds.h"
#include "user/Pump.h"

namespace pullwire_test {

// Each VTS list must match its handler's parameters in number, order and type, since the compiler
// doesn't check one against the other. VTS_PBSTR passes a BSTR*, which lets OnDone replace a
// string.
BEGIN_EVENTSINK_MAP(CHostWnd, CWnd)
ON_EVENT(CHostWnd, kControlId, eventidProgress, OnProgress, VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CHostWnd, kControlId, eventidDone, OnDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CHostWnd, kControlId, eventidStatus, OnStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

void CHostWnd::OnProgress(LONG lContext, LONG lProgress, LONG lProgressMax) {
    std::string line = "Progress " + std::to_string(lContext) + " " + std::to_string(lProgress) + " " +
                       std::to_string(lProgressMax);
    // Recorded before the callback runs, so if the callback calls Send, the "SendRequest" line
    // lands after this event.
    m_events.push_back(line);
    if (m_onEvent)
        m_onEvent(line);
}

void CHostWnd::OnStatus(LONG lContext, BSTR* pbstrStatus, LONG lStatus) {
    // The text goes last because it may contain spaces: context 5, status 10 and text "a b" give
    // "Status 5 10 a b".
    std::string line = "Status " + std::to_string(lContext) + " " + std::to_string(lStatus) + " " +
                       vt::test::BstrBytes(*pbstrStatus);
    m_events.push_back(line);
    if (m_onEvent)
        m_onEvent(line);
}

void CHostWnd::OnDone(LONG lContext, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError, LONG lError) {
    DoneEvent done;
    done.lContext = lContext;
    done.headers = vt::test::BstrBytes(*pbstrHeaders);
    // With m_bKeepData off, data holds the length as digits, so a body of 1000 characters is
    // stored as "1000" and never converted.
    if (m_bKeepData)
        done.data = vt::test::BstrBytes(*pbstrData);
    else
        done.data = std::to_string(SysStringLen(*pbstrData));
    done.error = vt::test::BstrBytes(*pbstrError);
    done.lError = lError;
    // The copy is stored before the error string is replaced below, so m_done keeps the control's
    // own error text.
    m_done.push_back(done);
    std::string line = "Done " + std::to_string(lContext) + " " + std::to_string(lError);
    m_events.push_back(line);
    // A handler may replace the strings; the control frees the replacement.
    SysFreeString(*pbstrError);
    *pbstrError = SysAllocString(u"replaced by the sink");
    if (m_onEvent)
        m_onEvent(line);
}

}  // namespace pullwire_test

namespace vt::test {

std::string BstrBytes(BSTR bstr) {
    int chars = bstr != nullptr ? static_cast<int>(SysStringLen(bstr)) : 0;
    // WideCharToMultiByte fails on a length of zero, so null and empty strings both end here as an
    // empty result.
    if (chars == 0)
        return {};
    // The first call only measures. The explicit length keeps embedded nulls and leaves the
    // terminator out of the count.
    int bytes = WideCharToMultiByte(CP_ACP, 0, bstr, chars, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, bstr, chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

BSTR BytesBstr(const std::string& bytes) {
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                    nullptr, 0);
    // Allocates even for zero characters, so empty input gives an empty, non-null BSTR. The caller
    // frees it.
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    if (chars > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, chars);
    return out;
}

// The root is made before the module loads and dropped after it is freed. A failed ASSERT returns
// early and TearDown still runs, hence its null checks.
void PullwireFixture::SetUp() {
    root_ = std::make_unique<ScopedRoot>(systemFiles_);
    module_ = LoadLibraryA(VT_BIN_DIR "/" PULLWIRE_FILE);
    ASSERT_NE(module_, nullptr) << "the module loads";
    ASSERT_EQ(Register(), S_OK);
    host_ = new pullwire_test::CHostWnd;
    ASSERT_TRUE(host_->CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 60, nullptr, nullptr));
}

void PullwireFixture::TearDown() {
    if (host_ != nullptr) {
        host_->DestroyWindow();
        delete host_;
        host_ = nullptr;
    }
    // Controls released while their window existed go from the loop.
    if (module_ != nullptr) {
        // Freeing the module while a control or request is alive would unmap code still in use, so
        // messages are pumped for up to five seconds first.
        VtPumpUntil([&] { return CanUnloadNow() == S_OK; }, 5000);
        EXPECT_EQ(CanUnloadNow(), S_OK) << "no control and no request is left";
        FreeLibrary(module_);
    }
    root_.reset();
}

HRESULT PullwireFixture::Register() {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_FAIL;
}

HRESULT PullwireFixture::Unregister() {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllUnregisterServer"));
    return fn != nullptr ? fn() : E_FAIL;
}

// A missing export gives E_FAIL, which TearDown's wait treats as "not yet".
HRESULT PullwireFixture::CanUnloadNow() {
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllCanUnloadNow"));
    return fn != nullptr ? fn() : E_FAIL;
}

bool PullwireFixture::CreateControl() {
    return host_->m_control.CreateControl(PULLWIRE_PROGID, "Pullwire", WS_CHILD | WS_VISIBLE,
                                          CRect(0, 0, 200, 20), host_, pullwire_test::kControlId) != FALSE;
}

BOOL PullwireFixture::Send(LONG lContext, const std::string& url, const std::string& headers,
                           const std::string& data, LONG* plError, std::string* pError) {
    BSTR bstrUrl = BytesBstr(url);
    BSTR bstrHeaders = BytesBstr(headers);
    BSTR bstrData = BytesBstr(data);
    BSTR bstrError = nullptr;
    // Starts at -1, so an output the control never writes shows up in the recorded line.
    LONG lError = -1;
    BOOL bResult = FALSE;
    host_->m_control.InvokeHelper(dispidSendRequest, DISPATCH_METHOD, VT_BOOL, &bResult,
                                  (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4),
                                  lContext, &bstrUrl, &bstrHeaders, &bstrData, &bstrError, &lError);
    std::string error = BstrBytes(bstrError);
    // Added once the call has returned, so events fired during it come first. Success without an
    // error reads "SendRequest 1 0".
    host_->m_events.push_back("SendRequest " + std::to_string(bResult ? 1 : 0) + " " +
                              std::to_string(lError));
    if (plError != nullptr)
        *plError = lError;
    if (pError != nullptr)
        *pError = error;
    SysFreeString(bstrUrl);
    SysFreeString(bstrHeaders);
    SysFreeString(bstrData);
    SysFreeString(bstrError);
    return bResult;
}

BOOL PullwireFixture::Cancel(LONG lContext) {
    BOOL bResult = FALSE;
    host_->m_control.InvokeHelper(dispidCancelRequest, DISPATCH_METHOD, VT_BOOL, &bResult,
                                  (const BYTE*)VTS_I4, lContext);
    return bResult;
}

// Counts all Done events since SetUp, not new ones: to wait for a second request, pass 2.
bool PullwireFixture::WaitDone(size_t count, DWORD timeoutMs) {
    return VtPumpUntil([&] { return host_->m_done.size() >= count; }, timeoutMs) != FALSE;
}

}  // namespace vt::test
