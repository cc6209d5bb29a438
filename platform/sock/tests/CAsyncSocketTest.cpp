/*
 * Drives CAsyncSocket through real loopback connections and checks which notifications come, in
 * what order and with what error. The socket lives on the test's thread, where PumpUntil runs the
 * loop that delivers its handlers; the other end is mostly a plain descriptor on a second thread.
 * Recorder notes each handler as a letter with its error: C for OnConnect, S for OnSend, R for
 * OnReceive and X for OnClose. Promises hold the peer back where a scenario depends on order.
 * Where a pump's result is stored, the peer is joined before the result is asserted, because a
 * fatal assertion leaves the test and destroying a joinable std::thread ends the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SockTestLoop.h"
#include "sock/SocketState.h"
#include "user/LoopWatch.h"

namespace {

using namespace std::chrono_literals;
using socktest::Note;
using socktest::PumpUntil;
using socktest::Recorder;
using Clock = std::chrono::steady_clock;

// The longest a pump waits for an expected event; kPeerWaitMs is the same ten seconds for the
// peer's thread.
constexpr auto kReaper = 10s;
constexpr int kPeerWaitMs = 10000;

// Pumps a little longer so that a notification that should not come has the
// chance to show up.
void Settle() {
    // The condition is never met, so this pumps for the whole 150 ms.
    PumpUntil([] { return false; }, 150ms);
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// True means that the attempt is running and its outcome will come through OnConnect. An immediate
// success or any other error counts as a failure here.
bool ConnectLoopback(CAsyncSocket& s, std::uint16_t port) {
    // 63 is the sum of the six FD_ bits (1 + 2 + 4 + 8 + 16 + 32), so all notifications are
    // selected.
    if (!s.Create(0, SOCK_STREAM, 63, NULL))
        return false;
    return !s.Connect("127.0.0.1", port) && WSAGetLastError() == WSAEWOULDBLOCK;
}

int Count(const std::vector<Note>& notes, char kind) {
    int n = 0;
    for (const auto& note : notes)
        n += note.kind == kind;
    return n;
}

TEST(CAsyncSocket, ConnectToClosedPort_GivesOneOnConnectWithRefused) {
    Recorder s;
    ASSERT_TRUE(ConnectLoopback(s, socktest::ClosedPort()));
    EXPECT_TRUE(s.notes.empty());  // never from inside Connect
    ASSERT_TRUE(PumpUntil([&] { return s.Has('C'); }, kReaper));
    Settle();
    // Compares the whole list after settling, so a second OnConnect, or an OnClose after the
    // refusal, would fail as well.
    EXPECT_EQ(s.notes, (std::vector<Note>{{'C', WSAECONNREFUSED}}));
}

TEST(CAsyncSocket, PeerSendsThenCloses_DataComesBeforeOneClose) {
    struct Case {
        const char* name;
        size_t bytes;
        int readSize;
    };
    // The sizes lie on both sides of the read-ahead threshold of 262144 bytes. Full reads of 20480
    // pass it with the thirteenth (266240), so the 3 MiB body is served mostly from the buffer,
    // while the 2000-byte body never gets there.
    const Case kCases[] = {
        {"large body, full reads", 300000, 20480},
        {"small reads re-arm", 2000, 7},
        {"close without data", 0, 20480},
        // Past the first 256 KiB the reads come from the read-ahead buffer.
        {"large body through the read-ahead", 3 << 20, 20480},
        {"small reads from the read-ahead", 600000, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        ASSERT_NE(listener.port(), 0);
        const std::string payload = Pattern(c.bytes);
        std::thread peer([&] {
            int fd = listener.Accept(kPeerWaitMs);
            socktest::SendAll(fd, payload);
            socktest::CloseFd(fd);
        });
        Recorder s;
        s.readSize = c.readSize;
        int emptyReads = 0;
        s.hook = [&](Recorder* r, char kind, int) {
            if (kind == 'R' && r->lastReceive <= 0)
                ++emptyReads;
        };
        ASSERT_TRUE(ConnectLoopback(s, listener.port()));
        const bool closed = PumpUntil([&] { return s.Has('X'); }, kReaper);
        peer.join();
        ASSERT_TRUE(closed);
        Settle();
        EXPECT_EQ(s.data, payload);
        const std::string kinds = socktest::Kinds(s.notes);
        // OnConnect and the first OnSend precede any OnReceive, even if the peer's data is already
        // waiting by then.
        EXPECT_EQ(kinds.substr(0, 2), "CS");
        EXPECT_EQ(kinds.back(), 'X');
        EXPECT_EQ(Count(s.notes, 'X'), 1);
        // This socket sends nothing, so no would-block can arm OnSend again after the one that
        // follows the connect.
        EXPECT_EQ(Count(s.notes, 'S'), 1);
        for (const auto& n : s.notes)
            EXPECT_EQ(n.error, 0) << n.kind;
        // Every OnReceive found data: the end is told by OnClose alone.
        EXPECT_EQ(emptyReads, 0);
        EXPECT_EQ(s.lastReceive, 0);  // the final read inside OnClose
        if (c.bytes > 0) {
            // One OnReceive takes at most readSize bytes, so the division rounded up is the least
            // number of calls: 2000 bytes at 7 a read need 286.
            EXPECT_GE(Count(s.notes, 'R'), static_cast<int>((c.bytes + c.readSize - 1) / c.readSize));
        }
    }
}

TEST(CAsyncSocket, WaitingBytes_AreToldInTheTurnOfTheFirstReadUpToABound) {
    // A loop timer made in the first OnReceive runs once that turn of the
    // loop is over: after the close when the reads that follow were told at
    // once, before it when the turn was cut short.
    struct Case {
        const char* name;
        size_t bytes;
        int readSize;
        bool closeInFirstTurn;
    };
    // 50000 bytes at 8000 a read take seven handler calls, under the bound of 16, so the close
    // fits in the same turn. 1 MiB at 1024 a read takes at least 1024 calls and has to be spread
    // over many turns.
    const Case kCases[] = {
        {"a short body, all there", 50000, 8000, true},
        {"a long body", 1u << 20, 1024, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        ASSERT_NE(listener.port(), 0);
        const std::string payload = Pattern(c.bytes);
        // Holds the data back until OnSend has been seen, so that the connect notifications are
        // over before the first OnReceive.
        std::promise<void> connected;
        std::thread peer([&] {
            int fd = listener.Accept(kPeerWaitMs);
            connected.get_future().wait_for(10s);
            socktest::SendAll(fd, payload);
            socktest::CloseFd(fd);
        });
        Recorder s;
        s.readSize = c.readSize;
        std::string order;
        s.hook = [&](Recorder*, char kind, int) {
            // order has no R until the line that appends the kind, so the timer is made once, in
            // the first OnReceive.
            if (kind == 'R' && order.find('R') == std::string::npos)
                vt::loop::AddTimer(0ms, [&] { order += 'T'; });
            order += kind;
        };
        ASSERT_TRUE(ConnectLoopback(s, listener.port()));
        ASSERT_TRUE(PumpUntil([&] { return s.Has('S'); }, kReaper));
        connected.set_value();
        // Nothing reads while this thread sits in join, so it is done only for the short body. A
        // peer sending 1 MiB could block on full buffers and never finish.
        if (c.closeInFirstTurn)
            peer.join();  // everything has been sent before the first read
        const bool closed =
            PumpUntil([&] { return s.Has('X') && order.find('T') != std::string::npos; }, kReaper);
        if (peer.joinable())
            peer.join();
        ASSERT_TRUE(closed);
        EXPECT_EQ(s.data, payload);
        const size_t timer = order.find('T');
        const size_t close = order.find('X');
        if (c.closeInFirstTurn) {
            EXPECT_GT(timer, close) << order;
        } else {
            EXPECT_LT(timer, close);
            // Still no more than the bound of handler calls before it.
            EXPECT_LE(static_cast<int>(timer - order.find('R')), vt::sock::SocketState::kReadsPerReady);
        }
    }
}

// Bytes the socket has taken from the system for its read-ahead count as
// waiting: FIONREAD reports them, and OnReceive announces them while the
// system holds nothing more and the peer keeps the connection open.
TEST(CAsyncSocket, ReadAheadBytes_AreWaitingForFionreadAndOnReceive) {
    socktest::Listener listener;
    ASSERT_NE(listener.port(), 0);
    // 256 KiB read directly, then one fill of the read-ahead takes the
    // rest, which comes out 1000 bytes a read. The rest is small, so that
    // it is all on this side while the socket stops reading for a while.
    const size_t kDirect = 256 << 10;
    const std::string payload = Pattern(kDirect + 8000);
    std::promise<void> finish;
    // The future is taken on this thread and moved into the peer's function, so the peer shares no
    // access to the promise itself.
    std::thread peer([&, done = finish.get_future()] {
        int fd = listener.Accept(kPeerWaitMs);
        socktest::SendAll(fd, payload);
        // Open past the reaper: only the socket's own notifications can
        // bring the rest.
        done.wait_for(std::chrono::milliseconds(3 * kPeerWaitMs));
        socktest::CloseFd(fd);
    });
    Recorder s;
    s.hook = [&](Recorder* r, char kind, int) {
        // Shrinks the reads before the threshold. Twelve full reads bring 245760 bytes, and 262144
        // is then passed in steps of at most 1000, so a large read can't swallow the tail meant
        // for the read-ahead.
        if (kind == 'R' && r->data.size() + 20480 >= kDirect)
            r->readSize = 1000;
        // Stops reading with at most 6000 of the 270144 bytes outstanding, which leaves something
        // for FIONREAD to report.
        if (kind == 'R' && r->data.size() >= kDirect + 2000)
            r->autoRead = false;
    };
    // Expectations that let the test go on are used from here, so that the promise is set and the
    // peer joined after a failure too.
    EXPECT_TRUE(ConnectLoopback(s, listener.port()));
    DWORD waiting = 0;
    const bool allThere = PumpUntil(
        [&] {
            // The tail may still be on its way when reading stops, so this polls until the bytes
            // read and the bytes waiting add up to the payload.
            return !s.autoRead && s.IOCtl(FIONREAD, &waiting) && s.data.size() + waiting == payload.size();
        },
        kReaper);
    EXPECT_TRUE(allThere) << s.data.size() << " read, " << waiting << " waiting";
    // A read outside any notification re-arms OnReceive; from then on each
    // read is announced until everything is in.
    std::string piece(1000, '\0');
    const int n = s.Receive(piece.data(), static_cast<int>(piece.size()));
    EXPECT_GT(n, 0);
    if (n > 0)
        s.data.append(piece.data(), static_cast<size_t>(n));
    s.autoRead = true;
    // The hook has to go before pumping again, or it would switch autoRead off at the next
    // OnReceive.
    s.hook = nullptr;
    const bool allRead = PumpUntil([&] { return s.data.size() == payload.size(); }, kReaper);
    // The peer still holds the connection open, so the remaining bytes must have come through
    // OnReceive and not through a final read at the close.
    EXPECT_FALSE(s.Has('X'));
    finish.set_value();
    EXPECT_TRUE(allRead);
    EXPECT_EQ(s.data, payload);
    EXPECT_TRUE(PumpUntil([&] { return s.Has('X'); }, kReaper));
    peer.join();
}

TEST(CAsyncSocket, PeerReset_GivesOnCloseWithReset) {
    socktest::Listener listener;
    std::promise<void> connected;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        // The reset waits for the client's OnSend; an earlier one could hit the socket before its
        // connect has been reported.
        connected.get_future().wait_for(10s);
        socktest::ResetFd(fd);
    });
    Recorder s;
    s.hook = [&](Recorder*, char kind, int) {
        // A promise can be set only once; a second OnSend would make set_value throw.
        if (kind == 'S')
            connected.set_value();
    };
    ASSERT_TRUE(ConnectLoopback(s, listener.port()));
    const bool closed = PumpUntil([&] { return s.Has('X'); }, kReaper);
    peer.join();
    ASSERT_TRUE(closed);
    Settle();
    EXPECT_EQ(s.notes.back(), (Note{'X', WSAECONNRESET}));
    EXPECT_EQ(Count(s.notes, 'X'), 1);
}

TEST(CAsyncSocket, IdleReceiveTimeout_GivesOnReceiveWithTimedOut) {
    struct Case {
        const char* name;
        int drips;  // single bytes the peer sends, 400 ms apart, before going quiet
    };
    const Case kCases[] = {{"silent peer", 0}, {"activity postpones the time-out", 3}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        std::thread peer([&] {
            int fd = listener.Accept(kPeerWaitMs);
            for (int i = 0; i < c.drips; ++i) {
                std::this_thread::sleep_for(400ms);  // the pacing of the scenario
                socktest::SendAll(fd, "x");
            }
            socktest::AwaitClose(fd, kPeerWaitMs);
            socktest::CloseFd(fd);
        });
        Recorder s;
        ASSERT_TRUE(s.Create(0, SOCK_STREAM, 63, NULL));
        // Set before Connect, so the same bound also covers the connect attempt.
        const DWORD timeout = 1000;
        ASSERT_TRUE(s.SetSockOpt(SO_RCVTIMEO, &timeout, sizeof timeout));
        const auto start = Clock::now();
        ASSERT_FALSE(s.Connect("127.0.0.1", listener.port()));
        // The drips give OnReceive without an error, so only a last note that carries one ends the
        // wait.
        const bool timedOut = PumpUntil([&] { return s.Has('R') && s.notes.back().error != 0; }, kReaper);
        const auto elapsed = Clock::now() - start;
        // Closing the socket lets the peer out of AwaitClose; without it the join would last until
        // the peer's own limit.
        s.Close();
        peer.join();
        ASSERT_TRUE(timedOut);
        EXPECT_EQ(s.notes.back(), (Note{'R', WSAETIMEDOUT}));
        EXPECT_EQ(s.data, std::string(static_cast<size_t>(c.drips), 'x'));
        // Each drip restarts the idle count: three drips, 400 ms apart, move the time-out from
        // 1000 to 2200 ms. The accepted range is then 2150 to 3700 ms, with 50 ms of slack below
        // because the clocks are read at different points.
        EXPECT_GE(elapsed, 1000ms + c.drips * 400ms - 50ms);
        EXPECT_LT(elapsed, 1000ms + c.drips * 400ms + 1500ms);
    }
}

TEST(CAsyncSocket, ConnectTimeout_GivesOnConnectWithTimedOut) {
    // A listener that never accepts and whose queue is full drops further
    // connection requests, so their attempts hang until the bound ends them.
    socktest::Listener listener(0);
    std::vector<std::unique_ptr<Recorder>> sockets;
    // Looks at the first note only, since an attempt that ran into its bound has nothing before
    // its OnConnect.
    auto timedOut = [&] {
        for (auto& s : sockets)
            if (s->Has('C') && s->notes.front().error == WSAETIMEDOUT)
                return true;
        return false;
    };
    const DWORD bound = 700;
    const auto start = Clock::now();
    // The queue may still take some of these attempts, so eight are made and one that times out is
    // enough.
    for (int i = 0; i < 8; ++i) {
        auto s = std::make_unique<Recorder>();
        ASSERT_TRUE(s->Create(0, SOCK_STREAM, 63, NULL));
        ASSERT_TRUE(s->SetSockOpt(SO_RCVTIMEO, &bound, sizeof bound));
        ASSERT_TRUE(s->SetSockOpt(SO_SNDTIMEO, &bound, sizeof bound));
        ASSERT_FALSE(s->Connect("127.0.0.1", listener.port()));
        sockets.push_back(std::move(s));
    }
    ASSERT_TRUE(PumpUntil(timedOut, kReaper));
    // The clock starts before the first attempt, so the 700 ms bound can't have passed much
    // earlier than this; 50 ms are allowed for timer slack.
    EXPECT_GE(Clock::now() - start, 650ms);
    for (auto& s : sockets) {
        if (!s->Has('C') || s->notes.front().error != WSAETIMEDOUT)
            continue;
        // Nothing more comes for an attempt that timed out.
        EXPECT_EQ(s->notes.size(), 1u);
    }
}

TEST(CAsyncSocket, SendTimeout_GivesOnSendWithTimedOutWhenThePeerNeverReads) {
    socktest::Listener listener;
    std::promise<void> finished;
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        socktest::ShrinkReceiveBuffer(fd);
        finished.get_future().wait_for(10s);  // never reads
        socktest::CloseFd(fd);
    });
    Recorder s;
    s.autoRead = false;
    const std::string chunk(65536, 'z');
    Clock::time_point blockedAt{};
    int wouldBlock = 0;
    s.hook = [&](Recorder* r, char kind, int error) {
        // Leaves the timed-out OnSend alone, so the Sends made in the first one are the only ones.
        if (kind != 'S' || error != 0)
            return;
        // At most 2000 chunks of 65536 bytes, about 125 MiB, so the loop ends even if no Send ever
        // blocks.
        for (int i = 0; i < 2000; ++i) {
            if (r->Send(chunk.data(), static_cast<int>(chunk.size())) == SOCKET_ERROR) {
                wouldBlock = WSAGetLastError();
                // The send time-out is measured from the blocked Send, not from the connect.
                blockedAt = Clock::now();
                return;
            }
        }
    };
    ASSERT_TRUE(s.Create(0, SOCK_STREAM, 63, NULL));
    const DWORD timeout = 1000;
    ASSERT_TRUE(s.SetSockOpt(SO_SNDTIMEO, &timeout, sizeof timeout));
    ASSERT_FALSE(s.Connect("127.0.0.1", listener.port()));
    // The first OnSend follows the connect; the second must be the one that reports the time-out.
    const bool timedOut = PumpUntil([&] { return Count(s.notes, 'S') == 2; }, kReaper);
    const auto elapsed = Clock::now() - blockedAt;
    s.Close();
    finished.set_value();
    peer.join();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(wouldBlock, WSAEWOULDBLOCK);
    EXPECT_EQ(s.notes.back(), (Note{'S', WSAETIMEDOUT}));
    EXPECT_GE(elapsed, 950ms);
    EXPECT_LT(elapsed, 3000ms);
}

TEST(CAsyncSocket, OnSendComesAgainOnlyAfterASendWouldBlock) {
    socktest::Listener listener;
    std::promise<void> filled;
    std::atomic<size_t> drained{0};
    std::thread peer([&] {
        int fd = listener.Accept(kPeerWaitMs);
        // The peer takes nothing until the socket has filled the buffers, so room appears only
        // after a Send has failed and armed OnSend.
        filled.get_future().wait_for(10s);
        drained = socktest::RecvAll(fd, 2000).size();
        socktest::CloseFd(fd);
    });
    Recorder s;
    s.autoRead = false;
    const std::string chunk(65536, 'q');
    size_t sent = 0;
    s.hook = [&](Recorder* r, char kind, int) {
        if (kind != 'S')
            return;
        if (Count(r->notes, 'S') == 1) {
            for (int i = 0; i < 2000; ++i) {
                int n = r->Send(chunk.data(), static_cast<int>(chunk.size()));
                if (n == SOCKET_ERROR)
                    break;
                // A Send may accept part of a chunk, so the accepted bytes are summed; the total
                // is compared with what the peer drained.
                sent += static_cast<size_t>(n);
            }
            filled.set_value();
        } else {
            // Room again: finish without another would-block, then close.
            r->ShutDown(CAsyncSocket::sends);
        }
    };
    ASSERT_TRUE(ConnectLoopback(s, listener.port()));
    const bool second = PumpUntil([&] { return Count(s.notes, 'S') == 2; }, kReaper);
    Settle();
    const int sends = Count(s.notes, 'S');
    peer.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(drained.load(), sent);
    EXPECT_GT(sent, 0u);
}

TEST(CAsyncSocket, HandlerMayCloseOrDeleteItsSocket) {
    enum class Act { Close, Delete };
    struct Case {
        const char* name;
        char at;
        Act act;
        bool refused;  // connect to a closed port instead of a peer that sends and closes
    };
    // Each notification that can end a socket's life is covered. The refused cases use a port
    // without a listener, so their peer thread returns at once.
    const Case kCases[] = {
        {"delete in failed OnConnect", 'C', Act::Delete, true},
        {"close in failed OnConnect", 'C', Act::Close, true},
        {"delete in OnConnect", 'C', Act::Delete, false},
        {"delete in OnSend", 'S', Act::Delete, false},
        {"close in OnReceive", 'R', Act::Close, false},
        {"delete in OnReceive", 'R', Act::Delete, false},
        {"delete in OnClose", 'X', Act::Delete, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        std::thread peer([&] {
            if (c.refused)
                return;
            int fd = listener.Accept(kPeerWaitMs);
            if (fd < 0)
                return;
            socktest::SendAll(fd, Pattern(50000));
            socktest::CloseFd(fd);
        });
        // Held by a raw pointer because the handler may delete it; in the close cases survivor
        // takes ownership instead.
        auto* s = new Recorder;
        std::unique_ptr<Recorder> survivor;
        bool acted = false;
        size_t notesAtAct = 0;
        s->hook = [&](Recorder* r, char kind, int) {
            if (kind != c.at || acted)
                return;
            acted = true;
            if (c.act == Act::Delete) {
                delete r;
            } else {
                // Counted just before Close and compared after settling: no handler may run on a
                // closed socket, even with data still waiting.
                notesAtAct = r->notes.size();
                r->Close();
                survivor.reset(r);
            }
        };
        ASSERT_TRUE(ConnectLoopback(*s, c.refused ? socktest::ClosedPort() : listener.port()));
        const bool done = PumpUntil([&] { return acted; }, kReaper);
        // The loop goes on serving other sockets.
        Recorder other;
        // A second socket must still get its OnConnect, which shows that the loop outlived the
        // first one's removal in the middle of a handler.
        ASSERT_TRUE(ConnectLoopback(other, socktest::ClosedPort()));
        EXPECT_TRUE(PumpUntil([&] { return other.Has('C'); }, kReaper));
        Settle();
        peer.join();
        ASSERT_TRUE(done);
        if (survivor) {
            EXPECT_EQ(survivor->notes.size(), notesAtAct);
            EXPECT_EQ(survivor->m_hSocket, INVALID_SOCKET);
        }
    }
}

TEST(CAsyncSocket, SocketCreatedInsideAnotherSocketsHandlerWorks) {
    socktest::Listener first;
    socktest::Listener second;
    std::thread peer([&] {
        int a = first.Accept(kPeerWaitMs);
        socktest::SendAll(a, "first");
        socktest::CloseFd(a);
        // The second connection is made from the first socket's OnClose, so one thread can serve
        // both peers in turn.
        int b = second.Accept(kPeerWaitMs);
        socktest::SendAll(b, "second");
        socktest::CloseFd(b);
    });
    auto* a = new Recorder;
    std::unique_ptr<Recorder> b;
    std::string firstData;
    a->hook = [&](Recorder* r, char kind, int) {
        if (kind != 'X')
            return;
        // Copied out first, because the data goes with the socket on the next line.
        firstData = r->data;
        delete r;
        b = std::make_unique<Recorder>();
        ConnectLoopback(*b, second.port());
    };
    ASSERT_TRUE(ConnectLoopback(*a, first.port()));
    // b stays null until the first socket's OnClose has run, so it is tested before use.
    const bool done = PumpUntil([&] { return b && b->Has('X'); }, kReaper);
    peer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(firstData, "first");
    EXPECT_EQ(b->data, "second");
    EXPECT_EQ(socktest::Kinds(b->notes).substr(0, 2), "CS");
}

// The socket transport's way: everything sent from OnConnect and then on
// each OnSend (zero bytes once all is out), one 20480-byte Receive per
// OnReceive, a final read in OnClose, and the socket deleted there.
class RequestSocket : public CAsyncSocket {
public:
    std::string request;
    size_t sent = 0;
    // The test's own: the socket deletes itself, and the last notifications
    // may come in the same turn as the close.
    std::vector<int>* sendResults = nullptr;
    std::string* response = nullptr;
    bool* ended = nullptr;
    std::function<void()> afterFirstSend;

protected:
    void OnConnect(int error) override {
        if (error != 0)
            return;
        // The first Send happens inside OnConnect, before any OnSend, and the callback then tells
        // the peer to start reading.
        SendRest();
        afterFirstSend();
    }
    void OnSend(int error) override {
        if (error == 0)
            SendRest();
    }
    void OnReceive(int error) override {
        if (error == 0)
            ReadOnce();
    }
    void OnClose(int error) override {
        if (error == 0)
            ReadOnce();
        *ended = true;
        delete this;
    }

private:
    void SendRest() {
        // Once everything is out the length is 0, and the recorded result is 0 as well.
        const int n = Send(request.data() + sent, static_cast<int>(request.size() - sent));
        // Errors are stored negated, so one list tells them from byte counts: a would-block
        // becomes -10035.
        sendResults->push_back(n == SOCKET_ERROR ? -WSAGetLastError() : n);
        if (n > 0)
            sent += static_cast<size_t>(n);
    }
    void ReadOnce() {
        char buf[20480];
        const int n = Receive(buf, sizeof buf);
        if (n > 0)
            response->append(buf, static_cast<size_t>(n));
    }
};

TEST(CAsyncSocket, RequestSentAcrossSendNotificationsAndAnswerReadToTheClose) {
    struct Case {
        const char* name;
        size_t bodySize;
    };
    const Case kCases[] = {
        // All goes out from OnConnect; the one OnSend that follows the connect
        // finds nothing left.
        {"request fits at once", 1000},
        // More than the loopback buffers hold while the peer waits: the rest
        // goes out on the OnSend calls that follow each partial Send, and
        // none comes after the Send that finished.
        {"request needs several send notifications", size_t{32} << 20},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        socktest::Listener listener;
        const std::string body = Pattern(c.bodySize);
        const std::string request =
            "POST /upload HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + Pattern(70000);
        std::string seen;
        std::promise<void> firstSendDone;
        std::thread peer([&] {
            int fd = listener.Accept(kPeerWaitMs);
            // The peer reads nothing before the first Send has returned, so 32 MiB can't all go
            // out in that call.
            firstSendDone.get_future().wait_for(10s);
            seen = socktest::RecvExact(fd, request.size(), kPeerWaitMs);
            socktest::SendAll(fd, reply);
            socktest::CloseFd(fd);
        });
        bool ended = false;
        std::vector<int> sendResults;
        std::string response;
        // Not owned by the test: the socket deletes itself in OnClose, so its results go to locals
        // that outlive it.
        auto* s = new RequestSocket;
        s->request = request;
        s->ended = &ended;
        s->sendResults = &sendResults;
        s->response = &response;
        s->afterFirstSend = [&] { firstSendDone.set_value(); };
        ASSERT_TRUE(s->Create(0, SOCK_STREAM, 63, NULL));
        const DWORD timeout = 30000;
        ASSERT_TRUE(s->SetSockOpt(SO_RCVTIMEO, &timeout, sizeof timeout));
        ASSERT_TRUE(s->SetSockOpt(SO_SNDTIMEO, &timeout, sizeof timeout));
        ASSERT_FALSE(s->Connect("127.0.0.1", listener.port()));
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        const bool done = PumpUntil([&] { return ended; }, kReaper);
        peer.join();
        ASSERT_TRUE(done);
        // Compared as a plain condition, so that a mismatch doesn't print 32 MiB of text.
        EXPECT_TRUE(seen == request);
        EXPECT_TRUE(response == reply.substr(0, response.size()));
        ASSERT_GE(sendResults.size(), 2u);
        if (c.bodySize < 10000) {
            // The full size comes from OnConnect, and the 0 from the single OnSend that follows a
            // connect.
            EXPECT_EQ(sendResults, (std::vector<int>{static_cast<int>(request.size()), 0}));
        } else {
            EXPECT_LT(sendResults.front(), static_cast<int>(request.size()));
            std::int64_t total = 0;
            for (int n : sendResults) {
                // No zero and no error may appear: each OnSend came while bytes were left and room
                // was available, and none followed the Send that finished the request.
                EXPECT_GT(n, 0);
                total += n;
            }
            EXPECT_EQ(total, static_cast<std::int64_t>(request.size()));
        }
    }
}

// A listening CAsyncSocket: OnAccept, Accept, and the accepted socket's
// notifications.
class AcceptingListener : public CAsyncSocket {
public:
    std::vector<std::unique_ptr<Recorder>> accepted;
    int failures = 0;

protected:
    void OnAccept(int error) override {
        if (error != 0) {
            ++failures;
            return;
        }
        // Owned locally until Accept succeeds, so a failed accept destroys the unused socket on
        // return.
        auto conn = std::make_unique<Recorder>();
        SOCKADDR_IN peer{};
        // Holds the buffer's size on the way in and must be set before the call.
        int len = sizeof peer;
        if (!Accept(*conn, reinterpret_cast<SOCKADDR*>(&peer), &len) || peer.sin_family != AF_INET) {
            ++failures;
            return;
        }
        accepted.push_back(std::move(conn));
    }
};

TEST(CAsyncSocket, ListeningSocketAcceptsAndTheAcceptedSocketNotifies) {
    AcceptingListener server;
    ASSERT_TRUE(server.Create(0, SOCK_STREAM, 63, "127.0.0.1"));
    ASSERT_TRUE(server.Listen());
    SOCKADDR_IN local{};
    int len = sizeof local;
    // Port 0 lets the system choose, so the real port is read back here; it comes in network byte
    // order and is swapped before use.
    ASSERT_TRUE(server.GetSockName(reinterpret_cast<SOCKADDR*>(&local), &len));
    const std::uint16_t port = ntohs(local.sin_port);
    std::thread clients([&] {
        // The first client has sent and closed before the second connects, so the accept order is
        // fixed and the joined data reads "onetwo".
        for (const char* text : {"one", "two"}) {
            int fd = socktest::ConnectTo(port);
            socktest::SendAll(fd, text);
            socktest::CloseFd(fd);
        }
    });
    auto bothClosed = [&] {
        // The count is checked first, because one accepted and closed connection would otherwise
        // pass the loop while the other is still to come.
        if (server.accepted.size() != 2)
            return false;
        for (auto& conn : server.accepted)
            if (!conn->Has('X'))
                return false;
        return true;
    };
    const bool done = PumpUntil(bothClosed, kReaper);
    clients.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(server.failures, 0);
    EXPECT_EQ(server.accepted[0]->data + server.accepted[1]->data, "onetwo");
    // An accepted socket is connected from the start: OnSend, never OnConnect.
    EXPECT_EQ(socktest::Kinds(server.accepted[0]->notes).front(), 'S');
}

}  // namespace
