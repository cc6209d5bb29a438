// Appending a large download to a CByteArray in receive-sized chunks, against
// std::vector<uint8_t> doing the same in the same run. The array grows the way
// the socket transport grows its response: SetSize to the new total, then
// copy the chunk in (the last chunk is partial: 256 MiB is not a multiple of
// 20480). Prints the time ratio of the two at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "afx/ByteArray.h"

namespace {

constexpr size_t kTotal = size_t{256} << 20;
constexpr size_t kChunk = 20480;

const std::vector<uint8_t>& Chunk() {
    static const std::vector<uint8_t> chunk = [] {
        std::vector<uint8_t> bytes(kChunk);
        for (size_t i = 0; i < kChunk; ++i) {
            bytes[i] = static_cast<uint8_t>(i * 31);
        }
        return bytes;
    }();
    return chunk;
}

void BM_CByteArrayAppend(benchmark::State& state) {
    const uint8_t* chunk = Chunk().data();
    for (auto _ : state) {
        CByteArray array;
        for (size_t done = 0; done < kTotal; done += kChunk) {
            const size_t n = std::min(kChunk, kTotal - done);
            const INT_PTR old = array.GetSize();
            array.SetSize(old + static_cast<INT_PTR>(n));
            std::memcpy(array.GetData() + old, chunk, n);
        }
        benchmark::DoNotOptimize(array.GetData());
        if (array.GetSize() != static_cast<INT_PTR>(kTotal)) {
            state.SkipWithError("wrong size");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_VectorAppend(benchmark::State& state) {
    const uint8_t* chunk = Chunk().data();
    for (auto _ : state) {
        std::vector<uint8_t> vector;
        for (size_t done = 0; done < kTotal; done += kChunk) {
            const size_t n = std::min(kChunk, kTotal - done);
            vector.insert(vector.end(), chunk, chunk + n);
        }
        benchmark::DoNotOptimize(vector.data());
        if (vector.size() != kTotal) {
            state.SkipWithError("wrong size");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_CByteArrayAppend)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.TimeOf("BM_CByteArrayAppend");
    const double peer = reporter.TimeOf("BM_VectorAppend");
    if (ours > 0 && peer > 0)
        std::printf("CByteArray / std::vector time ratio: %.2f\n", ours / peer);
    benchmark::Shutdown();
    return 0;
}
