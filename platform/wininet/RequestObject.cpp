#include "wininet/RequestObject.h"

#include <cstring>
#include <utility>

namespace vt::wininet {

RequestObject::RequestObject(std::shared_ptr<InternetObject> connection, DWORD_PTR ctx,
                             RequestSpec requestSpec)
    : InternetObject(HandleKind::Request, std::move(connection), ctx), spec(std::move(requestSpec)) {}

void RequestObject::setHeaders(std::vector<std::string> lines) {
    {
        std::lock_guard lock(mutex_);
        headers_ = std::move(lines);
        headersIn_ = true;
    }
    changed_.notify_all();
}

size_t RequestObject::appendBody(std::string_view bytes) {
    size_t now;
    {
        std::lock_guard lock(mutex_);
        // Drop what the reader has consumed once it is the larger part, so
        // the buffer's copying stays linear in the bytes received.
        if (readPos_ > 0 && readPos_ >= body_.size() / 2) {
            body_.erase(0, readPos_);
            readPos_ = 0;
        }
        body_.append(bytes);
        now = body_.size() - readPos_;
    }
    changed_.notify_all();
    return now;
}

void RequestObject::finish(DWORD error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        ended_ = true;
        error_ = error;
    }
    changed_.notify_all();
}

RequestObject::State RequestObject::state(size_t& buffered, DWORD& error) const {
    std::lock_guard lock(mutex_);
    buffered = body_.size() - readPos_;
    error = error_;
    if (ended_ && error_ != 0)
        return State::Failed;
    if (buffered > 0)
        return State::Data;
    return ended_ ? State::End : State::Waiting;
}

void RequestObject::waitReadable() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || body_.size() > readPos_; });
}

void RequestObject::waitHeaders() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || headersIn_; });
}

size_t RequestObject::read(std::span<char> dest, size_t& left) {
    std::lock_guard lock(mutex_);
    size_t n = std::min(dest.size(), body_.size() - readPos_);
    if (n > 0)
        std::memcpy(dest.data(), body_.data() + readPos_, n);
    readPos_ += n;
    if (readPos_ == body_.size()) {
        body_.clear();
        readPos_ = 0;
    }
    left = body_.size() - readPos_;
    return n;
}

bool RequestObject::headersIn() const {
    std::lock_guard lock(mutex_);
    return headersIn_;
}

std::vector<std::string> RequestObject::headerLines() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

DWORD RequestObject::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RequestObject::markSent() {
    std::lock_guard lock(mutex_);
    return !std::exchange(sent_, true);
}

void RequestObject::setReaderWaiting() {
    std::lock_guard lock(mutex_);
    readerWaiting_ = true;
}

bool RequestObject::takeReaderWaiting() {
    std::lock_guard lock(mutex_);
    return std::exchange(readerWaiting_, false);
}

}  // namespace vt::wininet
