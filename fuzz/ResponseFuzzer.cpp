// The socket transport's response handling on any bytes: the read step that
// follows each Receive (header split, Content-Length, body, progress), fed
// the fuzzed response cut into reads at fuzzed places, then the close
// step's end. No socket and no peer: each input is one request of the
// transport's own class whose reports are recorded.
//
// A success must account for every byte: the header text (up to the first
// CR LF CR LF of the first read) and the body give the response back
// exactly. Status 41 comes once, before the first Progress; every Progress
// carries the body bytes so far and the number after "Content-Length:" as
// the C library reads a decimal number (0 when there is none or it does not
// fit in 32 bits).
#include <afx.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RecordedRequest.h"
#include "socket/HttpViaWinsock.h"

namespace {

const char kName[] = "response";

class CFuzzedSocketRequest : public vt::fuzz::CRecordedRequest<CHttpViaWinsock> {
public:
    CFuzzedSocketRequest() : CRecordedRequest(kName) {}

    // One read's bytes; FALSE once the request has ended.
    bool Take(const std::string& chunk) {
        return TakeReceived(reinterpret_cast<const BYTE*>(chunk.data()), static_cast<int>(chunk.size())) ==
               readMore;
    }
};

// The number after "Content-Length:" in the header text, as a decimal
// number of 32 bits; 0 when there is none.
LONG ExpectedLength(const std::string& headers) {
    const size_t at = headers.find("Content-Length:");
    if (at == std::string::npos)
        return 0;
    const std::string rest = headers.substr(at + 15);
    const char* p = rest.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (!(*p >= '0' && *p <= '9') && !((*p == '+' || *p == '-') && p[1] >= '0' && p[1] <= '9'))
        return 0;
    errno = 0;
    const long long value = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE || value > 0x7FFFFFFFLL || value < -0x80000000LL)
        return 0;
    return static_cast<LONG>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int cuts = input.ConsumeIntegralInRange<int>(0, 7);
    std::vector<size_t> lengths;
    for (int i = 0; i < cuts; ++i)
        lengths.push_back(input.ConsumeIntegralInRange<size_t>(1, 512));
    const std::string response = input.ConsumeRemainingBytesAsString();

    // Reads as the socket would return them: the fuzzed cuts, then the
    // rest in reads of at most the transport's buffer.
    std::vector<std::string> reads;
    size_t at = 0;
    for (size_t length : lengths) {
        if (at >= response.size())
            break;
        reads.push_back(response.substr(at, length));
        at += reads.back().size();
    }
    while (at < response.size()) {
        reads.push_back(response.substr(at, CHttpViaWinsock::nReceiveBufferSize));
        at += reads.back().size();
    }

    CFuzzedSocketRequest request;
    bool bEnded = false;
    for (const std::string& chunk : reads) {
        if (!request.Take(chunk)) {
            bEnded = true;
            break;
        }
    }
    // The server closed: the close step's end.
    if (!bEnded)
        request.OnDone(TRUE);

    using vt::fuzz::Check;
    const vt::fuzz::RequestRecord& record = request.m_record;
    Check(record.done, kName, "no Done");
    // Only memory can fail the read step, and these bodies are small.
    Check(record.success, kName, "a response failed");
    if (record.headers.empty()) {
        Check(record.data == response, kName, "body differs from the response");
    } else {
        Check(record.headers.size() >= 2 && record.headers.ends_with("\r\n"), kName,
              "header text without its line end");
        Check(record.headers.substr(0, record.headers.size() - 2) + "\r\n\r\n" + record.data == response,
              kName, "header text and body do not give the response back");
    }
    Check(record.statuses.size() == (reads.empty() ? 0u : 1u), kName, "status 41 not once");
    Check(record.progress.size() == reads.size(), kName, "not one Progress per read");
    const LONG lExpectedMax = ExpectedLength(record.headers);
    for (const auto& [lBytes, lMax] : record.progress) {
        Check(lMax == lExpectedMax, kName, "Progress maximum is not the Content-Length");
        Check(lBytes >= 0 && static_cast<size_t>(lBytes) <= record.data.size(), kName,
              "Progress beyond the body");
    }
    if (!record.progress.empty())
        Check(static_cast<size_t>(record.progress.back().first) == record.data.size(), kName,
              "last Progress is not the body's length");
    return 0;
}
