// The stand-in's one worker thread: a curl_multi loop that runs every
// request's transfer, delivers status callbacks and enforces the time-outs.
//
// Order of one loop turn: run the tasks posted by callers, deliver queued
// status callbacks, let libcurl move the transfers on, finish the transfers
// libcurl reports done, fail the transfers whose time-out ran out, deliver
// the callbacks those steps queued, then wait in curl_multi_poll until a
// socket is ready, a task is posted (curl_multi_wakeup) or a deadline is due.
//
// Status callbacks are never called from inside a libcurl callback, so a
// callback may call any WinInet function, InternetCloseHandle included.
// The thread starts with the first root handle and is stopped and joined when
// the module is unloaded (or the process ends).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wininet/RequestObject.h"

namespace vt::wininet {

// At most this many idle keep-alive connections stay open for reuse.
inline constexpr int kMaxIdleConnections = 16;

class Worker {
public:
    static Worker& Instance();

    // Starts the thread if it is not running. Any thread.
    void EnsureStarted();
    // Queues a task for the worker thread. Any thread.
    void Post(std::function<void()> task);
    // Runs the task on the worker thread and waits for it; runs it inline on
    // the worker thread itself.
    void Run(const std::function<void()>& task);
    bool OnWorkerThread() const;

    // Queues a status callback for delivery on the worker thread (from any
    // thread: other threads post it).
    void Announce(std::shared_ptr<InternetObject> object, DWORD status, std::string info);

    // Worker thread only. Starts the request's transfer (ignored when the
    // request has been closed meanwhile).
    void StartTransfer(const std::shared_ptr<RequestObject>& request);
    // Worker thread only. Ends the request's transfer if it runs; true when
    // it had a connection to the server.
    bool AbortTransfer(const RequestObject* request);

    ~Worker();

    class Impl;

private:
    Worker();
    std::unique_ptr<Impl> impl_;
};

// The bytes of an INTERNET_ASYNC_RESULT, as status information.
std::string AsyncResult(DWORD_PTR result, DWORD error);

}  // namespace vt::wininet
