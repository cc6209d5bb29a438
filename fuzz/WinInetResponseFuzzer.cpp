// The WinInet transport's response reading on any answers of the library:
// the step that takes the response headers (the raw block, retried with the
// size the library asks for, and the Content-Length as a number) and the
// poll that reads what the library has ready, piece by piece, onto the end
// of the body. The transport is bound to the WinInet stand-in, loaded by
// name from a scratch platform root as the control loads it; the functions
// of the response reading are answered from the fuzzed input instead:
// headers not yet there, a block past the first buffer, data not yet ready
// (997), failures of the query or of a read, reads shorter than asked, more
// announced than comes, any room claimed for the header block. The steps run as the notification and the
// timer would run them, without waiting for either.
//
// Checks: a Done comes, once; it carries every byte the library handed
// out, in order, the header block as the library gave it, and on failure
// the library's error number; every Progress carries the body so far and
// the Content-Length; a poll before the headers reads nothing.
#include <afx.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzRoot.h"
#include "RecordedRequest.h"
#include "wininet/HttpViaWinInet.h"

namespace {

const char kName[] = "responsewininet";
// The request handle the fake functions answer for.
const HINTERNET kRequestHandle = reinterpret_cast<HINTERNET>(static_cast<DWORD_PTR>(0x5EED));
// Errors a read or an availability query may end with.
const DWORD kErrors[] = {ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_TIMEOUT,
                         ERROR_INTERNET_CONNECTION_RESET, ERROR_NOT_ENOUGH_MEMORY,
                         ERROR_INTERNET_EXTENDED_ERROR};

// One answer of InternetQueryDataAvailable.
struct Availability {
    enum Kind { Pending, Failure, Count } kind = Count;
    DWORD dwValue = 0;  // the count, or the error
};

// The library as this input makes it answer.
struct FakeLibrary {
    std::string headers;
    // Queries of the raw block that fail (not yet there) before one answers.
    int nHeadersLate = 0;
    // The room a query of the raw block says it needs when the block does
    // not fit, as a faulty library might claim it: the true size, less than
    // that, or more than any text holds.
    enum Room { TrueRoom, ShortRoom, HugeRoom } room = TrueRoom;
    DWORD dwRoomValue = 0;
    bool bHasLength = false;
    DWORD dwLength = 0;
    std::vector<Availability> availability;
    size_t nNextAvailability = 0;
    // The most one read hands out.
    DWORD dwReadCap = 1;
    // The read (counted from 1) that fails, 0 for none, and its error.
    int nFailingRead = 0;
    DWORD dwReadError = 0;
    int nReads = 0;
    std::string body;
    size_t nTaken = 0;
    // What the transport was given, in order.
    std::string handedOut;
    bool bHeadersGiven = false;
    // Whether the library once said nothing was ready while bytes were
    // left: the transport takes that as the end.
    bool bEndedEarly = false;
    DWORD dwFailure = 0;
    BOOL(WINAPI* pfnRealClose)(HINTERNET) = nullptr;
};

FakeLibrary g_library;

BOOL WINAPI FakeHttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwLength,
                               LPDWORD) {
    vt::fuzz::Check(hRequest == kRequestHandle, kName, "a query on another handle");
    if (dwInfoLevel == HTTP_QUERY_RAW_HEADERS_CRLF) {
        if (g_library.nHeadersLate > 0) {
            --g_library.nHeadersLate;
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return FALSE;
        }
        const DWORD dwNeeded = static_cast<DWORD>(g_library.headers.size()) + 1;
        // The length given is the room the caller has: a block that fits
        // it is written whole.
        if (*lpdwLength < dwNeeded) {
            switch (g_library.room) {
                case FakeLibrary::TrueRoom:
                    *lpdwLength = dwNeeded;
                    break;
                case FakeLibrary::ShortRoom:
                    *lpdwLength = dwNeeded > 1 ? 1 + g_library.dwRoomValue % (dwNeeded - 1) : dwNeeded;
                    break;
                case FakeLibrary::HugeRoom:
                    *lpdwLength = 0x80000000u | g_library.dwRoomValue;
                    break;
            }
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(lpBuffer, g_library.headers.data(), g_library.headers.size());
        static_cast<char*>(lpBuffer)[g_library.headers.size()] = '\0';
        *lpdwLength = dwNeeded - 1;
        g_library.bHeadersGiven = true;
        return TRUE;
    }
    vt::fuzz::Check(dwInfoLevel == (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER), kName,
                    "an unexpected query");
    vt::fuzz::Check(*lpdwLength == sizeof(DWORD), kName, "a number query without room for a DWORD");
    if (!g_library.bHasLength) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    std::memcpy(lpBuffer, &g_library.dwLength, sizeof(DWORD));
    return TRUE;
}

BOOL WINAPI FakeInternetQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwAvailable, DWORD, DWORD_PTR) {
    vt::fuzz::Check(hRequest == kRequestHandle, kName, "availability of another handle");
    // A request that has failed keeps failing with the same error, as the
    // library does: the transport asks once more for the failure's details.
    if (g_library.dwFailure != 0) {
        SetLastError(g_library.dwFailure);
        return FALSE;
    }
    const size_t nLeft = g_library.body.size() - g_library.nTaken;
    // Past the scripted answers, the library holds the rest.
    Availability answer{Availability::Count, static_cast<DWORD>(nLeft)};
    if (g_library.nNextAvailability < g_library.availability.size())
        answer = g_library.availability[g_library.nNextAvailability++];
    switch (answer.kind) {
        case Availability::Pending:
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        case Availability::Failure:
            g_library.dwFailure = answer.dwValue;
            SetLastError(answer.dwValue);
            return FALSE;
        case Availability::Count:
            break;
    }
    if (answer.dwValue == 0 && nLeft > 0)
        g_library.bEndedEarly = true;
    *lpdwAvailable = answer.dwValue;
    return TRUE;
}

BOOL WINAPI FakeInternetReadFile(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwWanted, LPDWORD lpdwRead) {
    vt::fuzz::Check(hRequest == kRequestHandle, kName, "a read of another handle");
    if (++g_library.nReads == g_library.nFailingRead) {
        g_library.dwFailure = g_library.dwReadError;
        SetLastError(g_library.dwReadError);
        return FALSE;
    }
    size_t n = g_library.body.size() - g_library.nTaken;
    if (n > dwWanted)
        n = dwWanted;
    if (n > g_library.dwReadCap)
        n = g_library.dwReadCap;
    vt::fuzz::Check(n == 0 || lpBuffer != NULL, kName, "a read into no buffer");
    if (n > 0)
        std::memcpy(lpBuffer, g_library.body.data() + g_library.nTaken, n);
    g_library.handedOut.append(g_library.body, g_library.nTaken, n);
    g_library.nTaken += n;
    *lpdwRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WINAPI FakeInternetCloseHandle(HINTERNET hInternet) {
    if (hInternet == kRequestHandle)
        return TRUE;
    return g_library.pfnRealClose(hInternet);
}

class CFuzzedWinInetRequest : public vt::fuzz::CRecordedRequest<CHttpViaWinInet> {
public:
    CFuzzedWinInetRequest() : CRecordedRequest(kName) {
        vt::fuzz::Check(m_hInternet != NULL, kName, "the stand-in does not open");
        g_library.pfnRealClose =
            reinterpret_cast<BOOL(WINAPI*)(HINTERNET)>(m_WinInet.GetFunction("InternetCloseHandle"));
        // The binding's cache answers before the module does.
        Bind("HttpQueryInfoA", reinterpret_cast<void*>(&FakeHttpQueryInfoA));
        Bind("InternetQueryDataAvailable", reinterpret_cast<void*>(&FakeInternetQueryDataAvailable));
        Bind("InternetReadFile", reinterpret_cast<void*>(&FakeInternetReadFile));
        Bind("InternetCloseHandle", reinterpret_cast<void*>(&FakeInternetCloseHandle));
        // The request as sent: its handle announced and in use.
        m_hRequest = kRequestHandle;
    }

    // What INTERNET_STATUS_RESPONSE_RECEIVED leads to.
    void ResponseReceived() { OnResponseReceived(); }

private:
    void Bind(LPCSTR pszName, void* pfn) { m_WinInet.m_mapFunctions.SetAt(pszName, pfn); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vt::fuzz::ScratchDir();  // the platform root, before the loader looks at it
    // The stand-in stays loaded for the whole run, as in a process whose
    // control keeps it: each input's transport then takes a reference to
    // the loaded module by name instead of checking, mapping and unloading
    // the file again (which cost more than the input itself).
    vt::fuzz::Check(LoadLibraryA("wininet.dll") != NULL, kName, "the stand-in does not load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    g_library = FakeLibrary();
    g_library.nHeadersLate = input.ConsumeIntegralInRange<int>(0, 3);
    g_library.room = static_cast<FakeLibrary::Room>(input.ConsumeIntegralInRange<int>(0, 2));
    g_library.dwRoomValue = input.ConsumeIntegral<DWORD>();
    g_library.bHasLength = input.ConsumeBool();
    // A length near the body's, or one past the most room a text reserves
    // for an announced length (256 Mi characters): a length between them
    // only has each input map room it never uses, milliseconds a time,
    // and reaches nothing the others do not.
    g_library.dwLength = input.ConsumeBool()
                             ? input.ConsumeIntegralInRange<DWORD>(0, 1u << 20)
                             : input.ConsumeIntegralInRange<DWORD>((256u << 20) + 1, 0xFFFFFFFFu);
    g_library.dwReadCap = input.ConsumeIntegralInRange<DWORD>(1, 3 * 128 * 1024);
    g_library.nFailingRead = input.ConsumeIntegralInRange<int>(0, 8);
    g_library.dwReadError = input.PickValueInArray(kErrors);
    const int nAnswers = input.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < nAnswers; ++i) {
        Availability answer;
        const int kind = input.ConsumeIntegralInRange<int>(0, 7);
        answer.kind = kind == 0   ? Availability::Pending
                      : kind == 1 ? Availability::Failure
                                  : Availability::Count;
        answer.dwValue = answer.kind == Availability::Failure
                             ? input.PickValueInArray(kErrors)
                             : input.ConsumeIntegralInRange<DWORD>(0, 400000);
        g_library.availability.push_back(answer);
    }
    // Header notifications repeated between polls.
    const uint16_t wRepeats = input.ConsumeIntegral<uint16_t>();
    g_library.headers = input.ConsumeRandomLengthString(4096);
    g_library.body = input.ConsumeRemainingBytesAsString();

    using vt::fuzz::Check;
    CFuzzedWinInetRequest request;
    // Before the headers, the timer finds nothing to read.
    request.Poll();
    Check(request.m_record.progress.empty() && g_library.nReads == 0, kName,
          "a poll before the headers read");
    request.ResponseReceived();
    int nPolls = 0;
    while (!request.m_record.done) {
        Check(++nPolls < 100000, kName, "the reading never ends");
        if (nPolls < 16 && (wRepeats >> nPolls & 1) != 0)
            request.ResponseReceived();
        request.Poll();
    }

    const vt::fuzz::RequestRecord& record = request.m_record;
    Check(record.data == g_library.handedOut, kName, "the body is not what the library handed out");
    Check(record.headers == (g_library.bHeadersGiven ? g_library.headers : std::string()), kName,
          "the header text is not the library's block");
    if (record.success) {
        Check(g_library.nTaken == g_library.body.size() || g_library.bEndedEarly, kName,
              "a success before the library said the data ended");
    } else {
        Check(g_library.dwFailure != 0 && record.lError == static_cast<LONG>(g_library.dwFailure), kName,
              "a failure without the library's error");
    }
    const LONG lMax = g_library.bHasLength ? static_cast<LONG>(g_library.dwLength) : 0;
    LONG lLast = 0;
    for (const auto& [lBytes, lProgressMax] : record.progress) {
        Check(lProgressMax == lMax, kName, "Progress maximum is not the Content-Length");
        Check(lBytes >= lLast, kName, "Progress went back");
        lLast = lBytes;
    }
    Check(static_cast<size_t>(lLast) <= record.data.size(), kName, "Progress beyond the body");
    if (record.success)
        Check(!record.progress.empty() && static_cast<size_t>(lLast) == record.data.size(), kName,
              "the last Progress is not the body's length");
    return 0;
}
