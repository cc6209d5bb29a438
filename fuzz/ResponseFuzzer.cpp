// Response handling of the request control's transports: the socket
// transport's own header split and body collection (fuzz_response), or the
// WinInet stand-in's header and body handling under the WinInet transport
// (fuzz_responsewininet, built with VT_FUZZ_WININET). The two are separate
// targets because the WinInet transport reads on the control's 300 ms timer,
// so its inputs take up to a second each and would starve the socket
// transport's of runs. A server on loopback port 80 answers with the fuzzed
// bytes, cut into up to eight chunks at fuzzed places (TCP may still join
// them); the control runs one request per input in a container and must
// report Done within a bound. For the socket transport a success must
// account for every byte: the header text (up to the first CR LF CR LF of
// the first read) and the body give the response back exactly.
//
// The process moves into a private network namespace first, so that no
// fuzzed redirect or host name can reach beyond loopback.
#include <afxctl.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PortCheck.h"
#include "PullwireHost.h"
#include "PullwireIds.h"
#include "ResponseServer.h"

namespace {

// Generous: a response that ends in a close always completes at once; only
// a transport that loses the end of a transfer runs into this.
const DWORD kDoneBoundMs = 15000;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "response: %s\n", what);
        std::abort();
    }
}

class Harness : public vt::test::PullwireFixture {
public:
    void Start() {
        SetUp();
        Check(host_ != nullptr && !HasFatalFailure(), "the control's module does not load");
        HKEY key = nullptr;
        Check(RegCreateKeyExA(HKEY_CURRENT_USER,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS,
              "cannot write the stand-in's settings");
        // Loopback is the only interface here: count as online.
        const DWORD one = 1;
        RegSetValueExA(key, "VantorelAssumeOnline", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof one);
        RegCloseKey(key);
        Check(CreateControl(), "the control cannot be created");
    }

    void UseWinsock(bool on) {
        host_->m_control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                      (const BYTE*)VTS_BOOL, on ? TRUE : FALSE);
    }

    const pullwire_test::DoneEvent* Run(LONG context, const std::string& url) {
        // Only this input's events are kept, so memory tells of the control.
        host_->m_done.clear();
        host_->m_events.clear();
        if (!Send(context, url))
            return nullptr;
        Check(WaitDone(1, kDoneBoundMs), "no Done within the bound");
        return &host_->m_done.back();
    }

    void TestBody() override {}
};

#ifdef VT_FUZZ_WININET
constexpr bool kUseWinsock = false;
#else
constexpr bool kUseWinsock = true;
#endif

Harness* g_harness = nullptr;
vt::fuzz::ResponseServer* g_server = nullptr;
std::string g_url;
LONG g_context = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vt::fuzz::EnterPrivateNetwork();
    const std::string address = vt::test::LoopbackAddress(90, 1);
    g_server = new vt::fuzz::ResponseServer(address);
    g_url = "http://" + address + "/fuzz.bin";
    g_harness = new Harness;
    g_harness->Start();
    g_harness->UseWinsock(kUseWinsock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int cuts = input.ConsumeIntegralInRange<int>(0, 7);
    std::vector<size_t> lengths;
    for (int i = 0; i < cuts; ++i)
        lengths.push_back(input.ConsumeIntegralInRange<size_t>(1, 512));
    const std::string response = input.ConsumeRemainingBytesAsString();

    std::vector<std::string> chunks;
    size_t at = 0;
    for (size_t length : lengths) {
        if (at >= response.size())
            break;
        chunks.push_back(response.substr(at, length));
        at += chunks.back().size();
    }
    if (at < response.size() || chunks.empty())
        chunks.push_back(response.substr(at));
    g_server->Arm(chunks);

    const LONG context = ++g_context;
    const auto* done = g_harness->Run(context, g_url);
    Check(done != nullptr, "SendRequest refused a plain URL");
    Check(done->lContext == context, "Done for another request");
    if (!kUseWinsock || done->lError != 0)
        return 0;

    // Socket transport, success: nothing lost, nothing added.
    const std::string& headers = done->headers;
    if (headers.empty()) {
        Check(done->data == response, "body differs from the response");
    } else {
        Check(headers.size() >= 2 && headers.ends_with("\r\n"), "header text without its line end");
        Check(headers.substr(0, headers.size() - 2) + "\r\n\r\n" + done->data == response,
              "header text and body do not give the response back");
    }
    return 0;
}
