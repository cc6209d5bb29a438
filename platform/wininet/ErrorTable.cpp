#include "wininet/ErrorTable.h"

#include <cerrno>
#include <mutex>

#include "base/WinError.h"
#include "wininet/WinInetApi.h"

namespace vt::wininet {

namespace {

struct CurlMapping {
    CURLcode code;
    DWORD error;
};

// libcurl result -> WinInet error. Receive and send errors are refined by
// errno below; anything not listed is an extended error.
constexpr CurlMapping kCurlMappings[] = {
    {CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_TIMEOUT},
    {CURLE_URL_MALFORMAT, ERROR_INTERNET_INVALID_URL},
    // URLs reach libcurl as http or https only, so an unsupported protocol is
    // a reply it refuses (HTTP/0.9: no status line).
    {CURLE_UNSUPPORTED_PROTOCOL, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_COULDNT_RESOLVE_HOST, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_RESOLVE_PROXY, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT},
    {CURLE_GOT_NOTHING, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_WEIRD_SERVER_REPLY, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_PARTIAL_FILE, ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_TOO_MANY_REDIRECTS, ERROR_HTTP_REDIRECT_FAILED},
    {CURLE_ABORTED_BY_CALLBACK, ERROR_INTERNET_OPERATION_CANCELLED},
    {CURLE_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {CURLE_PEER_FAILED_VERIFICATION, ERROR_INTERNET_INVALID_CA},
    {CURLE_SSL_CONNECT_ERROR, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CERTPROBLEM, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CIPHER, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CACERT_BADFILE, ERROR_INTERNET_INVALID_CA},
};

struct ErrorEntry {
    DWORD error;
    std::string_view text;
};

// Texts in the documented wording, each ending in CR LF as the message
// table stores them.
constexpr ErrorEntry kErrorTexts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more Internet handles can be allocated\r\n"},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out\r\n"},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information\r\n"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred\r\n"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid\r\n"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol\r\n"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved\r\n"},
    {ERROR_INTERNET_INVALID_OPTION, "The option is invalid\r\n"},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length is incorrect for the option type\r\n"},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, "The option value cannot be set\r\n"},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was canceled\r\n"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The type of handle supplied is incorrect for this operation\r\n"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE,
     "The operation is invalid in the current state of the handle\r\n"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established\r\n"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally\r\n"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset\r\n"},
    {ERROR_INTERNET_INVALID_CA, "The certificate authority is invalid or incorrect\r\n"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "A security error occurred\r\n"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found\r\n"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed\r\n"},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid\r\n"},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The request made to HttpQueryInfo is invalid\r\n"},
    {ERROR_HTTP_REDIRECT_FAILED,
     "The redirection failed because either the scheme changed or all attempts made to redirect failed\r\n"},
};

}  // namespace

DWORD ErrorFromCurl(CURLcode code, long osErrno) {
    if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) {
        if (osErrno == ECONNRESET || osErrno == EPIPE)
            return ERROR_INTERNET_CONNECTION_RESET;
        if (osErrno != 0)
            return ERROR_INTERNET_CONNECTION_ABORTED;
        return ERROR_INTERNET_EXTENDED_ERROR;  // a protocol fault, e.g. a bad chunk
    }
    for (const auto& m : kCurlMappings) {
        if (m.code == code)
            return m.error;
    }
    return ERROR_INTERNET_EXTENDED_ERROR;
}

std::string_view ErrorText(DWORD error) {
    for (const auto& e : kErrorTexts) {
        if (e.error == error)
            return e.text;
    }
    return {};
}

}  // namespace vt::wininet

namespace vt::wininet {

namespace {

struct LastResponse {
    std::mutex mutex;
    DWORD error = 0;
    std::string text;
};

LastResponse& TheLastResponse() {
    static LastResponse last;
    return last;
}

}  // namespace

void SetLastResponseInfo(DWORD error, std::string text) {
    auto& last = TheLastResponse();
    std::lock_guard lock(last.mutex);
    last.error = error;
    last.text = std::move(text);
}

DWORD LastResponseInfo(std::string& text) {
    auto& last = TheLastResponse();
    std::lock_guard lock(last.mutex);
    text = last.text;
    return last.error;
}

}  // namespace vt::wininet
