#include "wininet/ErrorTable.h"

#include <cerrno>
#include <utility>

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
    {CURLE_SSL_CONNECT_ERROR, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CERTPROBLEM, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CIPHER, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CACERT_BADFILE, ERROR_INTERNET_INVALID_CA},
    {CURLE_SSL_ISSUER_ERROR, ERROR_INTERNET_INVALID_CA},
    {CURLE_SSL_ENGINE_NOTFOUND, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_ENGINE_SETFAILED, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_ENGINE_INITFAILED, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_SHUTDOWN_FAILED, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CRL_BADFILE, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_INVALIDCERTSTATUS, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CLIENTCERT, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
};

// The certificate check's verdicts (OpenSSL's X509_V_ERR_* numbers, which
// CURLINFO_SSL_VERIFYRESULT reports) that have WinInet numbers of their own.
constexpr long kUnspecified = 1;
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kHostnameMismatch = 62;
constexpr long kIpAddressMismatch = 64;

// A certificate refused: out of date (12037), for another name (12038:
// libcurl checks the name itself once the chain is accepted and then
// reports the verdict "unspecified", or none), or anything else about who
// issued it (12045).
DWORD ErrorFromVerification(long verifyResult) {
    switch (verifyResult) {
        case kCertNotYetValid:
        case kCertHasExpired:
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case 0:
        case kUnspecified:
        case kHostnameMismatch:
        case kIpAddressMismatch:
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        default:
            return ERROR_INTERNET_INVALID_CA;
    }
}

}  // namespace

DWORD ErrorFromCurl(CURLcode code, long osErrno, long verifyResult) {
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return ErrorFromVerification(verifyResult);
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

}  // namespace vt::wininet

namespace vt::wininet {

namespace {

struct LastResponse {
    DWORD error = 0;
    std::string text;
};

thread_local LastResponse t_lastResponse;

}  // namespace

void SetLastResponseInfo(DWORD error, std::string text) {
    t_lastResponse.error = error;
    t_lastResponse.text = std::move(text);
}

DWORD LastResponseInfo(std::string& text) {
    text = t_lastResponse.text;
    return t_lastResponse.error;
}

}  // namespace vt::wininet
