// The message loop's costs, each against a peer in the same run:
// - posting and dispatching a message, against a bare mutex-guarded queue;
// - one descriptor wake-up with 1 watch on the loop, against the same with
//   1000 idle watches (the number of watches must not matter).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "user/LoopWatch.h"
#include "user/User.h"

namespace {

LRESULT CALLBACK CountProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER)
        ++*reinterpret_cast<long long*>(lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void BM_PostAndDispatch(benchmark::State& state) {
    static const ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = CountProc;
        wc.lpszClassName = "VtBenchCount";
        return RegisterClassA(&wc);
    }();
    (void)atom;
    HWND hwnd =
        CreateWindowExA(0, "VtBenchCount", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    long long count = 0;
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (long long i = 0; i < batch; ++i)
            PostMessageA(hwnd, WM_USER, 0, reinterpret_cast<LPARAM>(&count));
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    DestroyWindow(hwnd);
    if (count != state.iterations() * batch)
        state.SkipWithError("messages lost");
}
BENCHMARK(BM_PostAndDispatch)->Arg(1000);

// Peer: the least a queue can do, a deque under a mutex.
void BM_PeerMutexQueue(benchmark::State& state) {
    std::mutex mutex;
    std::deque<MSG> queue;
    long long count = 0;
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (long long i = 0; i < batch; ++i) {
            std::lock_guard lock(mutex);
            queue.push_back(MSG{nullptr, WM_USER, 0, 0, 0, {0, 0}});
        }
        for (;;) {
            std::lock_guard lock(mutex);
            if (queue.empty())
                break;
            queue.pop_front();
            ++count;
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PeerMutexQueue)->Arg(1000);

// One wake-up through a pipe, with `range(0)` watches on the loop of which
// only one is ever ready.
void BM_WakeWithWatches(benchmark::State& state) {
    const int watches = static_cast<int>(state.range(0));
    std::vector<std::array<int, 2>> pipes(watches);
    std::vector<vt::loop::WatchId> ids;
    bool woke = false;
    for (auto& p : pipes) {
        if (pipe(p.data()) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const int rd = p[0];
        ids.push_back(vt::loop::Watch(rd, vt::loop::kReadable, [&woke, rd](unsigned) {
            char c;
            if (read(rd, &c, 1) == 1)
                woke = true;
        }));
    }
    const int target = pipes[watches / 2][1];
    for (auto _ : state) {
        woke = false;
        if (write(target, "x", 1) != 1)
            break;
        VtPumpUntil([&] { return woke; }, 1000);
    }
    for (auto id : ids)
        vt::loop::Unwatch(id);
    for (auto& p : pipes)
        close(p[0]), close(p[1]);
}
BENCHMARK(BM_WakeWithWatches)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
