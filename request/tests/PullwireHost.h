// A container for the request control in tests: a fresh platform root, the
// module loaded and registered, a host window that creates the control by
// its ProgID as child 100, sinks its three events and records them in
// order as text lines, and helpers that call the control and pump the loop
// with a bound.
#pragma once

#include <afxctl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/TestRoot.h"

namespace pullwire_test {

const UINT kControlId = 100;

struct DoneEvent {
    LONG lContext = 0;
    std::string headers;
    std::string data;
    std::string error;
    LONG lError = 0;
};

class CHostWnd : public CWnd {
public:
    CWnd m_control;
    // "Progress C P M", "Status C S text", "Done C E", "SendRequest R E".
    std::vector<std::string> m_events;
    std::vector<DoneEvent> m_done;
    // Run inside each event after it is recorded; may call back.
    std::function<void(const std::string&)> m_onEvent;
    // Whether the data of Done events is kept (off for huge bodies that a
    // test checks through m_onDoneData instead).
    bool m_bKeepData = true;

    void OnProgress(LONG lContext, LONG lProgress, LONG lProgressMax);
    void OnDone(LONG lContext, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError, LONG lError);
    void OnStatus(LONG lContext, BSTR* pbstrStatus, LONG lStatus);

    DECLARE_EVENTSINK_MAP()
};

}  // namespace pullwire_test

namespace vt::test {

// Bytes of a BSTR through the ANSI code page (the whole string).
std::string BstrBytes(BSTR bstr);
// A new BSTR of bytes through the ANSI code page.
BSTR BytesBstr(const std::string& bytes);

class PullwireFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the control in the host window (FALSE when that fails).
    bool CreateControl();
    // Calls SendRequest and records "SendRequest 1|0 <error>".
    BOOL Send(LONG lContext, const std::string& url, const std::string& headers = "",
              const std::string& data = "", LONG* plError = nullptr, std::string* pError = nullptr);
    BOOL Cancel(LONG lContext);
    // Pumps until `count` Done events have arrived (bounded by timeoutMs).
    bool WaitDone(size_t count, DWORD timeoutMs = 20000);
    // Module exports.
    HRESULT Register();
    HRESULT Unregister();
    HRESULT CanUnloadNow();

    pullwire_test::CHostWnd* host_ = nullptr;
    HINSTANCE module_ = nullptr;
    std::unique_ptr<ScopedRoot> root_;
    // System files of the root; Omit gives a machine without WinInet.
    ScopedRoot::SystemFiles systemFiles_ = ScopedRoot::SystemFiles::Include;
};

// Whether this process may bind port 80 of loopback addresses.
bool CanBindPort80();

}  // namespace vt::test
