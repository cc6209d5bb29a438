/*
 * Checks that one thread's loop can serve many sockets, that idle ones add little cost, and that
 * sockets on several threads stay with their own thread. Recorder sockets start connecting and
 * PumpUntil runs the loop until a condition holds; their hooks update plain counters, which works
 * without locks because hooks and conditions run on the pumping thread. Peer threads accept, send
 * and close on the other side, and are joined before shared results are judged.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SockTestLoop.h"

namespace {

using namespace std::chrono_literals;
using socktest::PumpUntil;
using socktest::Recorder;
using Clock = std::chrono::steady_clock;

constexpr int kSockets = 1000;

// Two descriptors per connection plus the test's own need a limit above the
// usual 1024.
bool RaiseDescriptorLimit(rlim_t want) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    if (lim.rlim_cur >= want)
        return true;
    // The soft limit may be raised up to the hard one without privileges. With want = 2256 and a
    // hard limit of 2048, it becomes 2048 and the function returns false, so the test is skipped.
    // A raised limit stays in force for the rest of the process.
    lim.rlim_cur = std::min(want, lim.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur >= want;
}

TEST(ManySockets, AThousandSocketsOnOneThreadAllComplete) {
    if (!RaiseDescriptorLimit(2 * kSockets + 256))
        GTEST_SKIP() << "the descriptor limit cannot be raised";
    // The backlog covers all the sockets, because connections can pile up faster than the peer
    // accepts them.
    socktest::Listener listener(kSockets);
    std::thread peer([&] {
        std::vector<int> fds;
        for (int i = 0; i < kSockets; ++i) {
            int fd = listener.Accept(10000);
            if (fd < 0)
                break;
            fds.push_back(fd);
        }
        // Sending starts only after the accept loop, so the connections are all open at the same
        // time. The number sent is the order of acceptance, which need not match the order of
        // creation.
        for (size_t i = 0; i < fds.size(); ++i)
            socktest::SendAll(fds[i], "#" + std::to_string(i));
        for (int fd : fds)
            socktest::CloseFd(fd);
    });
    std::vector<std::unique_ptr<Recorder>> sockets;
    int closed = 0;
    for (int i = 0; i < kSockets; ++i) {
        auto s = std::make_unique<Recorder>();
        s->hook = [&closed](Recorder*, char kind, int) { closed += kind == 'X'; };
        ASSERT_TRUE(s->Create(0, SOCK_STREAM, 63, NULL));
        ASSERT_FALSE(s->Connect("127.0.0.1", listener.port()));
        // The connect has only been started here; its outcome arrives as a 'C' note once the loop
        // below runs.
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        sockets.push_back(std::move(s));
    }
    const bool done = PumpUntil([&] { return closed == kSockets; }, 60s);
    peer.join();
    ASSERT_TRUE(done) << closed << " of " << kSockets << " closed";
    std::vector<bool> seen(kSockets, false);
    for (auto& s : sockets) {
        ASSERT_EQ(s->notes.front().kind, 'C');
        ASSERT_EQ(s->notes.front().error, 0);
        ASSERT_EQ(s->data.substr(0, 1), "#");
        // For example, "#17" gives 17. With 1000 sockets, indexes within range and no repeats,
        // each number must have arrived exactly once.
        const int index = std::stoi(s->data.substr(1));
        ASSERT_TRUE(index >= 0 && index < kSockets && !seen[index]);
        seen[index] = true;
    }
}

// Round trips on one connection, with `idle` more connected sockets open on
// the same thread; returns the time per round trip.
Clock::duration RoundTrip(int idle, int trips) {
    socktest::Listener listener(idle + 8);
    std::thread peer([&] {
        std::vector<int> idleFds;
        // The idle connections are accepted first and the echo connection last. This relies on the
        // echo socket connecting only after the idle ones have reported 'C'.
        for (int i = 0; i < idle; ++i)
            idleFds.push_back(listener.Accept(10000));
        int fd = listener.Accept(10000);
        // Just one byte is under way at a time, so the measured time is that of full round trips
        // and not of throughput.
        for (int i = 0; i < trips; ++i) {
            if (!socktest::SendAll(fd, "p"))
                break;
            if (socktest::RecvExact(fd, 1, 10000).size() != 1)
                break;
        }
        socktest::CloseFd(fd);
        for (int f : idleFds)
            socktest::CloseFd(f);
    });
    std::vector<std::unique_ptr<Recorder>> idleSockets;
    int connected = 0;
    for (int i = 0; i < idle; ++i) {
        auto s = std::make_unique<Recorder>();
        s->autoRead = false;
        s->hook = [&connected](Recorder*, char kind, int) { connected += kind == 'C'; };
        s->Create(0, SOCK_STREAM, 63, NULL);
        s->Connect("127.0.0.1", listener.port());
        idleSockets.push_back(std::move(s));
    }
    PumpUntil([&] { return connected == idle; }, 30s);
    // The echo side: answers each byte from inside OnReceive.
    Recorder echo;
    int answered = 0;
    echo.hook = [&](Recorder* r, char kind, int) {
        // Counts a trip only if a byte was really read and the one-byte answer was accepted, so
        // answered can reach trips only through completed echoes.
        if (kind == 'R' && r->lastReceive > 0)
            answered += r->Send("a", 1) == 1;
    };
    echo.Create(0, SOCK_STREAM, 63, NULL);
    echo.Connect("127.0.0.1", listener.port());
    PumpUntil([&] { return echo.Has('C'); }, 10s);
    const auto start = Clock::now();
    PumpUntil([&] { return answered == trips; }, 30s);
    const auto elapsed = Clock::now() - start;
    // After the last trip the peer closes; pumping until 'X' lets the echo socket see that before
    // the join.
    PumpUntil([&] { return echo.Has('X'); }, 10s);
    peer.join();
    // EXPECT is needed here, as the fatal ASSERT forms only compile in functions returning void.
    EXPECT_EQ(answered, trips);
    return elapsed / trips;
}

TEST(ManySockets, IdleSocketsDoNotSlowTheLoop) {
    if (!RaiseDescriptorLimit(2 * kSockets + 256))
        GTEST_SKIP() << "the descriptor limit cannot be raised";
    constexpr int kTrips = 3000;
    // The result is dropped; the run keeps first-use costs out of the figure for the lone socket,
    // which would make the ratio look better than it is.
    RoundTrip(0, 200);  // warm-up
    const auto alone = RoundTrip(0, kTrips);
    const auto crowded = RoundTrip(kSockets, kTrips);
    // For example, 20 us alone and 30 us crowded give 1.5, which passes; 60 us or more would fail.
    const double ratio = static_cast<double>(crowded.count()) / static_cast<double>(alone.count());
    std::printf("round trip alone %.1f us, with %d idle sockets %.1f us, ratio %.2f\n",
                std::chrono::duration<double, std::micro>(alone).count(), kSockets,
                std::chrono::duration<double, std::micro>(crowded).count(), ratio);
    // A loop that walked every socket per pass would be hundreds of times
    // slower here; the bound leaves room for a noisy machine.
    EXPECT_LT(ratio, 3.0);
}

TEST(ManySockets, SocketsOnSeveralThreadsAreServedByTheirOwnThreadsLoops) {
    constexpr int kThreads = 4;
    struct Outcome {
        std::string data;
        bool closed = false;
        bool foreignThread = false;
    };
    // Sized before the threads start, so elements never move. Each thread writes only its own
    // element, and the test reads them after the joins.
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &outcomes] {
            socktest::Listener listener;
            // Both length and letter depend on the thread: thread 2 expects 100002 times 'c'. Data
            // delivered to another thread's socket would therefore not match.
            const std::string payload(100000 + t, static_cast<char>('a' + t));
            std::thread peer([&] {
                int fd = listener.Accept(10000);
                socktest::SendAll(fd, payload);
                socktest::CloseFd(fd);
            });
            Outcome& out = outcomes[t];
            const auto self = std::this_thread::get_id();
            Recorder s;
            s.hook = [&](Recorder*, char kind, int) {
                // Once set, the flag stays set, so a single callback on the wrong thread is enough
                // to fail the test.
                out.foreignThread = out.foreignThread || std::this_thread::get_id() != self;
                out.closed = out.closed || kind == 'X';
            };
            if (s.Create(0, SOCK_STREAM, 63, NULL))
                s.Connect("127.0.0.1", listener.port());
            PumpUntil([&] { return out.closed; }, 10s);
            out.data = s.data == payload ? "ok" : "wrong data";
            peer.join();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(outcomes[t].closed);
        EXPECT_EQ(outcomes[t].data, "ok");
        EXPECT_FALSE(outcomes[t].foreignThread);
    }
}

}  // namespace
