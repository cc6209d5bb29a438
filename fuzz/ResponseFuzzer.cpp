// The socket transport's response handling on any bytes: the read step that
// follows each Receive (header split, Content-Length, body, progress), fed
// the fuzzed response cut into reads at fuzzed places until the transport
// has the length it was told or the bytes run out, then the end of the
// response. No socket and no peer: each input is one request of the
// transport's own class whose reports are recorded.
//
// A success must account for its bytes: the header text (up to the first
// CR LF CR LF of the first read) and the body give the response back
// exactly, or, when the header block announced a length, its start up to
// that length. A failure is one of the two the response itself can cause:
// nothing at all (11902), or a body short of the length announced (11901).
// Status 41 comes once, before the first Progress; every Progress carries
// the body bytes so far and the number after "Content-Length:" as the C
// library reads a decimal number (0 when there is none or it does not fit
// in 32 bits).
#include <afx.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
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

    // One read's bytes; FALSE once the response is complete.
    bool Take(const std::string& chunk) {
        const ReadResult result =
            TakeReceived(reinterpret_cast<const BYTE*>(chunk.data()), static_cast<int>(chunk.size()));
        vt::fuzz::Check(result != readGone, kName, "the read step failed on a small body");
        return result == readMore;
    }
    // The server closed, or the announced length is in.
    void End() { Finish(); }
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

// The numbers that follow "Content-Length:" (after blanks) anywhere in the
// header text: the lengths that may have framed the body.
std::vector<unsigned long long> AnnouncedLengths(const std::string& headers) {
    std::vector<unsigned long long> lengths;
    for (size_t at = headers.find("Content-Length:"); at != std::string::npos;
         at = headers.find("Content-Length:", at + 1)) {
        const char* p = headers.c_str() + at + 15;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (std::isdigit(static_cast<unsigned char>(*p)))
            lengths.push_back(std::strtoull(p, nullptr, 10));
    }
    return lengths;
}

bool AnnouncesLength(const std::string& headers, size_t nBytes) {
    for (unsigned long long n : AnnouncedLengths(headers))
        if (n == nBytes)
            return true;
    return false;
}

bool AnnouncesMore(const std::string& headers, size_t nBytes) {
    for (unsigned long long n : AnnouncedLengths(headers))
        if (n > nBytes)
            return true;
    return false;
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
    size_t nTaken = 0;
    for (const std::string& chunk : reads) {
        ++nTaken;
        if (!request.Take(chunk))
            break;
    }
    request.End();

    using vt::fuzz::Check;
    const vt::fuzz::RequestRecord& record = request.m_record;
    Check(record.done, kName, "no Done");
    if (!record.success) {
        // Only what the response is can fail it: memory does not run out
        // for these small bodies.
        Check(record.lError == 11902 ? response.empty() : record.lError == 11901, kName,
              "a response failed for another cause");
        if (record.lError == 11901)
            Check(AnnouncesMore(record.headers, record.data.size()), kName,
                  "a body cut short that had its length");
        return 0;
    }
    Check(!response.empty(), kName, "nothing at all taken as a response");
    // What the response gives back: all of it, or its start when the header
    // block's length framed it.
    std::string given = record.data;
    if (!record.headers.empty()) {
        Check(record.headers.size() >= 2 && record.headers.ends_with("\r\n"), kName,
              "header text without its line end");
        given = record.headers.substr(0, record.headers.size() - 2) + "\r\n\r\n" + record.data;
    }
    Check(response.compare(0, given.size(), given) == 0, kName,
          "header text and body are not the response's start");
    if (given.size() < response.size())
        Check(AnnouncesLength(record.headers, record.data.size()), kName,
              "the body stops short of the response without its length");
    Check(record.statuses.size() == (reads.empty() ? 0u : 1u), kName, "status 41 not once");
    Check(record.progress.size() == nTaken, kName, "not one Progress per read");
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
