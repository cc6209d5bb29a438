// The objects behind the stand-in's handles: a root (InternetOpenA), a
// connection (InternetConnectA) and a request (HttpOpenRequestA), and the
// gate through which every status callback for one of them passes.
//
// Threads: an object is created on a caller's thread and shared with the
// worker thread through std::shared_ptr. Fields marked "worker only" are
// touched by the worker thread alone; the rest sit behind the object's
// mutex, which is never held while calling out (callbacks, libcurl).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wininet/WinInetApi.h"

namespace vt::wininet {

enum class HandleKind { Root, Connection, Request };

// The five time-out options, in milliseconds; 0 or INFINITE mean no limit.
struct Timeouts {
    DWORD connect = 60000;
    DWORD send = 30000;
    DWORD receive = 30000;
    DWORD dataSend = 30000;
    DWORD dataReceive = 30000;
};

class InternetObject {
public:
    InternetObject(HandleKind kind, std::shared_ptr<InternetObject> parent, DWORD_PTR context);
    virtual ~InternetObject() = default;
    InternetObject(const InternetObject&) = delete;
    InternetObject& operator=(const InternetObject&) = delete;

    HandleKind Kind() const { return kind_; }
    const std::shared_ptr<InternetObject>& Parent() const { return parent_; }
    HINTERNET Handle() const { return handle_; }
    void SetHandle(HINTERNET h) { handle_ = h; }
    // The root handle this object descends from (itself for a root).
    const InternetObject& Root() const;
    bool Async() const;

    DWORD_PTR Context() const;
    void SetContext(DWORD_PTR context);
    INTERNET_STATUS_CALLBACK Callback() const;
    INTERNET_STATUS_CALLBACK ExchangeCallback(INTERNET_STATUS_CALLBACK callback);
    Timeouts CurrentTimeouts() const;
    // Sets one time-out option; false for an option that is not a time-out.
    bool SetTimeout(DWORD option, DWORD value);
    bool QueryTimeout(DWORD option, DWORD& value) const;

    // Children are kept so that closing a parent closes them; returns false
    // once this object is closing (no new child may be made).
    bool AddChild(const std::shared_ptr<InternetObject>& child);
    // Marks the object closing and hands out its children, which stay open.
    std::vector<std::shared_ptr<InternetObject>> BeginClose();

    // Calls the status callback unless the gate is shut; the call runs with
    // no lock held. Safe from any thread.
    void Notify(DWORD status, const void* info, DWORD length);
    // Shuts the gate and waits until no callback for this object is running,
    // except the one the calling thread may itself be inside.
    void ShutGate();
    // Calls the callback one last time after the gate is shut (for
    // INTERNET_STATUS_HANDLE_CLOSING on the closing thread).
    void NotifyFinal(DWORD status, const void* info, DWORD length);

protected:
    mutable std::mutex mutex_;

private:
    // Calls the callback with no lock held, marking the thread as inside it.
    void Invoke(DWORD status, const void* info, DWORD length);

    const HandleKind kind_;
    const std::shared_ptr<InternetObject> parent_;
    HINTERNET handle_ = nullptr;
    DWORD_PTR context_;
    INTERNET_STATUS_CALLBACK callback_ = nullptr;
    Timeouts timeouts_;
    std::vector<std::weak_ptr<InternetObject>> children_;
    bool closing_ = false;

    std::mutex gateMutex_;
    std::condition_variable gateIdle_;
    int running_ = 0;
    bool gateShut_ = false;
};

class RootObject : public InternetObject {
public:
    RootObject(std::string agent, DWORD accessType, std::string proxy, std::string bypass, DWORD flags);
    const std::string agent;
    const DWORD accessType;
    const std::string proxy;
    const std::string bypass;
    const DWORD flags;
};

class ConnectionObject : public InternetObject {
public:
    ConnectionObject(std::shared_ptr<InternetObject> root, DWORD_PTR context, std::string host,
                     INTERNET_PORT port, std::string user, std::string password, DWORD flags);
    const std::string host;
    const INTERNET_PORT port;
    const std::string user;
    const std::string password;
    const DWORD flags;
};

}  // namespace vt::wininet
