// The browser vthost page drives: a Chromium process started with a fresh
// profile and --remote-debugging-pipe=cbor, and the DevTools protocol spoken
// over its two pipe descriptors in its binary form (see Cbor.h): the
// browser then neither parses JSON text nor decodes Base64 for what it is
// sent, which for the long strings of a page is most of their cost. Callers
// see the messages as JSON values all the same.
// Both descriptors are watched by the calling thread's message loop, so
// replies and events arrive through the same pump that runs the controls.
// Used on the thread that started it only.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vtplatform.h"

namespace vthost::page {

using Json = nlohmann::json;

struct BrowserOptions {
    std::string executable;  // chromium unless VT_CHROMIUM names another
    bool headless = false;
    int width = 1024;
    int height = 768;
};

class DevToolsPipe {
public:
    // Reply of a command: `error` is null on success, else the protocol's
    // error object; `result` is the command's result object.
    using ReplyFn = std::function<void(const Json& result, const Json& error)>;
    // An event: method, params and the session it belongs to ("" for the
    // browser's own).
    using EventFn =
        std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;

    DevToolsPipe() = default;
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Makes the profile directory and starts the browser on about:blank.
    // false with `why` set when it cannot start.
    bool Start(const BrowserOptions& options, std::string* why);

    // Sends a command; `reply` (may be empty) runs when its answer arrives,
    // or with an error object when the browser goes away first.
    void Send(const std::string& method, Json params, const std::string& sessionId = {}, ReplyFn reply = {});

    // Sends a command whose params get one more member, `field`, a binary
    // value of `bytes`, written straight into the outgoing message as the
    // bytes themselves (where the protocol's JSON form would need Base64).
    void SendWithBinary(const std::string& method, const Json& params, const std::string& field,
                        std::string_view bytes, const std::string& sessionId = {}, ReplyFn reply = {});

    void SetEventHandler(EventFn fn) { onEvent_ = std::move(fn); }
    // Runs each time everything sent has been written to the browser (its
    // end of the pipe has read it), so that a sender of large messages can
    // hold one back until the one before has gone.
    void SetDrainedHandler(std::function<void()> fn) { onDrained_ = std::move(fn); }

    // True once the browser's end of the pipe has closed or the process ended.
    bool Closed() const { return closed_; }
    // Why the browser went away, when it did on its own.
    const std::string& CloseReason() const { return closeReason_; }
    // Seen Browser.close or the browser leaving: set by Close() too.
    void Close();

    // Leaves the profile directory (with the browser's log) in place.
    void KeepProfile() { keepProfile_ = true; }
    const std::string& ProfileDir() const { return profile_; }
    const std::string& LogPath() const { return log_; }
    pid_t Pid() const { return pid_; }

    // Bytes waiting to be written to the browser.
    size_t Pending() const { return out_.size() - outPos_; }

private:
    // Starts a message with `id`, `method` and `sessionId` in the outgoing
    // buffer, its "params" member left for the caller, which ends the
    // message with EndMessage; false (the reply told) once the browser has
    // gone.
    bool BeginMessage(const std::string& method, const std::string& sessionId, ReplyFn reply);
    void EndMessage();
    void OnReadable();
    void OnWritable();
    void Handle(std::string_view text);
    void Fail(const std::string& reason);
    void Reap(bool kill);
    void RemoveProfile();

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    VTWATCH readWatch_ = 0;
    VTWATCH writeWatch_ = 0;
    std::string profile_;
    std::string log_;
    std::string in_;
    std::string out_;
    size_t outPos_ = 0;
    size_t message_ = 0;  // where the message being written opens in out_
    int nextId_ = 1;
    std::map<int, ReplyFn> replies_;
    EventFn onEvent_;
    std::function<void()> onDrained_;
    bool closed_ = false;
    bool keepProfile_ = false;
    std::string closeReason_;
};

}  // namespace vthost::page
