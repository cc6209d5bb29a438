// The resource compiler on any script and any image file. The input is the
// script, optionally followed by a line "====" and the bytes of a file that
// is written as image.art, image.ico and image.bmp beside it, so the readers
// of all three formats are reached. Two fixed files are there too: ids.h
// with #defines and data.bin with a few bytes. A CompileError is the
// expected answer to bad input; any other exception, a crash or a sanitizer
// report is a finding. A script that compiles must give a directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzRoot.h"
#include "ScriptCompiler.h"
#include "lexer/Diagnostic.h"

namespace {

const char kHeader[] = "#define IDS_FIRST 100\n#define IDD_MAIN 200\n#define ID_OK 1\n";
const uint8_t kData[] = {0x42, 0x4d, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vt::fuzz::WriteScratchFile("ids.h", reinterpret_cast<const uint8_t*>(kHeader), sizeof kHeader - 1);
    vt::fuzz::WriteScratchFile("data.bin", kData, sizeof kData);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kSeparator = "\n====\n";
    const size_t split = input.find(kSeparator);
    const size_t scriptSize = split == std::string_view::npos ? size : split + 1;
    if (split != std::string_view::npos) {
        const size_t at = split + kSeparator.size();
        for (const char* name : {"image.art", "image.ico", "image.bmp"})
            vt::fuzz::WriteScratchFile(name, data + at, size - at);
    }
    const std::string path = vt::fuzz::WriteScratchFile("input.rc", data, scriptSize);
    try {
        vtrc::ScriptCompiler compiler({});
        compiler.compileFile(path);
        const auto blob = compiler.tree().serialize();
        if (blob.size() < 16) {
            std::fprintf(stderr, "vtrc: a compiled script gave %zu bytes, less than a directory\n",
                         blob.size());
            std::abort();
        }
    } catch (const vtrc::CompileError&) {
    }
    return 0;
}
