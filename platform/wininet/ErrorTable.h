// The translation of libcurl's results into WinInet error numbers. The texts
// of the numbers are in the module's message table (wininet.rc).
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/WinTypes.h"

namespace vt::wininet {

// The WinInet error for a failed transfer. osErrno is CURLINFO_OS_ERRNO
// (tells a reset from an abort) and verifyResult CURLINFO_SSL_VERIFYRESULT
// (the certificate check's verdict, which tells a certificate out of date
// or made for another name from one of an unknown authority); a result with
// no WinInet counterpart gives ERROR_INTERNET_EXTENDED_ERROR, whose details
// InternetGetLastResponseInfoA then returns.
DWORD ErrorFromCurl(CURLcode code, long osErrno, long verifyResult = 0);

}  // namespace vt::wininet

namespace vt::wininet {

// The details of the last extended error the calling thread was told of, for
// InternetGetLastResponseInfoA: each thread has its own, as a thread's last
// error. A caller's thread gets them from the call that failed on it, the
// worker thread for each REQUEST_COMPLETE that tells of one.
void SetLastResponseInfo(DWORD error, std::string text);
DWORD LastResponseInfo(std::string& text);

}  // namespace vt::wininet
