// Internal: the notification engine behind one CAsyncSocket. It keeps the
// socket's phase and the Windows Sockets notification rules (which
// notification is armed), owns the descriptor's loop watch and the idle
// timer, and calls the owner's handlers.
//
// Lifetime: the owner holds the only lasting reference; callbacks in flight
// hold another while they run, so a handler may destroy the owner (Detach
// clears `owner`, and the engine stops touching it at once).
// Threads: the thread that created the socket only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/WinTypes.h"
#include "sock/PosixNet.h"
#include "user/LoopWatch.h"

class CAsyncSocket;

namespace vt::sock {

using Clock = std::chrono::steady_clock;

// Errors of a connect attempt that the asynchronous face reports through
// OnConnect rather than from Connect itself.
bool ReportedByConnectNotification(int error);

class SocketState : public std::enable_shared_from_this<SocketState> {
public:
    static constexpr int kReadsPerReady = 16;

    enum class Phase {
        Open,        // made (maybe bound), not connected
        Connecting,  // a connect attempt runs
        Connected,
        Listening,
        Ended,  // the peer closed (OnClose given) or the socket was shut
    };

    // A blocking call of CSocket waiting for readiness.
    struct WaitSlot {
        unsigned interest = 0;
        unsigned ready = 0;
        bool cancelled = false;
        bool timedOut = false;
    };

    SocketState(CAsyncSocket* owner, int fd, LONG mask);
    ~SocketState();
    SocketState(const SocketState&) = delete;
    SocketState& operator=(const SocketState&) = delete;

    int Fd() const { return fd_; }
    CAsyncSocket* Owner() const { return owner_; }
    Phase CurrentPhase() const { return phase_; }
    LONG Mask() const { return mask_; }

    void Select(LONG mask);
    // After a connect call: 0 when connected at once, WSAEWOULDBLOCK while
    // the attempt runs, or the error that the attempt ended with. The result
    // is announced by OnConnect in every case.
    void ConnectStarted(int result);
    // A blocking connect finished (0) or failed.
    void ConnectFinishedHere(int error);
    // An accepted connection is connected from the start.
    void MarkConnected();
    void MarkListening();
    void ShutSend() { sendShut_ = true; }
    bool SendShut() const { return sendShut_; }

    // Re-arm rules: any Receive re-arms OnReceive (and counts as activity
    // when it brought bytes); a Send that would block arms OnSend; Accept
    // re-arms OnAccept. An OnReceive whose Receive brought bytes is
    // followed at once by the next OnReceive (or OnClose) while bytes (or
    // the end) wait, up to kReadsPerReady handler calls per readiness: a
    // short response is taken whole in one turn, so its buffers are done
    // with before the next socket's are made, and a long one still lets the
    // loop run other work between turns.
    void Received(bool gotBytes);

    // A read of the stream (Windows MSG_ flags). Once a connection has
    // brought kBulkBytes, small reads are served from a buffer of
    // kReadAhead bytes that one system call fills: a body read 20 KiB at a
    // time then costs one call per kReadAhead bytes instead of two per
    // read (the peek of the notification and the read). What the buffer
    // holds counts as waiting data: it is announced by OnReceive, reported
    // by FIONREAD and read before the end of the stream. Half a MiB: a
    // 256 MiB GET over loopback took 0.146 s with 128 KiB, 0.117-0.120 s
    // with 256 KiB to 1 MiB (fewer calls, and fewer window updates for the
    // kernel to send back).
    os::Result Receive(void* data, std::size_t size, int flags);
    // Bytes taken from the system but not yet read.
    std::size_t Buffered() const { return aheadEnd_ - aheadBegin_; }
    static constexpr std::size_t kReadAhead = std::size_t{512} << 10;
    static constexpr std::int64_t kBulkBytes = std::int64_t{256} << 10;
    void SendBlocked();
    void Accepted();

    void SetTimeout(bool receive, DWORD ms);
    DWORD Timeout(bool receive) const { return receive ? rcvTimeout_ : sndTimeout_; }
    // The bound of a connect attempt: the smaller non-zero time-out.
    DWORD ConnectBound() const;

    // Owner thread, for CSocket: while a wait runs, readiness goes to the
    // slot and none of this socket's handlers run.
    bool Waiting() const { return wait_ != nullptr; }
    void BeginWait(WaitSlot* slot);
    void EndWait();
    void CancelWait();

    // The owner goes away (Close or destruction): stops the watch and the
    // timers, closes the descriptor, forgets the owner.
    void Detach();

    // Brings the watch and the idle timer in line with the state. Deferred
    // while a handler of this socket runs; done when it returns.
    void Refresh();

private:
    void OnReady(unsigned ready);
    void Dispatch(unsigned ready);
    bool CheckRead();
    // Announces buffered data from the loop, as readiness would.
    void OnBufferedData();
    bool FinishConnect(int error);
    void OnIdleTimer();
    void OnDeferredConnect();
    void SetWatch(unsigned interest);
    unsigned WantedInterest() const;
    void ScheduleIdle();
    // Calls a handler of the owner; false when the owner went away in it.
    bool Fire(void (CAsyncSocket::*handler)(int), int error);

    CAsyncSocket* owner_;
    int fd_;
    LONG mask_;
    Phase phase_ = Phase::Open;

    // Windows Sockets notification rules, one flag each.
    bool readArmed_ = true;
    bool writeArmed_ = false;
    bool sendWasBlocked_ = false;  // the armed OnSend follows a would-block
    bool acceptArmed_ = true;
    bool hangupSeen_ = false;
    bool sendShut_ = false;
    // A Receive inside the running handlers brought bytes (see OnReady).
    bool gotBytesInDispatch_ = false;

    // Idle bounds (0 = none) and the moments they count from.
    DWORD rcvTimeout_ = 0;
    DWORD sndTimeout_ = 0;
    Clock::time_point connectSince_{};
    Clock::time_point rcvSince_{};
    Clock::time_point sndSince_{};

    int dispatchDepth_ = 0;
    WaitSlot* wait_ = nullptr;

    loop::WatchId watch_ = 0;
    unsigned watchInterest_ = 0;
    loop::TimerId idleTimer_ = 0;
    Clock::time_point idleDue_{};
    loop::TimerId deferTimer_ = 0;
    int deferredError_ = 0;

    // The read-ahead buffer, made once the connection has brought
    // kBulkBytes through direct reads; [aheadBegin_, aheadEnd_) is unread.
    std::unique_ptr<char[]> ahead_;
    std::size_t aheadBegin_ = 0;
    std::size_t aheadEnd_ = 0;
    std::int64_t directBytes_ = 0;
    // Due at once while buffered data waits for an armed OnReceive.
    loop::TimerId aheadTimer_ = 0;
};

}  // namespace vt::sock
