// The exit statuses of vthost get (and of vthost page --exit-on-done): the
// numbers curl documents for the same causes, so a script written for curl
// reads them the same way. One table holds every cause, the numbers of the
// errors it covers and its line in the --help texts.
#pragma once

#include <cstdio>

namespace vthost {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,  // a failure curl has no number for
    kExitUsage = 2,
    kExitUrlMalformed = 3,
    kExitHostNotResolved = 6,
    kExitCannotConnect = 7,
    kExitWeirdReply = 8,
    kExitPartialBody = 18,
    kExitHttpError = 22,
    kExitWriteError = 23,
    kExitTimedOut = 28,
    kExitEmptyReply = 52,
    kExitTlsHandshake = 35,
    kExitReceiveError = 56,
    kExitPeerCertificate = 60,
};

// Where an error number came from: a request that could not even start
// (SendRequest returned FALSE), or a Done.
enum class ErrorStage { Start, Done };

// The exit status for an error number of the request control (Windows
// Sockets, its own 11900, WinInet) or of the starter (3xx). Error 12029 at
// the start of a request means no WinInet on this machine (or offline),
// which curl has no number for; later it is a refused connection.
int ExitStatusOfError(long error, ErrorStage stage);

// Prints the table of exit statuses for a --help text, each line indented
// by two blanks: "  7   the server refused the connection or ...".
void PrintExitStatusTable(std::FILE* out);

}  // namespace vthost
