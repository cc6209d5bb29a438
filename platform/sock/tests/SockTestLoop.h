// Loop helpers shared by the socket tests: a bounded pump and a socket that
// records its notifications.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "afxsock.h"
#include "user/Pump.h"

namespace socktest {

// Pumps the calling thread's loop until done() holds or `limit` passes (the
// reaper); returns done().
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return VtPumpUntil(done, static_cast<DWORD>(limit.count())) != FALSE;
}

struct Note {
    char kind;  // C connect, S send, R receive, X close, A accept
    int error;
    bool operator==(const Note&) const = default;
};

inline std::string Kinds(const std::vector<Note>& notes) {
    std::string out;
    for (const auto& n : notes)
        out += n.kind;
    return out;
}

// Records every notification. With autoRead it reads once per OnReceive
// (readSize bytes at most) and reads until nothing is left in OnClose, the
// way the request control does. `hook` runs last and may delete the socket.
class Recorder : public CAsyncSocket {
public:
    std::vector<Note> notes;
    std::string data;
    bool autoRead = true;
    int readSize = 20480;
    int lastReceive = 0;
    std::function<void(Recorder*, char, int)> hook;

    bool Has(char kind) const {
        for (const auto& n : notes)
            if (n.kind == kind)
                return true;
        return false;
    }

protected:
    void OnConnect(int e) override { Record('C', e); }
    void OnSend(int e) override { Record('S', e); }
    void OnAccept(int e) override { Record('A', e); }
    void OnReceive(int e) override {
        if (autoRead && e == 0)
            ReadOnce();
        Record('R', e);
    }
    void OnClose(int e) override {
        if (autoRead && e == 0)
            while (ReadOnce() > 0) {
            }
        Record('X', e);
    }

private:
    int ReadOnce() {
        std::string buf(static_cast<size_t>(readSize), '\0');
        lastReceive = Receive(buf.data(), readSize);
        if (lastReceive > 0)
            data.append(buf.data(), static_cast<size_t>(lastReceive));
        return lastReceive;
    }
    void Record(char kind, int e) {
        notes.push_back({kind, e});
        // A copy runs, because the hook may delete this socket and with it
        // the member it was called through.
        if (hook) {
            auto run = hook;
            run(this, kind, e);
        }
    }
};

}  // namespace socktest
