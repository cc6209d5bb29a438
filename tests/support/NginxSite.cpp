/*
 * Keeps a folder of test files and the nginx servers started on it; Put() adds files, and Serve()
 * keeps a server only if it runs.
 */
#include "support/NginxSite.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace vt::test {

NginxSite::NginxSite(std::string_view name)
    : dir_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))) {
    std::error_code ec;
    // Clears what an earlier process with the same number may have left.
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_);
}

NginxSite::~NginxSite() {
    // The servers go first because they may still be reading from the folder.
    servers_.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void NginxSite::Put(const std::filesystem::path& path, std::string_view bytes) const {
    const std::filesystem::path file = dir_ / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Nginx* NginxSite::Serve(Nginx::Options options) {
    if (options.root.empty())
        options.root = dir_;
    auto server = std::make_unique<Nginx>(options);
    if (!server->running()) {
        if (skip.empty())
            skip = server->skipReason();
        return nullptr;
    }
    // Held by pointer, so addresses returned earlier stay valid when the vector grows.
    servers_.push_back(std::move(server));
    return servers_.back().get();
}

}  // namespace vt::test
