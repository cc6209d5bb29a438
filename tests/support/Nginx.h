// A real nginx for tests: started as a child process (master_process off,
// daemon off) with its own prefix, configuration, logs and temporary folders
// under a fresh temporary directory, serving one directory on one loopback
// address. The constructor waits until the server accepts connections; the
// destructor stops it and removes the temporary directory.
//
// A fixture that cannot start (nginx not installed, port 80 not bindable)
// reports why through skipReason(); tests then GTEST_SKIP() with that text,
// never pass silently. Used from the test's main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vt::test {

class Nginx {
public:
    struct Options {
        // Directory served at "/"; required.
        std::filesystem::path root;
        // Loopback address to listen on (127.x.y.z or ::1).
        std::string address = "127.0.0.1";
        // Listen on port 80 of the address instead of a free high port.
        bool port80 = false;
        // Serve TLS with this certificate and key (PEM files) when both are set.
        std::filesystem::path certFile;
        std::filesystem::path keyFile;
        // Extra directives placed inside the server block.
        std::string extraServerConfig;
        // Connections the server takes at once.
        int workerConnections = 256;
        // Extra directives placed inside the http block, after the server
        // block (further server blocks: name-based virtual hosts).
        std::string extraHttpConfig{};
        // A fixed port to listen on instead of a free high one (port80
        // takes precedence); 443 for https URLs without a port.
        uint16_t port = 0;
    };

    explicit Nginx(Options options);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // True when the server is up and accepting.
    bool running() const { return pid_ > 0; }
    // Why the server is not running (empty when it is).
    const std::string& skipReason() const { return reason_; }
    // Ends the server at once (SIGKILL), as a crash would, in the middle of
    // whatever it was sending.
    void Kill();

    const std::string& address() const { return options_.address; }
    uint16_t port() const { return port_; }
    // "http://address:port" + path (https with TLS); IPv6 addresses bracketed.
    std::string url(std::string_view path) const;

    // Path of the nginx binary (/usr/sbin/nginx unless VT_NGINX is set).
    static std::filesystem::path binary();

private:
    bool start();
    void stop();

    Options options_;
    std::filesystem::path dir_;
    std::string reason_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A free TCP port on the loopback address, found by binding port 0.
uint16_t FreeLoopbackPort(const std::string& address = "127.0.0.1");

}  // namespace vt::test
