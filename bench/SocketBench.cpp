// A loopback transfer of 256 MiB received through CAsyncSocket notifications,
// one Receive of 20480 bytes per OnReceive as the socket transport does,
// against a plain blocking recv loop of the same size reading the same
// sender in the same run. The sender is a plain blocking socket on its own
// thread in both cases. Prints the time ratio of the two at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "afxsock.h"
#include "sock/tests/LoopbackPeer.h"
#include "user/Pump.h"

namespace {

constexpr size_t kTotal = size_t{256} << 20;
constexpr int kReceive = 20480;
constexpr size_t kSendChunk = size_t{1} << 20;

// Sends kTotal bytes to the first connection of `listener`, then closes.
std::thread StartSender(socktest::Listener& listener) {
    return std::thread([&listener] {
        static const std::string chunk(kSendChunk, 'v');
        int fd = listener.Accept(10000);
        for (size_t sent = 0; fd >= 0 && sent < kTotal; sent += kSendChunk) {
            if (!socktest::SendAll(fd, chunk.data(), std::min(kSendChunk, kTotal - sent)))
                break;
        }
        socktest::CloseFd(fd);
    });
}

class CountingSocket : public CAsyncSocket {
public:
    size_t received = 0;
    bool closed = false;
    int error = 0;

protected:
    void OnReceive(int e) override {
        if (e != 0) {
            error = e;
            closed = true;
            return;
        }
        const int n = Receive(buffer_, kReceive);
        if (n > 0)
            received += static_cast<size_t>(n);
    }
    void OnClose(int e) override {
        error = e;
        int n;
        while ((n = Receive(buffer_, kReceive)) > 0)
            received += static_cast<size_t>(n);
        closed = true;
    }

private:
    char buffer_[kReceive];
};

void BM_AsyncSocketNotifications(benchmark::State& state) {
    for (auto _ : state) {
        socktest::Listener listener;
        std::thread sender = StartSender(listener);
        CountingSocket s;
        s.Create(0, SOCK_STREAM, 63, NULL);
        s.Connect("127.0.0.1", listener.port());
        VtPumpUntil([&] { return s.closed; }, 60000);
        sender.join();
        if (s.received != kTotal || s.error != 0)
            state.SkipWithError("transfer incomplete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_BlockingRecvLoop(benchmark::State& state) {
    for (auto _ : state) {
        socktest::Listener listener;
        std::thread sender = StartSender(listener);
        int fd = socktest::ConnectTo(listener.port());
        const size_t received = socktest::DrainCount(fd, kReceive);
        socktest::CloseFd(fd);
        sender.join();
        if (received != kTotal)
            state.SkipWithError("transfer incomplete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_AsyncSocketNotifications)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_BlockingRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.TimeOf("BM_AsyncSocketNotifications");
    const double peer = reporter.TimeOf("BM_BlockingRecvLoop");
    if (ours > 0 && peer > 0)
        std::printf("CAsyncSocket notifications / blocking recv time ratio: %.2f\n", ours / peer);
    benchmark::Shutdown();
    return 0;
}
