/*
 * Gives a fuzzing process one scratch folder, made on the first request and published through
 * VT_ROOT. The process that made it removes it at exit. Failing to create the folder or write a
 * file aborts the run.
 */
#include "FuzzRoot.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vt::fuzz {

namespace {

std::string MakeScratchDir() {
    std::string templ =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vtfuzz-XXXXXX" : "/tmp/vtfuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so templ holds the real folder name from here on.
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("vtfuzz: mkdtemp");
        std::abort();
    }
    setenv("VT_ROOT", templ.c_str(), 1);
    return templ;
}

struct Scratch {
    std::string path = MakeScratchDir();
    pid_t owner = getpid();
    ~Scratch() {
        // A forked child (libFuzzer's -fork mode) leaves the parent's folder.
        if (getpid() != owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = ScratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush brings out errors of buffered writes before the path is handed back.
    if (!out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)) || !out.flush()) {
        std::fprintf(stderr, "vtfuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace vt::fuzz
