// The exported WinInet functions: argument checks, handle look-up and the
// translation into the stand-in's objects. Everything that talks HTTP is in
// Worker.cpp.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/LastError.h"
#include "base/WinError.h"
#include "wininet/ConnectedState.h"
#include "wininet/ErrorTable.h"
#include "wininet/HandleTable.h"
#include "wininet/RequestObject.h"
#include "wininet/TextCompare.h"
#include "wininet/UrlCracker.h"
#include "wininet/WinInetApi.h"
#include "wininet/Worker.h"

using namespace vt::wininet;

namespace {

// Size of URL_COMPONENTSA in the 32-bit layout, which callers may still pass.
constexpr DWORD kUrlComponents32Size = 60;

// Records the error for GetLastError and hands back the given result, so a failing export is one
// return statement. T lets the same helper return FALSE, a null HINTERNET or the invalid-callback
// marker.
template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// Turns an optional C string into an owned copy, with null read as empty. Building a std::string
// straight from a null pointer would be undefined behaviour.
std::string Text(LPCSTR s) {
    return s ? std::string(s) : std::string();
}

// The shared_ptr returned keeps the object alive for the rest of the call, even when another
// thread closes the handle meanwhile.
std::shared_ptr<InternetObject> Lookup(HINTERNET h) {
    return HandleTable::Instance().Find(h);
}

// Finds the object behind a handle and checks its kind before the cast. An unknown handle gives
// ERROR_INVALID_HANDLE, and a known one of another kind gives
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE. The error argument is written on failure only, and the
// caller has to pass it on through Fail, since the thread's last error is not touched here.
template <typename T>
std::shared_ptr<T> LookupKind(HINTERNET h, HandleKind kind, DWORD& error) {
    auto object = Lookup(h);
    if (!object) {
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (object->Kind() != kind) {
        error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return nullptr;
    }
    // The cast is unchecked: it holds because the kind was just compared, so every caller must
    // name the T that belongs to the kind it passes.
    return std::static_pointer_cast<T>(object);
}

// Gives a new child its handle and announces it.
HINTERNET Enter(const std::shared_ptr<InternetObject>& child) {
    if (!child->Parent()->AddChild(child))
        return Fail(ERROR_INVALID_HANDLE, HINTERNET{nullptr});
    // The child joins its parent before it gets a handle, so a parent that refuses it leaves
    // nothing in the handle table.
    HINTERNET h = HandleTable::Instance().Insert(child);
    if (!h)
        return Fail(ERROR_INTERNET_OUT_OF_HANDLES, HINTERNET{nullptr});
    // As in WinInet, a context of zero means no status callbacks for the object, so nothing is
    // announced. Otherwise the new handle travels in dwResult. The announcement goes through the
    // worker's queue, so a caller on another thread may see this function return before or after
    // its callback runs.
    if (child->Context() != 0) {
        Worker::Instance().Announce(child, INTERNET_STATUS_HANDLE_CREATED,
                                    AsyncResult(reinterpret_cast<DWORD_PTR>(h), 0));
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Copies a string result the way the query functions document it: too small
// a buffer fails with ERROR_INSUFFICIENT_BUFFER and the size needed
// (terminating zero included); success stores the length without it.
BOOL CopyOut(const std::string& value, LPVOID buffer, LPDWORD length) {
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // One byte more than the text: a value of 5 characters needs a buffer of 6, while a successful
    // call then reports 5.
    const DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (!buffer || *length < needed) {
        *length = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    // Copied by size and not as a C string, because the HTTP_QUERY_RAW_HEADERS value has NUL
    // characters inside it.
    std::memcpy(buffer, value.data(), value.size());
    static_cast<char*>(buffer)[value.size()] = '\0';
    *length = static_cast<DWORD>(value.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The counterpart of CopyOut for numbers. There is no terminator, so the size is sizeof(DWORD)
// both as the size needed and as the size stored.
BOOL CopyDword(DWORD value, LPVOID buffer, LPDWORD length) {
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!buffer || *length < sizeof(DWORD)) {
        *length = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    // memcpy makes no demand on the alignment of the caller's buffer, which a store through a
    // DWORD pointer would.
    std::memcpy(buffer, &value, sizeof value);
    *length = sizeof(DWORD);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Maps the internal kind to the value INTERNET_OPTION_HANDLE_TYPE reports. The switch names its
// cases without a default; 0 is left for a value outside them.
DWORD HandleType(HandleKind kind) {
    switch (kind) {
        case HandleKind::Root:
            return INTERNET_HANDLE_TYPE_INTERNET;
        case HandleKind::Connection:
            return INTERNET_HANDLE_TYPE_CONNECT_HTTP;
        case HandleKind::Request:
            return INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    }
    return 0;
}

// Closes children first, then ends the object's own transfer, then shuts its
// callback gate and says goodbye with INTERNET_STATUS_HANDLE_CLOSING.
void CloseObject(const std::shared_ptr<InternetObject>& object) {
    // Goes down the tree, so closing a root ends its connections and their requests before the
    // root itself says HANDLE_CLOSING.
    for (auto& child : object->BeginClose()) {
        // Removing the handle decides who closes the child. If it is already gone from the table,
        // another close has taken it, and this one leaves it alone so that it is not closed twice.
        if (HandleTable::Instance().Remove(child->Handle()))
            CloseObject(child);
    }
    bool connected = false;
    if (object->Kind() == HandleKind::Request) {
        auto* request = static_cast<RequestObject*>(object.get());
        // Pending reads and running transfers belong to the worker thread, so the work is done
        // there and waited for. The lambda may capture locals by reference because Run returns
        // after the task has finished. When the close comes from a status callback on the worker
        // itself, Run calls the task directly, since waiting there would block for ever.
        Worker::Instance().Run([&] {
            // A read left pending ends with the handle: its buffer may go
            // as soon as the close returns, and only the worker writes it.
            request->CancelRead();
            connected = Worker::Instance().AbortTransfer(request);
        });
    }
    object->ShutGate();
    // AbortTransfer answers true just for a transfer that was still active and had made a
    // connection, so a request that had already ended, or never connected, skips these two
    // notices.
    if (connected) {
        object->NotifyFinal(INTERNET_STATUS_CLOSING_CONNECTION, nullptr, 0);
        object->NotifyFinal(INTERNET_STATUS_CONNECTION_CLOSED, nullptr, 0);
    }
    HINTERNET h = object->Handle();
    // HANDLE_CLOSING comes last, after the children's notices and the connection notices, so it
    // marks the end of this object's callbacks during the close. It carries the handle value
    // itself.
    object->NotifyFinal(INTERNET_STATUS_HANDLE_CLOSING, &h, sizeof h);
}

// Pairs an info level, as it stands after the modifier bits are masked off, with the header name
// that HttpQueryInfoA passes to FindHeader.
struct HeaderName {
    DWORD level;
    const char* name;
};

// Info levels answered from one named response header.
constexpr HeaderName kHeaderNames[] = {
    {HTTP_QUERY_MIME_VERSION, "MIME-Version"},
    {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
    {HTTP_QUERY_CONTENT_TRANSFER_ENCODING, "Content-Transfer-Encoding"},
    {HTTP_QUERY_CONTENT_ID, "Content-ID"},
    {HTTP_QUERY_CONTENT_DESCRIPTION, "Content-Description"},
    {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
    {HTTP_QUERY_CONTENT_LANGUAGE, "Content-Language"},
    {HTTP_QUERY_ALLOW, "Allow"},
    {HTTP_QUERY_PUBLIC, "Public"},
    {HTTP_QUERY_DATE, "Date"},
    {HTTP_QUERY_EXPIRES, "Expires"},
    {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
    {HTTP_QUERY_MESSAGE_ID, "Message-ID"},
    {HTTP_QUERY_URI, "URI"},
    {HTTP_QUERY_DERIVED_FROM, "Derived-From"},
    {HTTP_QUERY_COST, "Cost"},
    {HTTP_QUERY_LINK, "Link"},
    {HTTP_QUERY_PRAGMA, "Pragma"},
    {HTTP_QUERY_CONNECTION, "Connection"},
    {HTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
    {HTTP_QUERY_LOCATION, "Location"},
    {HTTP_QUERY_SERVER, "Server"},
    {HTTP_QUERY_SET_COOKIE, "Set-Cookie"},
    {HTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
};

// True when the line is the named header, ignoring case. The size test comes first because it
// guards the index, and the colon test keeps a shorter name from matching a longer one: "Content"
// does not match "Content-Type: x", where a hyphen stands at that position.
bool NameIs(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name);
}

// The index-th value of a header (leading and trailing blanks removed).
bool FindHeader(const std::vector<std::string>& lines, std::string_view name, DWORD index,
                std::string& value) {
    DWORD seen = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!NameIs(lines[i], name))
            continue;
        // Counts the matches and passes over those before the wanted one. With two Set-Cookie
        // lines, index 1 skips the first (seen goes from 0 to 1) and takes the second; index 2
        // runs off the end and gives false.
        if (seen++ != index)
            continue;
        std::string_view v = std::string_view(lines[i]).substr(name.size() + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        value = std::string(v);
        return true;
    }
    return false;
}

// Strict decimal parse: signs, blanks and an empty text are refused, and value is left alone on
// failure.
bool ParseDword(const std::string& text, DWORD& value) {
    // 4294967295, the largest DWORD, has 10 digits. The cap keeps the sum below 10000000000, far
    // inside 64 bits, so the loop cannot overflow and the range test after it is enough:
    // "4294967296" passes the loop and fails there.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<DWORD>(v);
    return true;
}

// A cracked component into the caller's field: a buffer gets a copy (fails
// when it does not fit), a NULL pointer with a non-zero length gets a
// pointer into the URL, a NULL pointer with length 0 gets nothing.
bool PutComponent(std::string_view part, const char* urlStart, LPSTR& pointer, DWORD& length) {
    if (pointer) {
        // A buffer whose length is 0 counts as a part the caller does not want, not as one that is
        // too small.
        if (length == 0)
            return true;
        // The size reported on failure includes the terminating zero; the length stored on success
        // does not. A host of 11 characters needs 12 and then reports 11.
        if (part.size() + 1 > length) {
            length = static_cast<DWORD>(part.size() + 1);
            return false;
        }
        if (!part.empty())
            std::memcpy(pointer, part.data(), part.size());
        pointer[part.size()] = '\0';
        length = static_cast<DWORD>(part.size());
        return true;
    }
    if (length != 0) {
        // The pointer leads into the caller's own URL, so it lives as long as that string and is
        // not terminated at the part's end: the length must be used with it. An empty part gives a
        // null pointer and length 0.
        pointer = part.empty() ? nullptr : const_cast<LPSTR>(urlStart + (part.data() - urlStart));
        length = static_cast<DWORD>(part.size());
    }
    return true;
}

// A call on a request that fails with the error the transfer ended with; the
// details of an extended error go to the calling thread, which was told.
template <typename T>
T FailRequest(const RequestObject& request, DWORD error, T result) {
    // The details are kept apart from the last error and are what InternetGetLastResponseInfoA
    // reads. The worker does the same on its own thread before it delivers a REQUEST_COMPLETE with
    // this error.
    if (error == ERROR_INTERNET_EXTENDED_ERROR)
        SetLastResponseInfo(error, request.ResponseInfo());
    return Fail(error, result);
}

// What a reader finds; in synchronous mode it waits (bounded by the
// time-outs) until there is something other than nothing yet.
RequestObject::State LookForData(RequestObject& request, size_t& buffered, DWORD& error) {
    // CurrentState fills in buffered and error along with the state, which is why it is asked
    // again after the wait: the first values are stale by then. An asynchronous request gets
    // Waiting back at once, and so does a synchronous one whose wait ended with nothing.
    auto state = request.CurrentState(buffered, error);
    if (state == RequestObject::State::Waiting && !request.Async()) {
        request.WaitReadable();
        state = request.CurrentState(buffered, error);
    }
    return state;
}

std::string HostForUrl(const std::string& host) {
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        return "[" + host + "]";
    return host;
}

// Cuts the caller's header block into lines without their endings. Null headers give an empty
// list.
std::vector<std::string> SplitHeaderLines(LPCSTR headers, DWORD length) {
    std::vector<std::string> lines;
    if (!headers)
        return lines;
    // A length of -1 means the text is NUL-terminated; any other length is taken as it is, so such
    // a block needs no terminator.
    std::string_view all =
        length == static_cast<DWORD>(-1) ? std::string_view(headers) : std::string_view(headers, length);
    while (!all.empty()) {
        size_t end = all.find_first_of("\r\n");
        std::string_view line = all.substr(0, end);
        // Each CR and LF ends a line by itself, so "A: 1\r\nB: 2" gives "A: 1", an empty piece
        // between CR and LF, and "B: 2". Dropping the empty pieces handles CRLF, a lone LF and a
        // trailing line end alike.
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" {

HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                               DWORD dwFlags) {
    // Asking for a proxy without naming one is refused here, before any object exists; for the
    // other access types a missing proxy is fine.
    if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && (!lpszProxy || !*lpszProxy)) {
        return Fail(ERROR_INVALID_PARAMETER, HINTERNET{nullptr});
    }
    std::string bypass = Text(lpszProxyBypass);
    // Callers separate bypass entries with semicolons, but the list ends up in libcurl's
    // CURLOPT_NOPROXY, which takes commas: "a.test;b.test" becomes "a.test,b.test".
    std::replace(bypass.begin(), bypass.end(), ';', ',');
    auto root = std::make_shared<RootObject>(Text(lpszAgent), dwAccessType, Text(lpszProxy), bypass, dwFlags);
    HINTERNET h = HandleTable::Instance().Insert(root);
    if (!h)
        return Fail(ERROR_INTERNET_OUT_OF_HANDLES, HINTERNET{nullptr});
    // Repeated calls are harmless: a worker that is already running is left as it is. Connections
    // and requests need a root handle, so the thread has been started before the first transfer is
    // posted.
    Worker::Instance().EnsureStarted();
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Failure is reported as INTERNET_INVALID_STATUS_CALLBACK and not as null, because null is a valid
// answer for a handle that had no callback before.
INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET hInternet,
                                                          INTERNET_STATUS_CALLBACK lpfnCallback) {
    auto object = Lookup(hInternet);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, INTERNET_INVALID_STATUS_CALLBACK);
    SetLastError(ERROR_SUCCESS);
    return object->ExchangeCallback(lpfnCallback);
}

BOOL WINAPI InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    auto object = Lookup(hInternet);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    switch (dwOption) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
        case INTERNET_OPTION_SEND_TIMEOUT:
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: {
            // The size must match exactly. A longer buffer is refused too, unlike in
            // InternetQueryOptionA, where a larger one is accepted.
            if (!lpBuffer || dwBufferLength != sizeof(DWORD))
                return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
            DWORD value;
            std::memcpy(&value, lpBuffer, sizeof value);
            object->SetTimeout(dwOption, value);
            break;
        }
        case INTERNET_OPTION_CONTEXT_VALUE: {
            // The context is pointer-sized, so in a 64-bit build it takes 8 bytes where the
            // time-outs take 4.
            if (!lpBuffer || dwBufferLength != sizeof(DWORD_PTR))
                return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, FALSE);
            DWORD_PTR value;
            std::memcpy(&value, lpBuffer, sizeof value);
            object->SetContext(value);
            break;
        }
        case INTERNET_OPTION_HANDLE_TYPE:
            // Kept apart from the default case so that a known but read-only option gets its own
            // error, not the one for an unknown option.
            return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE, FALSE);
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                                 LPDWORD lpdwBufferLength) {
    if (!lpdwBufferLength)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    auto object = Lookup(hInternet);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    DWORD value = 0;
    switch (dwOption) {
        case INTERNET_OPTION_HANDLE_TYPE:
            return CopyDword(HandleType(object->Kind()), lpBuffer, lpdwBufferLength);
        case INTERNET_OPTION_CONNECT_TIMEOUT:
        case INTERNET_OPTION_SEND_TIMEOUT:
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
            object->QueryTimeout(dwOption, value);
            return CopyDword(value, lpBuffer, lpdwBufferLength);
        case INTERNET_OPTION_CONTEXT_VALUE: {
            DWORD_PTR ctx = object->Context();
            // Follows CopyDword's rules with the pointer-sized type: null or too small a buffer
            // reports the size needed and fails.
            if (!lpBuffer || *lpdwBufferLength < sizeof ctx) {
                *lpdwBufferLength = sizeof ctx;
                return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
            }
            std::memcpy(lpBuffer, &ctx, sizeof ctx);
            *lpdwBufferLength = sizeof ctx;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case INTERNET_OPTION_URL:
            // The check must precede the cast below it, since a root or a connection is no
            // RequestObject.
            if (object->Kind() != HandleKind::Request)
                return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
            return CopyOut(static_cast<RequestObject&>(*object).spec.url, lpBuffer, lpdwBufferLength);
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    }
}

BOOL WINAPI InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                              LPURL_COMPONENTSA lpUrlComponents) {
    if (!lpszUrl || !lpUrlComponents)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTSA) &&
        lpUrlComponents->dwStructSize != kUrlComponents32Size) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (dwFlags & ~(ICU_DECODE | ICU_ESCAPE))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A length of 0 means the URL is NUL-terminated. With a length given, no terminator is needed.
    std::string_view url =
        dwUrlLength == 0 ? std::string_view(lpszUrl) : std::string_view(lpszUrl, dwUrlLength);
    DWORD error = 0;
    // Nothing in the caller's structure has been changed up to here, so a URL that cannot be
    // cracked leaves it as it was.
    auto parts = CrackUrl(url, error);
    if (!parts)
        return Fail(error, FALSE);
    URL_COMPONENTSA& c = *lpUrlComponents;
    bool fits = PutComponent(parts->scheme, lpszUrl, c.lpszScheme, c.dwSchemeLength);
    // The call stands to the left of "&& fits" on purpose. The other way round, the first part
    // that did not fit would stop the rest from being handled, and the caller would not learn all
    // the lengths needed in one call.
    fits = PutComponent(parts->host, lpszUrl, c.lpszHostName, c.dwHostNameLength) && fits;
    fits = PutComponent(parts->user, lpszUrl, c.lpszUserName, c.dwUserNameLength) && fits;
    fits = PutComponent(parts->password, lpszUrl, c.lpszPassword, c.dwPasswordLength) && fits;
    fits = PutComponent(parts->path, lpszUrl, c.lpszUrlPath, c.dwUrlPathLength) && fits;
    fits = PutComponent(parts->extra, lpszUrl, c.lpszExtraInfo, c.dwExtraInfoLength) && fits;
    c.nScheme = parts->nScheme;
    c.nPort = parts->port;
    if (!fits)
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINTERNET WINAPI InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                                  LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                                  DWORD_PTR dwContext) {
    DWORD error = 0;
    auto root = LookupKind<RootObject>(hInternet, HandleKind::Root, error);
    if (!root)
        return Fail(error, HINTERNET{nullptr});
    if (!lpszServerName || !*lpszServerName)
        return Fail(ERROR_INTERNET_INVALID_URL, HINTERNET{nullptr});
    if (dwService != INTERNET_SERVICE_HTTP)
        return Fail(ERROR_INTERNET_INVALID_OPERATION, HINTERNET{nullptr});
    std::string host = lpszServerName;
    // Stored without brackets, so "[::1]" becomes "::1"; HostForUrl puts them back for the URL.
    // The size test leaves a bare "[]" alone, which would otherwise become an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto connection = std::make_shared<ConnectionObject>(root, dwContext, host, nServerPort,
                                                         Text(lpszUserName), Text(lpszPassword), dwFlags);
    return Enter(connection);
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                                  LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                                  DWORD dwFlags, DWORD_PTR dwContext) {
    DWORD error = 0;
    auto connection = LookupKind<ConnectionObject>(hConnect, HandleKind::Connection, error);
    if (!connection)
        return Fail(error, HINTERNET{nullptr});
    RequestSpec spec;
    // Null and empty both select the default, here and for the object name and version below.
    spec.verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
    std::string object = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
    // The name is joined straight after the port, so "index.html" has to become "/index.html". The
    // default above makes sure there is a first character to look at.
    if (object.front() != '/')
        object.insert(object.begin(), '/');
    // A raw space would split the request line; it goes out as %20.
    for (size_t at = 0; (at = object.find(' ', at)) != std::string::npos; at += 3)
        object.replace(at, 1, "%20");
    spec.version = lpszVersion && *lpszVersion ? lpszVersion : "HTTP/1.1";
    spec.referrer = Text(lpszReferrer);
    // The array ends at a null entry, and a null array means no types at all; the loop condition
    // covers both.
    for (LPCSTR* type = lplpszAcceptTypes; type && *type; ++type)
        spec.acceptTypes.emplace_back(*type);
    // A connection opened as secure makes its requests secure even when this call does not ask for
    // it. The other connection flags are not inherited.
    spec.flags = dwFlags | (connection->flags & INTERNET_FLAG_SECURE);
    const bool secure = (spec.flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port = connection->port;
    // Port 0 on the connection means the scheme's own port, which is known only now that the
    // secure flag is settled: 443 or 80. The port is written into the URL even when it is the
    // default.
    if (port == INTERNET_INVALID_PORT_NUMBER)
        port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    spec.url = std::string(secure ? "https://" : "http://") + HostForUrl(connection->host) + ":" +
               std::to_string(port) + object;
    auto request = std::make_shared<RequestObject>(connection, dwContext, std::move(spec));
    return Enter(request);
}

BOOL WINAPI HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                             DWORD dwOptionalLength) {
    DWORD error = 0;
    auto request = LookupKind<RequestObject>(hRequest, HandleKind::Request, error);
    if (!request)
        return Fail(error, FALSE);
    // Comes before the description is filled in, so a call refused here leaves the headers and
    // body of an earlier send untouched.
    if (!request->MarkSent())
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
    // The request description is complete before the worker sees it.
    request->spec.headerLines = SplitHeaderLines(lpszHeaders, dwHeadersLength);
    // The body is copied, so the caller may free its buffer as soon as the call returns, although
    // an asynchronous send is still to come.
    if (lpOptional && dwOptionalLength)
        request->spec.body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
    // The lambda holds the request by shared_ptr, which keeps it alive until the worker runs the
    // task. StartTransfer then looks the handle up again and does nothing if it was closed in
    // between.
    Worker::Instance().Post([request] { Worker::Instance().StartTransfer(request); });
    // In asynchronous mode FALSE with ERROR_IO_PENDING is the normal outcome, and the result
    // arrives as INTERNET_STATUS_REQUEST_COMPLETE. A synchronous caller waits below for the
    // headers, not for the body.
    if (request->Async())
        return Fail(ERROR_IO_PENDING, FALSE);
    request->WaitHeaders();
    if (DWORD e = request->Error(); e != 0)
        return FailRequest(*request, e, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                           LPDWORD lpdwIndex) {
    DWORD error = 0;
    auto request = LookupKind<RequestObject>(hRequest, HandleKind::Request, error);
    if (!request)
        return Fail(error, FALSE);
    if (!lpdwBufferLength)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // The info level packs two things: the low bits choose the header, the high bits say how to
    // return it. Of the modifiers, HTTP_QUERY_FLAG_NUMBER is accepted; a request with another one
    // is refused, not answered in the wrong form.
    const DWORD modifiers = dwInfoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    const DWORD level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
    if (modifiers & ~HTTP_QUERY_FLAG_NUMBER)
        return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
    if (!request->HeadersIn())
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
    const auto lines = request->HeaderLines();
    const std::string_view statusLine = lines.empty() ? std::string_view{} : std::string_view(lines[0]);
    std::string value;
    // No index pointer means the first match, and nothing is advanced afterwards.
    const DWORD index = lpdwIndex ? *lpdwIndex : 0;
    bool found = false;
    bool indexed = false;
    switch (level) {
        case HTTP_QUERY_RAW_HEADERS_CRLF:
            for (const auto& line : lines)
                value += line + "\r\n";
            value += "\r\n";
            found = true;
            break;
        case HTTP_QUERY_RAW_HEADERS: {
            // Lines separated by NUL, the block ended by a second NUL; the
            // length returned counts everything before the final NUL.
            for (const auto& line : lines) {
                // For "HTTP/1.1 200 OK" and "A: b" the value is 16 + 5 = 21 characters with the
                // NULs. CopyOut adds the final NUL, so the buffer must hold 22 and the length
                // returned is 21.
                value += line;
                value.push_back('\0');
            }
            found = true;
            break;
        }
        case HTTP_QUERY_VERSION:
            value = std::string(statusLine.substr(0, statusLine.find(' ')));
            found = true;
            break;
        case HTTP_QUERY_STATUS_CODE:
        case HTTP_QUERY_STATUS_TEXT: {
            // With "HTTP/1.1 404 Not Found" sp is 8, rest is "404 Not Found" and sp2 is 3, which
            // gives "404" and "Not Found". A line that stops after the code has no second blank:
            // the code is then all of rest and the text is empty.
            size_t sp = statusLine.find(' ');
            std::string_view rest =
                sp == std::string_view::npos ? std::string_view{} : statusLine.substr(sp + 1);
            size_t sp2 = rest.find(' ');
            value = level == HTTP_QUERY_STATUS_CODE ? std::string(rest.substr(0, sp2))
                    : sp2 == std::string_view::npos ? std::string()
                                                    : std::string(rest.substr(sp2 + 1));
            found = true;
            break;
        }
        case HTTP_QUERY_CUSTOM: {
            // For a custom header the buffer is input as well as output: it holds the name to look
            // for, so it may not be null even to ask for the size.
            if (!lpBuffer)
                return Fail(ERROR_INVALID_PARAMETER, FALSE);
            // Copied out before the value overwrites the buffer, and read no further than the
            // length given, in case the name has no terminator.
            std::string name(static_cast<const char*>(lpBuffer),
                             strnlen(static_cast<const char*>(lpBuffer), *lpdwBufferLength));
            found = FindHeader(lines, name, index, value);
            indexed = true;
            break;
        }
        default: {
            const auto* entry = std::find_if(std::begin(kHeaderNames), std::end(kHeaderNames),
                                             [&](const HeaderName& h) { return h.level == level; });
            // Levels that are neither handled above nor listed in the table are an invalid query,
            // which is a different error from a header the response does not have.
            if (entry == std::end(kHeaderNames))
                return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
            found = FindHeader(lines, entry->name, index, value);
            indexed = true;
            break;
        }
    }
    if (!found)
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND, FALSE);
    BOOL ok;
    // The number form applies to whatever text was found, a status code or a header such as
    // Content-Length. A value that is not a plain DWORD, such as a date, fails with
    // ERROR_HTTP_INVALID_HEADER.
    if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
        DWORD number = 0;
        if (!ParseDword(value, number))
            return Fail(ERROR_HTTP_INVALID_HEADER, FALSE);
        ok = CopyDword(number, lpBuffer, lpdwBufferLength);
    } else {
        ok = CopyOut(value, lpBuffer, lpdwBufferLength);
    }
    // Advances only after a value was really delivered. A call that failed for lack of room can be
    // repeated with a larger buffer and gets the same header, and a loop over Set-Cookie ends with
    // ERROR_HTTP_HEADER_NOT_FOUND.
    if (ok && indexed && lpdwIndex)
        ++*lpdwIndex;
    return ok;
}

BOOL WINAPI InternetQueryDataAvailable(HINTERNET hFile, LPDWORD lpdwNumberOfBytesAvailable, DWORD,
                                       DWORD_PTR) {
    DWORD error = 0;
    auto request = LookupKind<RequestObject>(hFile, HandleKind::Request, error);
    if (!request)
        return Fail(error, FALSE);
    if (!lpdwNumberOfBytesAvailable)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    size_t buffered = 0;
    switch (LookForData(*request, buffered, error)) {
        case RequestObject::State::Failed:
            return FailRequest(*request, error, FALSE);
        case RequestObject::State::Waiting:
            request->SetReaderWaiting();
            // Data may have landed between the two looks; do not leave the
            // reader waiting for a completion that was already announced.
            if (request->CurrentState(buffered, error) == RequestObject::State::Waiting)
                return Fail(ERROR_IO_PENDING, FALSE);
            [[fallthrough]];
        default:
            *lpdwNumberOfBytesAvailable = static_cast<DWORD>(std::min<size_t>(buffered, 0xFFFFFFFFu));
            SetLastError(ERROR_SUCCESS);
            return TRUE;
    }
}

BOOL WINAPI InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                             LPDWORD lpdwNumberOfBytesRead) {
    DWORD error = 0;
    auto request = LookupKind<RequestObject>(hFile, HandleKind::Request, error);
    if (!request)
        return Fail(error, FALSE);
    // A null buffer is allowed when zero bytes are asked for.
    if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *lpdwNumberOfBytesRead = 0;
    const std::span<char> dest(static_cast<char*>(lpBuffer), dwNumberOfBytesToRead);
    for (;;) {
        // Asynchronous: with nothing buffered the read is left to the
        // worker, which completes it into dest and the count before it
        // announces REQUEST_COMPLETE.
        if (request->Async()) {
            // While Pending, the worker holds the destination and the count pointer, so both must
            // stay valid until REQUEST_COMPLETE or until the handle is closed.
            switch (request->BeginRead(dest, lpdwNumberOfBytesRead)) {
                case RequestObject::ReadStart::Busy:
                    return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
                case RequestObject::ReadStart::Pending:
                    return Fail(ERROR_IO_PENDING, FALSE);
                case RequestObject::ReadStart::Ready:
                    // Leaves the inner switch only; the read goes on below and takes the bytes on
                    // this thread.
                    break;
            }
        }
        size_t buffered = 0;
        switch (LookForData(*request, buffered, error)) {
            case RequestObject::State::Failed:
                return FailRequest(*request, error, FALSE);
            case RequestObject::State::Waiting:
                continue;  // another reader took the bytes meanwhile
            // TRUE with a count of 0, set at the top, is how a reader learns that the body has
            // ended.
            case RequestObject::State::End:
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            case RequestObject::State::Data:
                break;
        }
        *lpdwNumberOfBytesRead = static_cast<DWORD>(request->Read(dest));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
}

BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
    // Taking the handle out of the table comes first: later look-ups fail, a send still queued is
    // dropped by StartTransfer, and of two threads closing the same handle one gets the object and
    // the other ERROR_INVALID_HANDLE.
    auto object = HandleTable::Instance().Remove(hInternet);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    CloseObject(object);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI InternetGetLastResponseInfoA(LPDWORD lpdwError, LPSTR lpszBuffer, LPDWORD lpdwBufferLength) {
    if (!lpdwError || !lpdwBufferLength)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string text;
    *lpdwError = LastResponseInfo(text);
    // Handled apart because CopyOut would want a byte for the terminating zero and fail a caller
    // that passed no buffer; having no text is a success with length 0.
    if (text.empty()) {
        *lpdwBufferLength = 0;
        if (lpszBuffer)
            *lpszBuffer = '\0';
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return CopyOut(text, lpszBuffer, lpdwBufferLength);
}

// The flags are optional. Being offline is an answer and not an error, so the last error is
// ERROR_SUCCESS even when the result is FALSE.
BOOL WINAPI InternetGetConnectedState(LPDWORD lpdwFlags, DWORD) {
    DWORD flags = 0;
    bool online = MachineOnline(flags);
    if (lpdwFlags)
        *lpdwFlags = flags;
    SetLastError(ERROR_SUCCESS);
    return online ? TRUE : FALSE;
}

// There is nothing to dial on this platform: the answer is whether the
// machine is online already.
BOOL WINAPI InternetAutodial(DWORD, HWND) {
    DWORD flags = 0;
    return MachineOnline(flags) ? TRUE : FALSE;
}

// Unlike its neighbours it returns the error code itself, so 0 means online, and the thread's last
// error is not set here.
DWORD WINAPI InternetAttemptConnect(DWORD) {
    DWORD flags = 0;
    return MachineOnline(flags) ? ERROR_SUCCESS : ERROR_INTERNET_CANNOT_CONNECT;
}

}  // extern "C"
