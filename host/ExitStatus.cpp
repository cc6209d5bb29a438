/*
 * Turns an error number from a request into the process exit status, and prints the list of those
 * statuses for the help text. Both functions walk the same constant table, so a row added there
 * changes the lookup and the help together. Nothing here is modified at run time, so calls may
 * come in any order.
 */
#include "ExitStatus.h"

#include <wininet.h>
#include <winsock.h>

#include "PullwireRes.h"
#include "StarterErrors.h"

namespace vthost {

namespace {

// The array holds five numbers and the closing 0, and the refused-connection row already fills it:
// a sixth number there needs a larger array, or the lookup would run past its end.
struct Cause {
    int status;
    // The error numbers of this cause, 0-terminated; none for a cause that
    // vthost finds itself (a status outside 2xx, a body cut short, a write).
    long errors[6];
    // Its text in --help, wrapped to start each further line at column 8.
    const char* text;
};

// Sorted by status. The numbers are curl's for the same cause.
const Cause kCauses[] = {
    {kExitOk, {0}, "every request ended without error"},
    {kExitFailed,
     {0},
     "a failure curl has no number for (no WinInet on this machine, a boot\n"
     "       file the starter refuses, a scheme the socket transport does not\n"
     "       speak: error 11903, ...)"},
    {kExitUsage, {0}, "a usage error"},
    {kExitUrlMalformed,
     {SOCKET_ERROR_BAD_URL, 0},
     "the URL holds a control character the request cannot carry (error\n       11904)"},
    {kExitHostNotResolved,
     {SOCKET_ERROR_NO_SERVER, ERROR_INTERNET_NAME_NOT_RESOLVED, 0},
     "the host name could not be resolved (error 11900, 12007)"},
    {kExitCannotConnect,
     {WSAECONNREFUSED, WSAENETUNREACH, WSAEHOSTDOWN, WSAEHOSTUNREACH, ERROR_INTERNET_CANNOT_CONNECT, 0},
     "the connection was refused or the host is unreachable (error 10061,\n"
     "       10051, 10064, 10065, 12029)"},
    {kExitWeirdReply, {ERROR_HTTP_INVALID_SERVER_RESPONSE, 0}, "the reply is not HTTP (error 12152)"},
    {kExitPartialBody,
     {SOCKET_ERROR_BODY_CUT, ERROR_INTERNET_CONNECTION_ABORTED, 0},
     "the body was cut short: fewer bytes than its Content-Length\n       (error 11901, 12030)"},
    {kExitHttpError,
     {VTSTARTER_E_HTTP_STATUS, 0},
     "an HTTP status outside 2xx with --fail (for a page: error 314)"},
    {kExitWriteError,
     {VTSTARTER_E_STORE, 0},
     "the body could not be written: a folder that takes no file, a full\n"
     "       disk, a binary body refused on a terminal (for a page: error 311)"},
    {kExitTimedOut,
     {WSAETIMEDOUT, ERROR_INTERNET_TIMEOUT, 0},
     "timed out: --timeout passed or a connection stayed idle (error\n       10060, 12002)"},
    {kExitTlsHandshake, {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 0}, "the TLS handshake failed (error 12157)"},
    {kExitEmptyReply,
     {SOCKET_ERROR_NO_RESPONSE, 0},
     "the server closed the connection without a reply (error 11902)"},
    {kExitReceiveError,
     {WSAECONNABORTED, WSAECONNRESET, ERROR_INTERNET_CONNECTION_RESET, 0},
     "the connection was reset or aborted (error 10053, 10054, 12031)"},
    {kExitPeerCertificate,
     {ERROR_INTERNET_SEC_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID, ERROR_INTERNET_INVALID_CA, 0},
     "the server's certificate was refused (error 12037, 12038, 12045)"},
};

}  // namespace

int ExitStatusOfError(long error, ErrorStage stage) {
    // The table cannot answer for 0, which ends each row's list: without this test a success would
    // fall through to kExitFailed.
    if (error == 0)
        return kExitOk;
    // Must come before the search, which knows no stage: 12029 gives 1 at Start, but 7 at Done
    // through its row.
    if (error == ERROR_INTERNET_CANNOT_CONNECT && stage == ErrorStage::Start)
        return kExitFailed;
    // A row whose list is just {0} ends the inner loop at once, so it appears in the help but
    // never matches.
    for (const Cause& cause : kCauses)
        for (const long* e = cause.errors; *e != 0; ++e)
            if (*e == error)
                return cause.status;
    // Numbers in no row end here, such as 11903, which only the help text of status 1 mentions.
    return kExitFailed;
}

void PrintExitStatusTable(std::FILE* out) {
    // Two blanks, the number padded to four and one more blank make seven columns, the same seven
    // blanks that the wrapped texts carry after each line break.
    for (const Cause& cause : kCauses)
        std::fprintf(out, "  %-4d %s\n", cause.status, cause.text);
    // Has no row because the status is computed by the caller: SIGINT, signal 2, gives 130.
    std::fputs("  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP)\n", out);
}

}  // namespace vthost
