// Resource reading costs. The version block of the 2.5 MiB WinInet stand-in
// is read from its section headers and resource section only, against the
// peer of reading the whole file once; and the resource directory parse is
// linear in the number of resources (a directory of N string blocks).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "resource/ResourceDirectory.h"
#include "windows.h"

namespace {

const std::string kModule = std::string(VT_BIN_DIR) + "/system/wininet.dll";

void VersionBlockOfModule(benchmark::State& state) {
    for (auto _ : state) {
        DWORD size = GetFileVersionInfoSizeA(kModule.c_str(), nullptr);
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        GetFileVersionInfoA(kModule.c_str(), 0, size, block.get());
        LPVOID value = nullptr;
        UINT len = 0;
        benchmark::DoNotOptimize(
            VerQueryValueA(block.get(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &len));
    }
}

// The peer: one bulk read of the whole file, without looking at it.
void WholeFileRead(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(kModule, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}

void ParseDirectory(benchmark::State& state) {
    std::vector<vt::test::Leaf> leaves;
    for (int64_t i = 0; i < state.range(0); ++i)
        leaves.push_back({6, static_cast<uint16_t>(i + 1), 0x409, std::vector<uint8_t>(32, 0)});
    const auto bytes = vt::test::ResourceDirectoryBytes(leaves);
    for (auto _ : state) {
        vt::rsrc::ResourceDirectory directory;
        benchmark::DoNotOptimize(vt::rsrc::ResourceDirectory::Parse({bytes, 0, 0}, directory));
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(VersionBlockOfModule);
BENCHMARK(WholeFileRead);
BENCHMARK(ParseDirectory)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);
BENCHMARK_MAIN();
