#include "wininet/Worker.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/WinError.h"
#include "wininet/ErrorTable.h"
#include "wininet/HandleTable.h"
#include "wininet/TextCompare.h"

namespace vt::wininet {

using Clock = std::chrono::steady_clock;

std::string AsyncResult(DWORD_PTR result, DWORD error) {
    INTERNET_ASYNC_RESULT r{};
    r.dwResult = result;
    r.dwError = error;
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

namespace {

std::string DwordInfo(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string TextInfo(std::string_view text) {
    std::string s(text);
    s.push_back('\0');
    return s;
}

bool Unlimited(DWORD ms) {
    return ms == 0 || ms == INFINITE;
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a Location value names, relative to the URL it came from.
std::string ResolveLocation(const std::string& base, const std::string& location) {
    std::string out = location;
    CURLU* u = curl_url();
    if (!u)
        return out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
    }
    curl_free(text);
    curl_url_cleanup(u);
    return out;
}

}  // namespace

// One transfer as the worker sees it. Worker thread only.
class Transfer {
public:
    // What the transfer waits for, which decides the time-out that bounds
    // the wait: the connection, the request to go out, the response
    // headers, the body.
    enum class Phase { Connecting, Sending, Headers, Body };

    // Every change of phase comes through here, so that they can be traced
    // in one place; a new phase starts its wait afresh.
    void Enter(Phase next) {
        phase_ = next;
        lastActivity = Clock::now();
    }
    Phase CurrentPhase() const { return phase_; }

    std::shared_ptr<RequestObject> request;
    class Worker::Impl* owner = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Timeouts timeouts;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    std::string url;  // of the current hop, for resolving redirects
    bool follow = true;
    bool connectedOnce = false;  // a connection was made (for 50/51 on close)
    // Paused while the reader's buffer is full (see RequestObject).
    bool paused = false;
    bool socketThisHop = false;
    // The request of this hop is going out (SENDING_REQUEST announced): what
    // libcurl sends before it, such as a proxy's CONNECT, is not counted.
    bool sendingThisHop = false;
    // The request of this hop has gone out whole (REQUEST_SENT announced).
    bool sentThisHop = false;
    // What of this hop's request has gone out, as libcurl's debug callback
    // tells it: the end of the header block, header and body bytes.
    std::string headTail;
    bool headSent = false;
    size_t bytesSent = 0;
    curl_off_t bodySent = 0;
    bool inBlock = false;
    bool headersDone = false;
    long status = 0;
    std::vector<std::string> block;
    // The Content-Length of the current header block, as received.
    std::optional<std::string> contentLength;
    // The error to end with when a callback stops the transfer.
    DWORD failure = 0;

    ~Transfer() {
        if (headers)
            curl_slist_free_all(headers);
    }

private:
    Phase phase_ = Phase::Connecting;
};

namespace {

// False for a Content-Length line that cannot frame the body of the block
// it is in: a value that is not a number, or one that differs from an
// earlier line's. libcurl would take such a value by whatever digits it
// begins with (nothing for "0x4", 12 for "12abc") and read the body short,
// then keep the connection with the rest of it unread; it cannot be told,
// for one reply alone, to read to the close instead. Replies without a
// body (HEAD, 1xx, 204, 304) have nothing to frame.
bool FramesBody(Transfer& t, std::string_view line) {
    if (!StartsWithNoCase(line, "Content-Length:"))
        return true;
    if (t.request->spec.verb == "HEAD" || (t.status >= 100 && t.status < 200) || t.status == 204 ||
        t.status == 304) {
        return true;
    }
    std::string_view value = line.substr(15);
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view{} : value.substr(first);
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    const bool number = !value.empty() &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number || (t.contentLength && *t.contentLength != value))
        return false;
    t.contentLength = std::string(value);
    return true;
}

}  // namespace

class Worker::Impl {
public:
    struct Announcement {
        std::shared_ptr<InternetObject> object;
        DWORD status;
        std::string info;
    };

    Impl() {
        // The block pool must outlive this thread, which returns blocks to
        // it: made first, it is destroyed after the worker at unload.
        ByteQueue::TrimPool();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        // Idle keep-alive connections stay in the multi handle's cache for
        // reuse; a cap keeps a burst of requests from leaving hundreds of
        // them (and their descriptors) open afterwards.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxIdleConnections));
    }
    ~Impl() {
        Stop();
        curl_multi_cleanup(multi_);
    }

    void EnsureStarted() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable())
            return;
        stopping_ = false;
        thread_ = std::thread([this] { Loop(); });
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable())
                return;
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        curl_multi_wakeup(multi_);
    }

    bool OnWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

    void Announce(std::shared_ptr<InternetObject> object, DWORD status, std::string info) {
        pending_.push_back({std::move(object), status, std::move(info)});
    }

    void StartTransfer(const std::shared_ptr<RequestObject>& request);
    bool AbortTransfer(const RequestObject* request);

    // libcurl callbacks; they only record and queue.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int OnPrereq(void* user, char* primaryIp, char* localIp, int primaryPort, int localPort);
    static int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow);
    static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);

private:
    void Loop();
    void RunTasks();
    void Deliver();
    static void GiveResponseInfo(const Announcement& a);
    void CollectDone();
    void CheckDeadlines();
    // Transfers paused for a full buffer go on once a reader has made room.
    void ResumeReadTransfers();
    int WaitMs() const;
    void Finish(Transfer& t, DWORD error, std::string responseInfo = {});
    void EndRequest(const std::shared_ptr<RequestObject>& request, DWORD error, std::string responseInfo);
    void RequestSent(Transfer& t);
    // false when the block ends the transfer (t.failure says why).
    bool EndBlock(Transfer& t);
    void Configure(Transfer& t);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> workerId_{};
    // Worker thread only from here on.
    std::vector<Announcement> pending_;
    std::map<const RequestObject*, std::unique_ptr<Transfer>> active_;
    // Spare body memory is given back this long after the last transfer.
    static constexpr std::chrono::seconds kTrimAfter{2};
    Clock::time_point lastBusy_ = Clock::now();
    bool trimmed_ = true;
};

void Worker::Impl::Loop() {
    workerId_ = std::this_thread::get_id();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        RunTasks();
        ResumeReadTransfers();
        Deliver();
        int running = 0;
        curl_multi_perform(multi_, &running);
        CollectDone();
        CheckDeadlines();
        Deliver();
        if (!active_.empty()) {
            lastBusy_ = Clock::now();
            trimmed_ = false;
        } else if (!trimmed_ && Clock::now() - lastBusy_ > kTrimAfter) {
            ByteQueue::TrimPool();
            trimmed_ = true;
        }
        curl_multi_poll(multi_, nullptr, 0, WaitMs(), nullptr);
    }
    // Handles left open at unload: end their transfers quietly.
    for (auto& [request, t] : active_) {
        curl_multi_remove_handle(multi_, t->easy);
        curl_easy_cleanup(t->easy);
    }
    active_.clear();
    pending_.clear();
    workerId_ = std::thread::id{};
}

void Worker::Impl::RunTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks)
        task();
}

void Worker::Impl::Deliver() {
    // A callback may queue more (a handle it creates, a send it starts);
    // those go out in the next round, in order.
    while (!pending_.empty()) {
        std::vector<Announcement> batch;
        batch.swap(pending_);
        for (auto& a : batch) {
            GiveResponseInfo(a);
            a.object->Notify(a.status, a.info.data(), static_cast<DWORD>(a.info.size()));
        }
    }
}

// A callback told of an extended error finds its details on this thread, as
// a caller told of it by a failed call finds them on its own.
void Worker::Impl::GiveResponseInfo(const Announcement& a) {
    if (a.status != INTERNET_STATUS_REQUEST_COMPLETE || a.object->Kind() != HandleKind::Request ||
        a.info.size() < sizeof(INTERNET_ASYNC_RESULT)) {
        return;
    }
    INTERNET_ASYNC_RESULT result;
    std::memcpy(&result, a.info.data(), sizeof result);
    if (result.dwError == ERROR_INTERNET_EXTENDED_ERROR) {
        SetLastResponseInfo(result.dwError, static_cast<const RequestObject&>(*a.object).ResponseInfo());
    }
}

int Worker::Impl::WaitMs() const {
    long curlMs = -1;
    curl_multi_timeout(multi_, &curlMs);
    int ms = 1000;
    if (curlMs >= 0 && curlMs < ms)
        ms = static_cast<int>(curlMs);
    // Our own idle deadlines are checked at least every 50 ms while a
    // transfer runs.
    if (!active_.empty())
        ms = std::min(ms, 50);
    return ms;
}

void Worker::Impl::CollectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        if (!t)
            continue;
        CURLcode code = msg->data.result;
        DWORD error = 0;
        std::string responseInfo;
        if (t->failure != 0) {
            error = t->failure;
        } else if (code != CURLE_OK) {
            long osErrno = 0;
            long verifyResult = 0;
            curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
            curl_easy_getinfo(t->easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            error = ErrorFromCurl(code, osErrno, verifyResult);
            // A connection that ends inside the header block leaves no
            // response to speak of.
            if (!t->headersDone && error == ERROR_INTERNET_CONNECTION_ABORTED)
                error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            if (error == ERROR_INTERNET_EXTENDED_ERROR)
                responseInfo = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
        } else if (!t->headersDone) {
            error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        }
        Finish(*t, error, std::move(responseInfo));
    }
}

void Worker::Impl::ResumeReadTransfers() {
    for (auto& [request, t] : active_) {
        if (!t->paused || !t->request->TakeResume())
            continue;
        t->paused = false;
        // The wait was the reader's, not the server's.
        t->lastActivity = Clock::now();
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
}

void Worker::Impl::CheckDeadlines() {
    const auto now = Clock::now();
    std::vector<Transfer*> expired;
    for (auto& [request, t] : active_) {
        DWORD limit = 0;
        switch (t->CurrentPhase()) {
            case Transfer::Phase::Connecting:
                break;  // libcurl's connect time-out
            case Transfer::Phase::Sending: {
                bool bodyLeft = t->uploaded < static_cast<curl_off_t>(t->request->spec.body.size());
                limit = bodyLeft ? t->timeouts.dataSend : t->timeouts.receive;
                if (bodyLeft && Unlimited(limit))
                    limit = t->timeouts.send;
                break;
            }
            case Transfer::Phase::Headers:
                limit = t->timeouts.receive;
                break;
            case Transfer::Phase::Body:
                // A paused transfer waits for its reader, not for the server.
                limit = t->paused ? INFINITE : t->timeouts.dataReceive;
                break;
        }
        if (Unlimited(limit))
            continue;
        if (now - t->lastActivity >= std::chrono::milliseconds(limit))
            expired.push_back(t.get());
    }
    for (Transfer* t : expired)
        Finish(*t, ERROR_INTERNET_TIMEOUT);
}

// Every end of a transfer comes through here: success, failure, time-out.
void Worker::Impl::Finish(Transfer& t, DWORD error, std::string responseInfo) {
    auto request = t.request;
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    active_.erase(request.get());  // destroys t
    EndRequest(request, error, std::move(responseInfo));
}

// The request learns its end; a pending read completes (with the end, or
// with nothing for a failure) and the one failure, or the end to a reader
// left waiting, is announced.
void Worker::Impl::EndRequest(const std::shared_ptr<RequestObject>& request, DWORD error,
                              std::string responseInfo) {
    request->Finish(error, std::move(responseInfo));
    const bool readDone = request->CompleteRead();
    const bool readerWaiting = request->TakeReaderWaiting();
    if (error != 0) {
        Announce(request, INTERNET_STATUS_REQUEST_COMPLETE, AsyncResult(FALSE, error));
        return;
    }
    for (bool told : {readDone, readerWaiting}) {
        if (told)
            Announce(request, INTERNET_STATUS_REQUEST_COMPLETE, AsyncResult(TRUE, 0));
    }
}

bool Worker::Impl::AbortTransfer(const RequestObject* request) {
    auto it = active_.find(request);
    if (it == active_.end())
        return false;
    Transfer& t = *it->second;
    const bool connected = t.connectedOnce;
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    t.request->Finish(ERROR_INTERNET_OPERATION_CANCELLED);
    active_.erase(it);
    return connected;
}

void Worker::Impl::Configure(Transfer& t) {
    const RequestSpec& spec = t.request->spec;
    const auto& root = static_cast<const RootObject&>(t.request->Root());
    const auto& connection = static_cast<const ConnectionObject&>(*t.request->Parent());
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, spec.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    // The debug callback is how libcurl tells what has gone out (for
    // REQUEST_SENT); with it, nothing is written to stderr.
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (!Unlimited(t.timeouts.connect)) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeouts.connect));
    }
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     spec.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (spec.verb == "GET" && spec.body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (spec.verb == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (spec.verb == "POST" || !spec.body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, spec.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
        }
        if (spec.verb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, spec.verb.c_str());
    }

    // The header block is the caller's lines plus what WinInet itself sends;
    // libcurl's own defaults that WinInet would not send are switched off.
    auto has = [&](std::string_view name) {
        return std::any_of(spec.headerLines.begin(), spec.headerLines.end(),
                           [&](const std::string& line) { return StartsWithNoCase(line, name); });
    };
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str()))
            list = next;
    };
    if (!has("Expect:"))
        add("Expect:");
    if (!has("Content-Type:"))
        add("Content-Type:");
    if (!has("Accept:")) {
        std::string accept;
        for (const auto& type : spec.acceptTypes)
            accept += (accept.empty() ? "" : ", ") + type;
        add(accept.empty() ? std::string("Accept:") : "Accept: " + accept);
    }
    for (const auto& line : spec.headerLines) {
        // "Name:" with nothing after it means an empty value to WinInet, but
        // "remove this header" to libcurl, whose spelling is "Name;".
        auto colon = line.find(':');
        if (colon != std::string::npos && line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
            add(line.substr(0, colon) + ";");
        } else {
            add(line);
        }
    }
    t.headers = list;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (!spec.referrer.empty())
        curl_easy_setopt(e, CURLOPT_REFERER, spec.referrer.c_str());
    if (!root.agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, root.agent.c_str());

    switch (root.accessType) {
        case INTERNET_OPEN_TYPE_DIRECT:
            curl_easy_setopt(e, CURLOPT_PROXY, "");
            break;
        case INTERNET_OPEN_TYPE_PROXY:
            curl_easy_setopt(e, CURLOPT_PROXY, root.proxy.c_str());
            if (!root.bypass.empty())
                curl_easy_setopt(e, CURLOPT_NOPROXY, root.bypass.c_str());
            break;
        default:
            break;  // preconfigured: libcurl reads http_proxy, https_proxy, no_proxy
    }
    if (!connection.user.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, connection.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, connection.password.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    if (const char* ca = std::getenv("VT_WININET_CAFILE"); ca && *ca) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    } else if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
        curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    }
    if (spec.flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID)
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
}

void Worker::Impl::StartTransfer(const std::shared_ptr<RequestObject>& request) {
    // Closed before the worker got to it: nothing to do.
    if (HandleTable::Instance().Find(request->Handle()) != request)
        return;
    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->owner = this;
    t->timeouts = request->CurrentTimeouts();
    t->url = request->spec.url;
    t->follow = (request->spec.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    t->easy = curl_easy_init();
    if (!t->easy) {
        EndRequest(request, ERROR_NOT_ENOUGH_MEMORY, {});
        return;
    }
    Configure(*t);
    const auto& connection = static_cast<const ConnectionObject&>(*request->Parent());
    Announce(request, INTERNET_STATUS_RESOLVING_NAME, TextInfo(connection.host));
    t->lastActivity = Clock::now();
    CURL* easy = t->easy;
    active_[request.get()] = std::move(t);
    curl_multi_add_handle(multi_, easy);
}

curl_socket_t Worker::Impl::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text,
                  sizeof text);
    } else if (address->family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text,
                  sizeof text);
    }
    t.owner->Announce(t.request, INTERNET_STATUS_NAME_RESOLVED, TextInfo(text));
    t.owner->Announce(t.request, INTERNET_STATUS_CONNECTING_TO_SERVER, TextInfo(text));
    t.socketThisHop = true;
    t.lastActivity = Clock::now();
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int Worker::Impl::OnPrereq(void* user, char* primaryIp, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.connectedOnce && !t.socketThisHop) {
        // A connection kept alive from an earlier request: the steps before
        // it are announced all the same, so every request tells one story.
        t.owner->Announce(t.request, INTERNET_STATUS_NAME_RESOLVED, TextInfo(primaryIp));
        t.owner->Announce(t.request, INTERNET_STATUS_CONNECTING_TO_SERVER, TextInfo(primaryIp));
    }
    if (t.socketThisHop || !t.connectedOnce) {
        t.owner->Announce(t.request, INTERNET_STATUS_CONNECTED_TO_SERVER, TextInfo(primaryIp));
    }
    t.connectedOnce = true;
    t.socketThisHop = false;
    t.sendingThisHop = true;
    t.headTail.clear();
    t.headSent = false;
    t.bytesSent = 0;
    t.bodySent = 0;
    t.owner->Announce(t.request, INTERNET_STATUS_SENDING_REQUEST, {});
    t.Enter(Transfer::Phase::Sending);
    return CURL_PREREQFUNC_OK;
}

int Worker::Impl::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.sendingThisHop || t.sentThisHop || (type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_OUT))
        return 0;
    t.bytesSent += size;
    if (type == CURLINFO_HEADER_OUT) {
        // The block may go out in pieces; it is whole at its empty line.
        t.headTail.append(data, size);
        if (t.headTail.size() > 4)
            t.headTail.erase(0, t.headTail.size() - 4);
        t.headSent = t.headTail == "\r\n\r\n";
    } else {
        t.bodySent += static_cast<curl_off_t>(size);
    }
    if (t.headSent && t.bodySent >= static_cast<curl_off_t>(t.request->spec.body.size()))
        t.owner->RequestSent(t);
    return 0;
}

// The request of this hop has gone out: it is told as sent, and the wait for
// the response begins (and is told too). A response that comes before the
// request seemed whole tells the same, first.
void Worker::Impl::RequestSent(Transfer& t) {
    if (t.sentThisHop)
        return;
    t.sentThisHop = true;
    Announce(t.request, INTERNET_STATUS_REQUEST_SENT, DwordInfo(static_cast<DWORD>(t.bytesSent)));
    Announce(t.request, INTERNET_STATUS_RECEIVING_RESPONSE, {});
    t.Enter(Transfer::Phase::Headers);
}

int Worker::Impl::OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto& t = *static_cast<Transfer*>(user);
    if (dlNow != t.downloaded || ulNow != t.uploaded) {
        t.downloaded = dlNow;
        t.uploaded = ulNow;
        t.lastActivity = Clock::now();
    }
    return 0;
}

size_t Worker::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    t.lastActivity = Clock::now();
    if (t.headersDone)
        return n;  // trailers
    if (!t.inBlock) {
        if (!line.starts_with("HTTP/"))
            return n;
        t.inBlock = true;
        t.block.clear();
        t.status = 0;
        if (auto sp = line.find(' '); sp != std::string_view::npos) {
            t.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        }
        t.contentLength.reset();
        t.owner->RequestSent(t);
        t.block.emplace_back(line);
        return n;
    }
    if (line.empty()) {
        t.inBlock = false;
        return t.owner->EndBlock(t) ? n : 0;
    }
    if (!FramesBody(t, line)) {
        // Stops the transfer (CURLE_WRITE_ERROR); it ends with this error
        // and its connection is closed, not kept.
        t.failure = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return 0;
    }
    t.block.emplace_back(line);
    return n;
}

bool Worker::Impl::EndBlock(Transfer& t) {
    if (t.status >= 100 && t.status < 200)
        return true;  // interim response; the real one follows
    if (t.follow && IsRedirect(t.status)) {
        for (const auto& line : t.block) {
            if (!StartsWithNoCase(line, "Location:"))
                continue;
            std::string location = line.substr(9);
            location.erase(0, location.find_first_not_of(" \t"));
            std::string next = ResolveLocation(t.url, location);
            // Leaving https for plain http needs the caller's consent; the
            // transfer stops before libcurl follows.
            if (StartsWithNoCase(t.url, "https:") && StartsWithNoCase(next, "http:") &&
                (t.request->spec.flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP) == 0) {
                t.failure = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
                return false;
            }
            t.url = std::move(next);
            Announce(t.request, INTERNET_STATUS_REDIRECT, TextInfo(t.url));
            t.sendingThisHop = false;
            t.sentThisHop = false;
            t.Enter(Transfer::Phase::Sending);
            return true;
        }
    }
    size_t bytes = 2;
    for (const auto& line : t.block)
        bytes += line.size() + 2;
    t.headersDone = true;
    t.Enter(Transfer::Phase::Body);
    t.request->SetHeaders(std::move(t.block));
    t.block.clear();
    Announce(t.request, INTERNET_STATUS_RESPONSE_RECEIVED, DwordInfo(static_cast<DWORD>(bytes)));
    // HttpSendRequestA has done its part once the headers are in.
    Announce(t.request, INTERNET_STATUS_REQUEST_COMPLETE, AsyncResult(TRUE, 0));
    return true;
}

size_t Worker::Impl::OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.lastActivity = Clock::now();
    if (!t.headersDone)
        return n;  // body of a redirect or interim response
    // libcurl hands the same bytes again once the transfer goes on.
    if (t.request->PauseIfFull()) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t.request->AppendBody(std::string_view(data, n));
    for (bool told : {t.request->CompleteRead(), t.request->TakeReaderWaiting()}) {
        if (told)
            t.owner->Announce(t.request, INTERNET_STATUS_REQUEST_COMPLETE, AsyncResult(TRUE, 0));
    }
    return n;
}

Worker& Worker::Instance() {
    static Worker worker;
    return worker;
}

Worker::Worker() : impl_(std::make_unique<Impl>()) {}
Worker::~Worker() = default;

void Worker::EnsureStarted() {
    impl_->EnsureStarted();
}
void Worker::Post(std::function<void()> task) {
    impl_->Post(std::move(task));
}
bool Worker::OnWorkerThread() const {
    return impl_->OnWorkerThread();
}

void Worker::Run(const std::function<void()>& task) {
    if (OnWorkerThread()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    impl_->Post([&] {
        task();
        // Notified under the lock: the waiter owns m and cv and may return
        // (destroying them) as soon as it can see `done`.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void Worker::Announce(std::shared_ptr<InternetObject> object, DWORD status, std::string info) {
    if (OnWorkerThread()) {
        impl_->Announce(std::move(object), status, std::move(info));
        return;
    }
    impl_->Post([this, object = std::move(object), status, info = std::move(info)]() mutable {
        impl_->Announce(std::move(object), status, std::move(info));
    });
}

void Worker::StartTransfer(const std::shared_ptr<RequestObject>& request) {
    impl_->StartTransfer(request);
}
bool Worker::AbortTransfer(const RequestObject* request) {
    return impl_->AbortTransfer(request);
}

}  // namespace vt::wininet
