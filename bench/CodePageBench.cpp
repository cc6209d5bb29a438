// Code page 1252 conversions of a response-sized body (1 MiB of every byte
// value) through MultiByteToWideChar/WideCharToMultiByte, against glibc's
// iconv doing the same conversions in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "windows.h"

namespace {

constexpr size_t kBodySize = 1 << 20;

// 7 and 251 share no factor, so each run of 251 positions visits every value from 0 to 250 once
// before the pattern repeats.
std::string Body() {
    std::string body(kBodySize, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        // Mostly text with some high bytes, but never the five bytes iconv's
        // 1252 table leaves undefined.
        const unsigned char c = static_cast<unsigned char>(i * 7 % 251);
        // Position 126 gives 882 % 251 = 129, which is 0x81, and becomes 'x'. Left in, such a byte
        // would stop iconv early and its time would cover only part of the body.
        const bool undefined = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        body[i] = static_cast<char>(undefined ? 'x' : c);
    }
    return body;
}

void ToWide(benchmark::State& state) {
    const std::string body = Body();
    std::u16string wide(body.size(), u'\0');
    for (auto _ : state) {
        // A null destination of size 0 asks only for the length needed, so each timed pass holds
        // both the sizing call and the conversion.
        const int n = MultiByteToWideChar(CP_ACP, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
        benchmark::DoNotOptimize(
            MultiByteToWideChar(CP_ACP, 0, body.data(), static_cast<int>(body.size()), wide.data(), n));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void FromWide(benchmark::State& state) {
    const std::string body = Body();
    std::u16string wide(body.size(), u'\0');
    // The wide text is made once, before the loop, so only the way back is timed.
    MultiByteToWideChar(CP_ACP, 0, body.data(), static_cast<int>(body.size()), wide.data(),
                        static_cast<int>(wide.size()));
    std::string back(body.size(), '\0');
    for (auto _ : state) {
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
        benchmark::DoNotOptimize(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                     back.data(), n, nullptr, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// toWide must agree with to and from, since it alone picks which buffer is read and which is
// written.
void Iconv(benchmark::State& state, const char* to, const char* from, bool toWide) {
    const std::string body = Body();
    std::u16string wide(body.size(), u'\0');
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv has no 1252 table");
        return;
    }
    // Fills wide through a second descriptor, as the timed one converts the other way.
    if (!toWide) {
        iconv_t prep = iconv_open("UTF-16LE", "WINDOWS-1252");
        char* in = const_cast<char*>(body.data());
        size_t inLeft = body.size();
        char* out = reinterpret_cast<char*>(wide.data());
        // iconv counts bytes, not characters: 1048576 UTF-16 units are 2097152 bytes.
        size_t outLeft = wide.size() * 2;
        iconv(prep, &in, &inLeft, &out, &outLeft);
        iconv_close(prep);
    }
    std::string back(body.size(), '\0');
    for (auto _ : state) {
        // Puts the descriptor back in its initial state, because it is reused for every pass.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and lowers both counts as it works, so all four are set again
        // for each pass. Kept from the last pass, they would leave nothing to convert.
        char* in = toWide ? const_cast<char*>(body.data()) : reinterpret_cast<char*>(wide.data());
        size_t inLeft = toWide ? body.size() : wide.size() * 2;
        char* out = toWide ? reinterpret_cast<char*>(wide.data()) : back.data();
        size_t outLeft = toWide ? wide.size() * 2 : back.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
    }
    iconv_close(cd);
    // Both directions count the single-byte body, not the UTF-16 size, so the rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void IconvToWide(benchmark::State& state) {
    // Naming the byte order keeps iconv from writing a byte order mark, which would need two bytes
    // more than wide holds.
    Iconv(state, "UTF-16LE", "WINDOWS-1252", true);
}
void IconvFromWide(benchmark::State& state) {
    Iconv(state, "WINDOWS-1252", "UTF-16LE", false);
}

}  // namespace

BENCHMARK(ToWide);
BENCHMARK(IconvToWide);
BENCHMARK(FromWide);
BENCHMARK(IconvFromWide);
BENCHMARK_MAIN();
