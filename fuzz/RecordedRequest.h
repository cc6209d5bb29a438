// The request control's transports without the control: a request class
// whose reports (Status, Progress, Done) go into a record instead of to a
// control, so a fuzz target can drive a transport's steps directly and
// check what they reported. Threads: the fuzz target's one thread.
#pragma once

#include <afx.h>

#include <string>
#include <vector>

#include "Http.h"

namespace vt::fuzz {

// What one request reported, in order.
struct RequestRecord {
    std::vector<LONG> statuses;
    // (bytes so far, maximum) of each Progress report.
    std::vector<std::pair<LONG, LONG>> progress;
    bool done = false;
    bool success = false;
    std::string headers;
    // The body as the Done event carries it, back in ANSI bytes.
    std::string data;
    LONG lError = 0;
};

// Aborts with "name: what" unless condition holds.
void Check(bool condition, const char* name, const char* what);

// Transport is CHttpViaWinsock or CHttpViaWinInet. The request is made
// without a control; no report reaches one. A second Done aborts: a
// transport reports its end once.
template <class Transport>
class CRecordedRequest : public Transport {
public:
    explicit CRecordedRequest(const char* pszName) : Transport(NULL), m_pszName(pszName) {}

    BOOL OnProgress(LONG lProgress, LONG lProgressMax) override {
        Check(!m_record.done, m_pszName, "Progress after Done");
        m_record.progress.emplace_back(lProgress, lProgressMax);
        return TRUE;
    }
    BOOL OnStatus(LONG lStatus) override {
        Check(!m_record.done, m_pszName, "Status after Done");
        m_record.statuses.push_back(lStatus);
        return TRUE;
    }
    void OnDone(BOOL bSuccess) override {
        Check(!m_record.done, m_pszName, "a second Done");
        m_record.done = true;
        m_record.success = bSuccess != FALSE;
        m_record.headers.assign(static_cast<LPCSTR>(this->m_strResponseHeaders),
                                static_cast<size_t>(this->m_strResponseHeaders.GetLength()));
        BSTR bstrData = this->m_response.Detach();
        Check(bstrData != NULL, m_pszName, "the body cannot be handed over");
        const int nChars = static_cast<int>(SysStringLen(bstrData));
        m_record.data.resize(static_cast<size_t>(nChars));
        if (nChars > 0)
            WideCharToMultiByte(CP_ACP, 0, bstrData, nChars, m_record.data.data(), nChars, NULL, NULL);
        SysFreeString(bstrData);
        m_record.lError = bSuccess ? 0 : this->m_lError;
    }

    RequestRecord m_record;

private:
    const char* m_pszName;
};

}  // namespace vt::fuzz
