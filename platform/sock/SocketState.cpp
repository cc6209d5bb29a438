/*
 * Turns descriptor readiness and timers from the event loop into the On... handlers of the owning
 * CAsyncSocket. The phase, the event mask and the armed flags decide what may be reported; a
 * notification disarms itself until the matching socket operation arms it again. State changes end
 * in Refresh, which derives the watch and timers anew but holds off while a handler is being
 * dispatched. A blocking wait takes over the watch through its WaitSlot and silences notifications
 * until EndWait. The object must be held by a shared_ptr, since callbacks hold weak references and
 * dispatch keeps a strong one.
 */
#include "sock/SocketState.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "sock/CAsyncSocket.h"
#include "sock/PosixNet.h"

namespace vt::sock {

bool ReportedByConnectNotification(int error) {
    return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAENETUNREACH ||
           error == WSAEHOSTUNREACH;
}

SocketState::SocketState(CAsyncSocket* owner, int fd, LONG mask) : owner_(owner), fd_(fd), mask_(mask) {}

SocketState::~SocketState() {
    Detach();
}

void SocketState::Select(LONG mask) {
    mask_ = mask;
    Refresh();
}

void SocketState::ConnectStarted(int result) {
    connectSince_ = Clock::now();
    phase_ = Phase::Connecting;
    // WSAEWOULDBLOCK means the attempt is running and writability will announce its end. Any other
    // result, 0 included, is final and is kept for the timer below.
    if (result == WSAEWOULDBLOCK) {
        Refresh();
        return;
    }
    // Finished at once: OnConnect still comes from the loop, never from
    // inside Connect.
    deferredError_ = result;
    std::weak_ptr<SocketState> weak = weak_from_this();
    deferTimer_ = loop::AddTimer(std::chrono::milliseconds(0), [weak] {
        if (auto self = weak.lock())
            self->OnDeferredConnect();
    });
    // While deferTimer_ is set, WantedInterest asks for nothing and no connect timeout is
    // scheduled, so the outcome is reported once.
    Refresh();
}

void SocketState::ConnectFinishedHere(int error) {
    if (error == 0) {
        MarkConnected();
        return;
    }
    // A failed attempt leaves a socket that Linux will not connect again;
    // a fresh one under the same descriptor can.
    SetWatch(0);
    // The watch must be gone before Renew swaps the socket under the same descriptor number;
    // otherwise the loop would keep a registration made for the old socket.
    if (watch_)
        loop::Unwatch(watch_);
    watch_ = 0;
    os::Renew(fd_);
    phase_ = Phase::Open;
    Refresh();
}

// Arming writes here makes the first writable report produce the OnSend that follows a connect.
// sendWasBlocked_ stays false, so that first OnSend is not subject to the send timeout.
void SocketState::MarkConnected() {
    phase_ = Phase::Connected;
    readArmed_ = true;
    writeArmed_ = true;
    sendWasBlocked_ = false;
    rcvSince_ = Clock::now();
    Refresh();
}

void SocketState::MarkListening() {
    phase_ = Phase::Listening;
    acceptArmed_ = true;
    Refresh();
}

// An attempt that brought nothing still arms the next notification, but only real bytes restart
// the receive timeout and let OnReady go on with another read round.
void SocketState::Received(bool gotBytes) {
    readArmed_ = true;
    if (gotBytes) {
        rcvSince_ = Clock::now();
        gotBytesInDispatch_ = true;
    }
    Refresh();
}

// Reads go straight to the system until directBytes_ reaches kBulkBytes; after that, small reads
// are served from a block fetched in advance, which saves system calls. If 1000 bytes were fetched
// and the caller takes 300, aheadBegin_ moves from 0 to 300 and 700 remain.
os::Result SocketState::Receive(void* data, std::size_t size, int flags) {
    // Windows' MSG_OOB and MSG_PEEK; urgent data never enters the buffer.
    constexpr int kOutOfBand = 0x1;
    constexpr int kPeek = 0x2;
    if (size == 0 || (flags & kOutOfBand) != 0)
        return os::Receive(fd_, data, size, flags);
    if (Buffered() == 0 && size < kReadAhead && directBytes_ >= kBulkBytes) {
        if (!ahead_)
            ahead_.reset(new (std::nothrow) char[kReadAhead]);
        // If the allocation failed, the code falls through to the direct read below.
        if (ahead_) {
            // An error or the end is the caller's to see, as from a direct read.
            os::Result r = os::Receive(fd_, ahead_.get(), kReadAhead, 0);
            if (!r.Ok() || r.value == 0)
                return r;
            aheadBegin_ = 0;
            aheadEnd_ = static_cast<std::size_t>(r.value);
        }
    }
    // Buffered bytes are older than those still in the system, so they go out first, even when
    // that makes the read shorter than requested.
    if (Buffered() > 0) {
        const std::size_t n = std::min(size, Buffered());
        std::memcpy(data, ahead_.get() + aheadBegin_, n);
        if ((flags & kPeek) == 0)
            aheadBegin_ += n;
        return os::Result{static_cast<std::int64_t>(n), 0};
    }
    os::Result r = os::Receive(fd_, data, size, flags);
    // Peeked bytes stay queued and will be read again, so they do not count toward the bulk
    // threshold.
    if (r.Ok() && (flags & kPeek) == 0)
        directBytes_ += r.value;
    return r;
}

void SocketState::OnBufferedData() {
    aheadTimer_ = 0;
    // The state may have changed between setting the timer and this call, so each condition is
    // checked again.
    if (!owner_ || wait_ || phase_ != Phase::Connected || !readArmed_)
        return;
    auto keep = shared_from_this();
    ++dispatchDepth_;
    CheckRead();
    --dispatchDepth_;
    Refresh();
}

void SocketState::SendBlocked() {
    // Repeated blocked sends keep the first start time. With a bound of 1000 ms, blocks at 0 and
    // 400 ms still time out at 1000 ms, not 1400.
    if (!writeArmed_ || !sendWasBlocked_)
        sndSince_ = Clock::now();
    writeArmed_ = true;
    sendWasBlocked_ = true;
    Refresh();
}

void SocketState::Accepted() {
    acceptArmed_ = true;
    Refresh();
}

void SocketState::SetTimeout(bool receive, DWORD ms) {
    (receive ? rcvTimeout_ : sndTimeout_) = ms;
    // A bound set while waiting counts from now.
    const auto now = Clock::now();
    if (receive)
        rcvSince_ = now;
    else
        sndSince_ = now;
    if (phase_ == Phase::Connecting)
        connectSince_ = now;
    Refresh();
}

// The slot is borrowed and must stay valid until EndWait, because OnReady and CancelWait write to
// it.
void SocketState::BeginWait(WaitSlot* slot) {
    wait_ = slot;
    // A fresh watch: the wait may run inside one of this socket's own
    // handlers, and the loop never re-enters a watch that is running.
    if (watch_)
        loop::Unwatch(watch_);
    watch_ = 0;
    watchInterest_ = 0;
    // SetWatch is called directly because Refresh does nothing while a handler is running, and a
    // wait may start inside one.
    SetWatch(slot->interest);
    if (idleTimer_)
        loop::CancelTimer(idleTimer_);
    idleTimer_ = 0;
}

void SocketState::EndWait() {
    wait_ = nullptr;
    Refresh();
}

void SocketState::CancelWait() {
    // Only marks the slot; wait_ stays set until the waiting code calls EndWait.
    if (wait_)
        wait_->cancelled = true;
}

// Each handle is zeroed after release, so calling this again, as the destructor does, is harmless.
// Clearing owner_ first stops Fire and Refresh from acting, and the watch goes before the
// descriptor is closed, so that a reused number is never watched by mistake.
void SocketState::Detach() {
    owner_ = nullptr;
    if (wait_)
        wait_->cancelled = true;
    if (watch_)
        loop::Unwatch(watch_);
    watch_ = 0;
    if (idleTimer_)
        loop::CancelTimer(idleTimer_);
    idleTimer_ = 0;
    if (deferTimer_)
        loop::CancelTimer(deferTimer_);
    deferTimer_ = 0;
    if (aheadTimer_)
        loop::CancelTimer(aheadTimer_);
    aheadTimer_ = 0;
    ahead_.reset();
    aheadBegin_ = aheadEnd_ = 0;
    if (fd_ >= 0)
        os::Close(fd_);
    fd_ = -1;
}

unsigned SocketState::WantedInterest() const {
    if (!owner_)
        return 0;
    // A wait replaces the normal interest, and once something is ready nothing more is asked for
    // until the waiter has looked.
    if (wait_)
        return wait_->ready ? 0 : wait_->interest;
    unsigned want = 0;
    switch (phase_) {
        case Phase::Connecting:
            if (!deferTimer_)
                want = loop::kWritable;
            break;
        case Phase::Listening:
            if (acceptArmed_ && (mask_ & FD_ACCEPT))
                want = loop::kReadable;
            break;
        case Phase::Connected:
            // FD_CLOSE needs read interest too, because the end of the stream is discovered by
            // peeking in CheckRead.
            if (readArmed_ && (mask_ & (FD_READ | FD_CLOSE)))
                want |= loop::kReadable;
            if (writeArmed_ && (mask_ & FD_WRITE))
                want |= loop::kWritable;
            // A hung-up descriptor is reported whatever the interest; with no
            // read to announce it would only spin.
            if (hangupSeen_ && !readArmed_)
                want = 0;
            break;
        case Phase::Open:
        case Phase::Ended:
            break;
    }
    return want;
}

// Zero means no bound, so a plain minimum would be wrong: 0 and 5000 give 5000, 3000 and 5000 give
// 3000, and two zeros leave the attempt unbounded.
DWORD SocketState::ConnectBound() const {
    if (rcvTimeout_ && sndTimeout_)
        return std::min(rcvTimeout_, sndTimeout_);
    return rcvTimeout_ ? rcvTimeout_ : sndTimeout_;
}

void SocketState::SetWatch(unsigned interest) {
    // An existing watch may stay registered with interest 0, but a new one is created only for a
    // nonzero interest.
    if (interest == watchInterest_ && (watch_ || interest == 0))
        return;
    if (!watch_) {
        if (interest == 0 || fd_ < 0)
            return;
        std::weak_ptr<SocketState> weak = weak_from_this();
        watch_ = loop::Watch(fd_, interest, [weak](unsigned ready) {
            if (auto self = weak.lock())
                self->OnReady(ready);
        });
        // If Watch fails, the recorded interest stays 0, so the next Refresh tries again.
        watchInterest_ = watch_ ? interest : 0;
        return;
    }
    loop::SetInterest(watch_, interest);
    watchInterest_ = interest;
}

void SocketState::Refresh() {
    // Handlers may change the state several times; the watch and timers are derived once, when
    // dispatch has ended.
    if (dispatchDepth_ > 0 || !owner_)
        return;
    SetWatch(WantedInterest());
    ScheduleIdle();
    // Buffered data is announced from the loop, as waiting data would be
    // by the descriptor's readiness.
    if (Buffered() > 0 && readArmed_ && !wait_ && phase_ == Phase::Connected && (mask_ & FD_READ) &&
        !aheadTimer_) {
        std::weak_ptr<SocketState> weak = weak_from_this();
        aheadTimer_ = loop::AddTimer(std::chrono::milliseconds(0), [weak] {
            if (auto self = weak.lock())
                self->OnBufferedData();
        });
    }
}

// Finds the earliest deadline among the bounds that apply now and keeps one timer for all of them.
// Nothing is due during a wait.
void SocketState::ScheduleIdle() {
    std::optional<Clock::time_point> due;
    auto consider = [&due](Clock::time_point since, DWORD ms) {
        const auto at = since + std::chrono::milliseconds(ms);
        if (!due || at < *due)
            due = at;
    };
    if (!wait_) {
        if (phase_ == Phase::Connecting && !deferTimer_) {
            if (DWORD bound = ConnectBound())
                consider(connectSince_, bound);
        }
        if (phase_ == Phase::Connected && readArmed_ && (mask_ & FD_READ) && rcvTimeout_)
            consider(rcvSince_, rcvTimeout_);
        if (phase_ == Phase::Connected && writeArmed_ && sendWasBlocked_ && (mask_ & FD_WRITE) && sndTimeout_)
            consider(sndSince_, sndTimeout_);
    }
    if (!due) {
        if (idleTimer_)
            loop::CancelTimer(idleTimer_);
        idleTimer_ = 0;
        return;
    }
    // An earlier timer re-evaluates when it fires; only a later one moves.
    if (idleTimer_ && idleDue_ <= *due)
        return;
    if (idleTimer_)
        loop::CancelTimer(idleTimer_);
    idleDue_ = *due;
    // Rounding up keeps the timer from firing just before the deadline, where OnIdleTimer would
    // find nothing expired and have to set it again. A deadline already past gives a delay of 0.
    const auto delay = std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()),
                                std::chrono::milliseconds(0));
    std::weak_ptr<SocketState> weak = weak_from_this();
    idleTimer_ = loop::AddTimer(delay, [weak] {
        if (auto self = weak.lock())
            self->OnIdleTimer();
    });
}

// A handler may detach or destroy the socket object, so target is only compared afterwards, never
// used. On false, callers must not fire further handlers.
bool SocketState::Fire(void (CAsyncSocket::*handler)(int), int error) {
    CAsyncSocket* target = owner_;
    if (!target)
        return false;
    (target->*handler)(error);
    return owner_ == target;
}

void SocketState::OnReady(unsigned ready) {
    if (!owner_)
        return;
    if (wait_) {
        // During a wait, readiness is only recorded for the waiter and the watch is muted, so the
        // loop does not report the same condition over and over.
        wait_->ready |= ready;
        SetWatch(0);
        return;
    }
    // A handler may drop the last outside reference; this one keeps the members valid until the
    // function returns.
    auto keep = shared_from_this();
    if (ready & (loop::kHangup | loop::kError))
        hangupSeen_ = true;
    ++dispatchDepth_;
    gotBytesInDispatch_ = false;
    Dispatch(ready);
    // More bytes (or the end) that wait after a read are told in this turn.
    for (int calls = 1; calls < kReadsPerReady && gotBytesInDispatch_ && owner_ && !wait_ &&
                        phase_ == Phase::Connected && readArmed_ && (mask_ & FD_READ);
         ++calls) {
        // Cleared before each round, so the loop continues only if the handler actually took
        // bytes. The Dispatch call counts as the first round, and the limit keeps one busy
        // connection from holding up the loop.
        gotBytesInDispatch_ = false;
        if (!CheckRead())
            break;
    }
    --dispatchDepth_;
    Refresh();
}

void SocketState::Dispatch(unsigned ready) {
    switch (phase_) {
        case Phase::Connecting:
            if (!deferTimer_ && (ready & (loop::kWritable | loop::kError | loop::kHangup)))
                FinishConnect(os::PendingError(fd_));
            return;
        case Phase::Listening:
            if ((ready & loop::kReadable) && acceptArmed_) {
                // Disarmed before the handler runs, so that an Accepted call inside it arms the
                // next notification; clearing the flag afterwards would undo that. The send and
                // receive paths keep the same order.
                acceptArmed_ = false;
                if (mask_ & FD_ACCEPT)
                    Fire(&CAsyncSocket::OnAccept, 0);
            }
            return;
        case Phase::Connected:
            // Room to send is told first, as the connect notification is
            // followed by the send notification before any data.
            if ((ready & loop::kWritable) && writeArmed_) {
                writeArmed_ = false;
                sendWasBlocked_ = false;
                if ((mask_ & FD_WRITE) && !Fire(&CAsyncSocket::OnSend, 0))
                    return;
            }
            // OnSend may have changed the phase, so it is checked again before reading.
            if (phase_ == Phase::Connected && (ready & (loop::kReadable | loop::kHangup | loop::kError)))
                CheckRead();
            return;
        case Phase::Open:
        case Phase::Ended:
            return;
    }
}

// Readiness alone does not say whether data, the end or an error is waiting, so a peek decides.
// Buffered bytes count as data first, which keeps OnClose from overtaking bytes not yet read.
// False means the owner went away in a handler.
bool SocketState::CheckRead() {
    int error = 0;
    switch (Buffered() > 0 ? os::Waiting::Data : os::Peek(fd_, &error)) {
        case os::Waiting::Data:
            if (!readArmed_)
                return true;
            readArmed_ = false;
            rcvSince_ = Clock::now();
            return (mask_ & FD_READ) ? Fire(&CAsyncSocket::OnReceive, 0) : true;
        case os::Waiting::End:
            // Set before the handler runs, so the end is reported once; in this phase nothing is
            // watched.
            phase_ = Phase::Ended;
            return (mask_ & FD_CLOSE) ? Fire(&CAsyncSocket::OnClose, 0) : true;
        case os::Waiting::Failed:
            phase_ = Phase::Ended;
            return (mask_ & FD_CLOSE) ? Fire(&CAsyncSocket::OnClose, error) : true;
        case os::Waiting::Nothing:
            return true;
    }
    return true;
}

bool SocketState::FinishConnect(int error) {
    // The state is settled before OnConnect, so the handler already sees a connected socket or,
    // after a failure, a renewed one that can try again.
    ConnectFinishedHere(error);
    return (mask_ & FD_CONNECT) ? Fire(&CAsyncSocket::OnConnect, error) : true;
}

void SocketState::OnDeferredConnect() {
    deferTimer_ = 0;
    if (!owner_ || phase_ != Phase::Connecting)
        return;
    auto keep = shared_from_this();
    ++dispatchDepth_;
    FinishConnect(deferredError_);
    --dispatchDepth_;
    Refresh();
}

void SocketState::OnIdleTimer() {
    idleTimer_ = 0;
    if (!owner_ || wait_)
        return;
    auto keep = shared_from_this();
    const auto now = Clock::now();
    ++dispatchDepth_;
    // The early returns leave only the lambda, so the depth is always lowered and Refresh still
    // sets the next timer.
    [&] {
        if (phase_ == Phase::Connecting && !deferTimer_) {
            const DWORD bound = ConnectBound();
            if (bound && now >= connectSince_ + std::chrono::milliseconds(bound))
                FinishConnect(WSAETIMEDOUT);
            return;
        }
        if (phase_ != Phase::Connected)
            return;
        // The timer may have fired for an older, earlier deadline, so the time is compared again
        // before a timeout is reported.
        if (readArmed_ && (mask_ & FD_READ) && rcvTimeout_ &&
            now >= rcvSince_ + std::chrono::milliseconds(rcvTimeout_)) {
            // Disarming makes a timeout a single notification; the next one needs a call to
            // Received first.
            readArmed_ = false;
            rcvSince_ = now;
            if (!Fire(&CAsyncSocket::OnReceive, WSAETIMEDOUT))
                return;
        }
        // The phase is tested again because the OnReceive handler above may have changed it.
        if (phase_ == Phase::Connected && writeArmed_ && sendWasBlocked_ && (mask_ & FD_WRITE) &&
            sndTimeout_ && now >= sndSince_ + std::chrono::milliseconds(sndTimeout_)) {
            writeArmed_ = false;
            sendWasBlocked_ = false;
            sndSince_ = now;
            Fire(&CAsyncSocket::OnSend, WSAETIMEDOUT);
        }
    }();
    --dispatchDepth_;
    Refresh();
}

}  // namespace vt::sock
