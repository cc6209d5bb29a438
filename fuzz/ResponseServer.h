// The peer of the response fuzzer: a TCP server on port 80 of one loopback
// address, in a private network namespace of the process, that answers each
// connection with the bytes it was armed with, written in the chunks given
// (with a short pause between them, so they tend to arrive as separate
// reads), and then closes.
//
// Kept apart from the platform headers: it needs the C library's sockets.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vt::fuzz {

// Moves the calling process into a new network namespace whose only
// interface is loopback, brought up. Aborts when that is not possible
// (it needs CAP_SYS_ADMIN): the fuzzed responses may name any host, and
// nothing may reach beyond loopback.
void EnterPrivateNetwork();

class ResponseServer {
public:
    // Listens on address:80; aborts when that fails.
    explicit ResponseServer(const std::string& address);
    ~ResponseServer();
    ResponseServer(const ResponseServer&) = delete;
    ResponseServer& operator=(const ResponseServer&) = delete;

    // What every following connection gets.
    void Arm(std::vector<std::string> chunks);
    // Connections answered so far.
    unsigned Served() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vt::fuzz
