#include "wininet/RequestObject.h"

#include "wininet/Worker.h"

#include <cstring>
#include <utility>

namespace vt::wininet {

RequestObject::RequestObject(std::shared_ptr<InternetObject> connection, DWORD_PTR ctx,
                             RequestSpec requestSpec)
    : InternetObject(HandleKind::Request, std::move(connection), ctx), spec(std::move(requestSpec)) {}

void RequestObject::SetHeaders(std::vector<std::string> lines) {
    {
        std::lock_guard lock(mutex_);
        headers_ = std::move(lines);
        headersIn_ = true;
    }
    changed_.notify_all();
}

size_t RequestObject::AppendBody(std::string_view bytes) {
    const size_t now = body_.Append(bytes);
    // Taking the mutex orders this wake-up after a waiter's look at the
    // queue, so it cannot be lost.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
    return now;
}

void RequestObject::Finish(DWORD error, std::string responseInfo) {
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        ended_ = true;
        error_ = error;
        responseInfo_ = std::move(responseInfo);
    }
    changed_.notify_all();
}

RequestObject::State RequestObject::CurrentState(size_t& buffered, DWORD& error) const {
    std::lock_guard lock(mutex_);
    buffered = body_.Size();
    error = error_;
    if (ended_ && error_ != 0)
        return State::Failed;
    if (buffered > 0)
        return State::Data;
    return ended_ ? State::End : State::Waiting;
}

void RequestObject::WaitReadable() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || body_.Size() > 0; });
}

void RequestObject::WaitHeaders() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || headersIn_; });
}

size_t RequestObject::Read(std::span<char> dest) {
    const size_t n = body_.Read(dest);
    if (paused_.load() && body_.Size() < kResumeBelow && !resumeAsked_.exchange(true))
        Worker::Instance().Post([] {});  // its loop resumes paused transfers
    return n;
}

bool RequestObject::PauseIfFull() {
    if (body_.Size() < kMostBuffered)
        return false;
    resumeAsked_ = false;
    paused_ = true;
    return true;
}

bool RequestObject::TakeResume() {
    if (!paused_.load() || body_.Size() >= kResumeBelow)
        return false;
    paused_ = false;
    return true;
}

bool RequestObject::HeadersIn() const {
    std::lock_guard lock(mutex_);
    return headersIn_;
}

std::vector<std::string> RequestObject::HeaderLines() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

DWORD RequestObject::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string RequestObject::ResponseInfo() const {
    std::lock_guard lock(mutex_);
    return responseInfo_;
}

bool RequestObject::MarkSent() {
    std::lock_guard lock(mutex_);
    return !std::exchange(sent_, true);
}

void RequestObject::SetReaderWaiting() {
    std::lock_guard lock(mutex_);
    readerWaiting_ = true;
}

bool RequestObject::TakeReaderWaiting() {
    std::lock_guard lock(mutex_);
    return std::exchange(readerWaiting_, false);
}

RequestObject::ReadStart RequestObject::BeginRead(std::span<char> dest, LPDWORD count) {
    std::lock_guard lock(mutex_);
    if (pendingRead_)
        return ReadStart::Busy;
    // The worker appends before it looks for a pending read, under this
    // lock: a read left here is either seen by it or finds the bytes now.
    if (ended_ || body_.Size() > 0)
        return ReadStart::Ready;
    pendingRead_ = PendingRead{dest, count};
    return ReadStart::Pending;
}

bool RequestObject::CompleteRead() {
    PendingRead pending;
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        if (!pendingRead_ || (!ended_ && body_.Size() == 0))
            return false;
        pending = *std::exchange(pendingRead_, std::nullopt);
        failed = ended_ && error_ != 0;
    }
    // Only the worker completes reads and only a close (on the worker too)
    // ends the caller's promise to keep the buffer, so it is still there.
    *pending.count = failed ? 0 : static_cast<DWORD>(body_.Read(pending.dest));
    return true;
}

void RequestObject::CancelRead() {
    std::lock_guard lock(mutex_);
    pendingRead_.reset();
}

}  // namespace vt::wininet
