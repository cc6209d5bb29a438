// CBootRelease: the release a signed boot file says it is, and the machine's
// memory of the releases it has taken. The boot file's section [RELEASE]
// carries
//   SERIAL=N    the release number, 0 to 999999999999999999 in decimal
//               digits; a boot file without it is release 0;
//   EXPIRES=T   when the boot file stops being good, a UTC date and time
//               written YYYY-MM-DDTHH:MM:SSZ (years 1970 to 9999); from
//               that second on the boot file is expired;
// and may carry other keys (WHOLE, kept for later use), which are ignored.
// Readers that know no [RELEASE] skip it like any section nothing lists.
//
// The platform root remembers, per boot URL, the highest release number
// taken: a value of HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\Starter\Releases
// named by the URL (as given, without a fragment; names compare ignoring
// case) whose text is the number.
//
// Not thread-safe; the starter uses it on the control's thread, vthost sign
// to write the section.
#pragma once

#include <afx.h>

#include "BootInf.h"

// The registry key, under HKEY_LOCAL_MACHINE, of the releases taken.
#define VTSTARTER_RELEASES "SOFTWARE\\Vantorel\\Starter\\Releases"

class CBootRelease {
public:
    // What Read found wrong.
    enum ReadResult { kReadFine = 0, kBadSerial = 1, kBadExpiry = 2 };
    // Characters of an EXPIRES value.
    enum { kExpiryLength = 20 };

    CBootRelease();

    // Takes the [RELEASE] section of a boot file read from its upper-cased
    // text. An absent section or key leaves release 0 without an expiry.
    // On kBadSerial or kBadExpiry, rstrValue holds the value refused.
    ReadResult Read(const CBootInf& bootInf, CString& rstrValue);

    // A release number's text: 1 to 18 decimal digits, nothing else.
    static BOOL ParseSerial(LPCSTR pszText, ULONGLONG& rnSerial);
    // A date and time's text, YYYY-MM-DDTHH:MM:SSZ with a real date (1970 to
    // 9999) and time (no leap second), into seconds since 1970-01-01 UTC.
    static BOOL ParseExpiry(LPCSTR pszText, LONGLONG& rnSeconds);
    // The text ParseExpiry reads back into nSeconds (0 to the end of 9999).
    static CString FormatExpiry(LONGLONG nSeconds);
    // The current time in seconds since 1970-01-01 UTC.
    static LONGLONG Now();
    // TRUE from the second nExpiry on.
    static BOOL IsExpired(LONGLONG nExpiry, LONGLONG nNow) { return nNow >= nExpiry; }

    // The name under which the releases of a boot URL are remembered: the
    // URL without its fragment.
    static CString MemoryName(LPCSTR pszBootUrl);
    // The highest release remembered for the boot URL: bKnown FALSE when
    // none is. Returns ERROR_SUCCESS, or the registry's error, or
    // ERROR_INVALID_DATA for a value that is no release number (a damaged
    // memory is never read as "none").
    static LONG LoadHighest(LPCSTR pszBootUrl, BOOL& rbKnown, ULONGLONG& rnHighest);
    // Remembers nSerial as the highest release of the boot URL, unless a
    // higher one is remembered by now. Returns ERROR_SUCCESS or the
    // registry's error.
    static LONG RememberHighest(LPCSTR pszBootUrl, ULONGLONG nSerial);

    // SERIAL's value; 0 when the section gives none.
    ULONGLONG m_nSerial;
    // The section gives SERIAL.
    BOOL m_bHasSerial;
    // EXPIRES' value in seconds since 1970-01-01 UTC, when m_bHasExpiry.
    LONGLONG m_nExpiry;
    BOOL m_bHasExpiry;
};
