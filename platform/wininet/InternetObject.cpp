/*
 * Holds the state common to all handle objects: the parent link, inherited settings, weak links to
 * children, and the callback gate. Two mutexes split the work: mutex_ guards the settings and the
 * child list, gateMutex_ the count of running callbacks. Notify counts itself in, calls out
 * through Invoke and counts itself out; ShutGate blocks new calls and waits for that count to
 * drain. NotifyFinal goes round the gate, so it still gets through after ShutGate.
 */
#include "wininet/InternetObject.h"

#include <algorithm>
#include <utility>

namespace vt::wininet {

namespace {

// The objects whose callback the current thread is inside, innermost last;
// lets a callback close its own handle without waiting for itself.
thread_local std::vector<const InternetObject*> t_inCallback;

}  // namespace

// Callback and time-outs are copied from the parent once, at creation; later changes on the parent
// do not reach existing children. The body must use parent_, since the parameter has been moved
// from.
InternetObject::InternetObject(HandleKind kind, std::shared_ptr<InternetObject> parent, DWORD_PTR context)
    : kind_(kind), parent_(std::move(parent)), context_(context) {
    if (parent_) {
        callback_ = parent_->Callback();
        timeouts_ = parent_->CurrentTimeouts();
    }
}

const InternetObject& InternetObject::Root() const {
    const InternetObject* o = this;
    while (o->parent_)
        o = o->parent_.get();
    return *o;
}

// The cast relies on the top of every parent chain being a RootObject, so any other kind must be
// built with a parent.
bool InternetObject::Async() const {
    return (static_cast<const RootObject&>(Root()).flags & INTERNET_FLAG_ASYNC) != 0;
}

DWORD_PTR InternetObject::Context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void InternetObject::SetContext(DWORD_PTR context) {
    std::lock_guard lock(mutex_);
    context_ = context;
}

INTERNET_STATUS_CALLBACK InternetObject::Callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

INTERNET_STATUS_CALLBACK InternetObject::ExchangeCallback(INTERNET_STATUS_CALLBACK callback) {
    std::lock_guard lock(mutex_);
    return std::exchange(callback_, callback);
}

Timeouts InternetObject::CurrentTimeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

namespace {

DWORD* TimeoutField(Timeouts& t, DWORD option) {
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            return &t.connect;
        case INTERNET_OPTION_SEND_TIMEOUT:
            return &t.send;
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
            return &t.receive;
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
            return &t.dataSend;
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
            return &t.dataReceive;
        default:
            return nullptr;
    }
}

}  // namespace

bool InternetObject::SetTimeout(DWORD option, DWORD value) {
    std::lock_guard lock(mutex_);
    DWORD* field = TimeoutField(timeouts_, option);
    if (!field)
        return false;
    *field = value;
    return true;
}

bool InternetObject::QueryTimeout(DWORD option, DWORD& value) const {
    std::lock_guard lock(mutex_);
    // TimeoutField needs a mutable struct, so this const method looks the field up in a copy.
    Timeouts copy = timeouts_;
    DWORD* field = TimeoutField(copy, option);
    if (!field)
        return false;
    value = *field;
    return true;
}

bool InternetObject::AddChild(const std::shared_ptr<InternetObject>& child) {
    std::lock_guard lock(mutex_);
    if (closing_)
        return false;
    // Children are held weakly and leave no notice when they die; dropping expired links here
    // keeps the list from growing on a long-lived parent.
    std::erase_if(children_, [](const std::weak_ptr<InternetObject>& w) { return w.expired(); });
    children_.push_back(child);
    return true;
}

// closing_ is set under the same lock AddChild takes, so a child is either in the returned list or
// refused, never missed. A second call returns an empty list.
std::vector<std::shared_ptr<InternetObject>> InternetObject::BeginClose() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    std::vector<std::shared_ptr<InternetObject>> out;
    for (auto& w : children_) {
        if (auto c = w.lock())
            out.push_back(std::move(c));
    }
    children_.clear();
    return out;
}

void InternetObject::Invoke(DWORD status, const void* info, DWORD length) {
    INTERNET_STATUS_CALLBACK cb;
    DWORD_PTR ctx;
    {
        // Callback and context are read together, then the lock is released, so the callback may
        // itself call SetContext or ExchangeCallback on this object without deadlock.
        std::lock_guard lock(mutex_);
        cb = callback_;
        ctx = context_;
    }
    if (!cb || cb == INTERNET_INVALID_STATUS_CALLBACK)
        return;
    t_inCallback.push_back(this);
    cb(handle_, ctx, status, const_cast<void*>(info), length);
    t_inCallback.pop_back();
}

void InternetObject::Notify(DWORD status, const void* info, DWORD length) {
    {
        std::lock_guard gate(gateMutex_);
        if (gateShut_)
            return;
        // The gate test and the increment share one lock: ShutGate either sees this call counted
        // or makes it return early.
        ++running_;
    }
    Invoke(status, info, length);
    {
        std::lock_guard gate(gateMutex_);
        --running_;
    }
    gateIdle_.notify_all();
}

void InternetObject::ShutGate() {
    // Counts how often this thread is already inside this object's callback. Closing from within
    // one gives own = 1; with running_ at 2 the wait lasts until the other thread's call returns
    // and running_ drops to 1.
    const int own = static_cast<int>(std::count(t_inCallback.begin(), t_inCallback.end(), this));
    std::unique_lock gate(gateMutex_);
    gateShut_ = true;
    gateIdle_.wait(gate, [&] { return running_ <= own; });
}

void InternetObject::NotifyFinal(DWORD status, const void* info, DWORD length) {
    Invoke(status, info, length);
}

RootObject::RootObject(std::string agentName, DWORD access, std::string proxyList, std::string bypassList,
                       DWORD openFlags)
    : InternetObject(HandleKind::Root, nullptr, 0),
      agent(std::move(agentName)),
      accessType(access),
      proxy(std::move(proxyList)),
      bypass(std::move(bypassList)),
      flags(openFlags) {}

ConnectionObject::ConnectionObject(std::shared_ptr<InternetObject> rootObject, DWORD_PTR ctx,
                                   std::string hostName, INTERNET_PORT serverPort, std::string userName,
                                   std::string pass, DWORD connectFlags)
    : InternetObject(HandleKind::Connection, std::move(rootObject), ctx),
      host(std::move(hostName)),
      port(serverPort),
      user(std::move(userName)),
      password(std::move(pass)),
      flags(connectFlags) {}

}  // namespace vt::wininet
