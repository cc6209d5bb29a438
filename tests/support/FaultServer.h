// A small scriptable HTTP server for the faults nginx will not produce:
// canned replies sent with pacing (N bytes every M ms), pauses, resets
// (SO_LINGER 0), a close before any byte, malformed or unterminated header
// blocks, wrong Content-Length, never answering. It listens on a loopback
// address, serves each connection with the same scenario (one connection at a
// time, on its own thread) and records the requests it received: the exact
// bytes of the first, the first line of each.
//
// A scenario is data, one small file per case under tests/data/faults/:
//
//   # comment
//   @request            expected request; each following line + CR LF
//   GET /x HTTP/1.1
//   Host: {host}         {host} is address:port, {port} the port
//
//   @request-raw        appended to the expected request, escapes decoded
//   a=1&b=2              (\r \n \t \\ \xNN), no line ends added
//   @send               each following line is sent followed by CR LF
//   @send-raw           following lines are sent escape-decoded, no line ends
//   @pace 10 100        later sends go out 10 bytes every 100 ms (0 0: off)
//   @fill 4096          send 4096 bytes of a repeating a..z pattern
//   @pause 200          wait 200 ms
//   @reset              abortive close (RST)
//   @close              orderly close (also what happens after the last step)
//   @hang               send nothing more; hold the connection until the
//                       client closes it or the server stops
//
// @pace, @fill and @pause keep the current text block open: lines after them
// go on being sent (or expected) as before.
//
// The server reads the request head up to CR LF CR LF and then as many body
// bytes as its Content-Length says (bounded by a 5 s read time-out) before it
// runs the steps. Thread-safety: the accessors may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::test {

struct FaultStep {
    enum class Kind { Send, Pace, Pause, Reset, Close, Hang };
    Kind kind = Kind::Send;
    std::string data;  // Send
    int bytes = 0;     // Pace: bytes per burst
    int ms = 0;        // Pace: interval; Pause: duration
};

struct FaultScenario {
    std::string expectedRequest;  // with {host}/{port} placeholders
    std::vector<FaultStep> steps;

    // Parses the text of a scenario; throws std::runtime_error with the line
    // number on a malformed directive.
    static FaultScenario Parse(std::string_view text);
    // Reads tests/data/faults/<name>.txt (or an absolute path).
    static FaultScenario Load(const std::filesystem::path& nameOrPath);
};

class FaultServer {
public:
    explicit FaultServer(FaultScenario scenario, std::string address = "127.0.0.1", uint16_t port = 0);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    // "http://address:port" + path.
    std::string url(std::string_view path) const;
    // The expected request with its placeholders filled in for this server.
    std::string expectedRequest() const;

    // Exact bytes of the first request received (empty before one arrived).
    std::string firstRequest() const;
    // The first line of every request received so far, oldest first,
    // without its line end (all of it when it has none).
    std::vector<std::string> requestLines() const;
    // Waits until `count` connections have been served to their end.
    bool waitServed(int count, std::chrono::milliseconds timeout) const;
    int connections() const;

private:
    void run();
    void serve(int fd);
    bool sendPaced(int fd, std::string_view data, int paceBytes, int paceMs);
    bool waitStop(std::chrono::milliseconds ms);

    FaultScenario scenario_;
    std::string address_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::string firstRequest_;
    std::vector<std::string> requestLines_;
    int served_ = 0;
    int accepted_ = 0;
};

}  // namespace vt::test
