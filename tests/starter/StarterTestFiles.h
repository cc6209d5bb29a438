// Whole-file reading and writing for the starter tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace starter_test {

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes, creating the parent directories first.
inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace starter_test
