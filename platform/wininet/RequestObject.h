// An HTTP request handle and the response it buffers.
//
// Threads: the worker thread fills the response (headers, body, end, error)
// and the caller's thread drains it through HttpQueryInfoA,
// InternetQueryDataAvailable and InternetReadFile; both go through the
// object's mutex, held only to copy bytes in or out. The worker-side state of
// the transfer lives in the worker (see Worker.h), never here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wininet/ByteQueue.h"
#include "wininet/InternetObject.h"

namespace vt::wininet {

// What a request sends: fixed when HttpSendRequestA is called.
struct RequestSpec {
    std::string url;
    std::string verb;
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    std::string referrer;
    std::vector<std::string> acceptTypes;
    std::vector<std::string> headerLines;  // the caller's lines, verbatim
    std::string body;
    DWORD flags = 0;
};

class RequestObject : public InternetObject {
public:
    RequestObject(std::shared_ptr<InternetObject> connection, DWORD_PTR context, RequestSpec spec);

    // Worker side: a response begins (first status line of the final
    // response), its header block is in, body bytes arrive, the transfer ends.
    void SetHeaders(std::vector<std::string> lines);
    // Appends body bytes; returns the number of bytes now buffered.
    size_t AppendBody(std::string_view bytes);

    // Flow control of the body. A reader that reads less often than the
    // bytes come (a caller on a timer) would otherwise find the whole body
    // buffered at once, beside the copy it makes of it. The worker takes no
    // more bytes while kMostBuffered are buffered, and goes on once a read
    // has taken them below kResumeBelow.
    static constexpr size_t kMostBuffered = size_t{2} << 20;
    static constexpr size_t kResumeBelow = size_t{1} << 20;
    // Worker side: true when the buffer is full; the transfer is then
    // marked as paused.
    bool PauseIfFull();
    // Worker side: true when a paused transfer may go on (and clears the
    // mark).
    bool TakeResume();
    // Ends the transfer: error 0 for success, with the details of an
    // extended error. Only the first call counts.
    void Finish(DWORD error, std::string responseInfo = {});

    // Caller side. Returns false (with the reason in error) when the response
    // cannot be queried yet.
    enum class State { Waiting, Data, End, Failed };
    // What a reader finds now: data buffered, end, failure or nothing yet.
    State CurrentState(size_t& buffered, DWORD& error) const;
    // Waits (synchronous mode) until CurrentState() is no longer Waiting.
    void WaitReadable() const;
    // Waits (synchronous mode) until the headers are in or the transfer ended.
    void WaitHeaders() const;
    // Copies up to dest.size() buffered bytes out; returns the count. A
    // read that makes room for a paused transfer wakes the worker.
    size_t Read(std::span<char> dest);
    bool HeadersIn() const;
    std::vector<std::string> HeaderLines() const;
    DWORD Error() const;
    // The details of an extended error the transfer ended with.
    std::string ResponseInfo() const;

    // Marks the transfer as started once (HttpSendRequestA on an idle handle).
    bool MarkSent();

    // Set by a reader that got ERROR_IO_PENDING; cleared and returned by the
    // worker when it next has news (so it announces REQUEST_COMPLETE).
    void SetReaderWaiting();
    bool TakeReaderWaiting();

    // An asynchronous InternetReadFile that finds nothing buffered leaves
    // the caller's buffer and count here; the worker completes the read into
    // them before it announces REQUEST_COMPLETE, and a close drops it.
    enum class ReadStart { Ready, Pending, Busy };
    // Caller side: Ready when bytes or the end are there to be read now,
    // Pending when the read has been left for the worker, Busy when an
    // earlier read is still pending.
    ReadStart BeginRead(std::span<char> dest, LPDWORD count);
    // Worker side: completes the pending read when there is something for
    // it (bytes, the end or a failure); true when it did.
    bool CompleteRead();
    // Worker side: drops the pending read, which no one waits for any more.
    void CancelRead();

    RequestSpec spec;

private:
    mutable std::condition_variable changed_;
    std::vector<std::string> headers_;
    bool headersIn_ = false;
    ByteQueue body_;
    bool ended_ = false;
    DWORD error_ = 0;
    std::string responseInfo_;
    bool sent_ = false;
    bool readerWaiting_ = false;
    // The worker has paused the transfer for a full buffer; a reader has
    // already woken it for that.
    std::atomic<bool> paused_{false};
    std::atomic<bool> resumeAsked_{false};
    struct PendingRead {
        std::span<char> dest;
        LPDWORD count;
    };
    std::optional<PendingRead> pendingRead_;
};

}  // namespace vt::wininet
