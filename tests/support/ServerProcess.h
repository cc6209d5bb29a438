// A real HTTP server other than nginx (lighttpd, busybox httpd, Python's
// http.server, ...) for tests: started as a child process with the command
// line the test gives, its output kept in a log file under a fresh
// temporary directory. The constructor waits (bounded) until the server
// accepts on its address and port; the destructor stops it and removes the
// directory.
//
// A server that cannot start (its program not installed, the port not
// bindable) reports why through skipReason(). Used from the test's main
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

class ServerProcess {
public:
    struct Options {
        // What the server is, for messages ("lighttpd").
        std::string name;
        // The program and its arguments; {dir} in any of them stands for
        // the server's own temporary directory (for configuration files).
        std::vector<std::string> argv;
        // Files written into that directory before the start: name, text
        // ({dir} replaced as above).
        std::vector<std::pair<std::string, std::string>> files;
        std::string address = "127.0.0.1";
        uint16_t port = 80;
        // The Debian package that brings the program, for the skip reason.
        std::string package;
    };

    explicit ServerProcess(Options options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& skipReason() const { return reason_; }
    // Ends the server at once (SIGKILL).
    void Kill();

private:
    bool start();
    void stop();
    std::string Expand(const std::string& text) const;

    Options options_;
    std::filesystem::path dir_;
    std::string reason_;
    pid_t pid_ = -1;
};

}  // namespace vt::test
