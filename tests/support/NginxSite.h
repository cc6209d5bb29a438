// A folder of files served by nginx for a whole test program: made empty
// under the temporary directory as <name>-<pid> on construction; on
// destruction every server is stopped, then the folder removed. Programs
// keep one in a function-local static, so the servers start on first use
// and stop at exit. Used from the test's main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/Nginx.h"

namespace vt::test {

class NginxSite {
public:
    explicit NginxSite(std::string_view name);
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Writes the file `path` (relative to dir(), folders made) with `bytes`.
    void Put(const std::filesystem::path& path, std::string_view bytes) const;

    // Starts an nginx for the site (root dir() unless options name another
    // folder). The running server, owned by the site; nullptr when it did
    // not start, with the reason in skip unless skip holds one already.
    Nginx* Serve(Nginx::Options options);

    // Why a server of the site did not start; empty while all did.
    std::string skip;

private:
    std::filesystem::path dir_;
    std::vector<std::unique_ptr<Nginx>> servers_;
};

}  // namespace vt::test
