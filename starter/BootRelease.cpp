/*
 * Turns the two texts of a [RELEASE] section into a number and a count of UTC seconds, and keeps
 * the highest number per boot URL in the registry. Read hands each value to its strict parser and
 * stops at the first one refused. The date helpers use integer arithmetic on day counts:
 * ParseExpiry goes one way, FormatExpiry the other. Registry text passes through the same
 * ParseSerial as the boot file's, and RememberHighest calls LoadHighest before it writes. Read
 * compares nothing with the stored number or the clock; that is left to the caller.
 */
#include "BootRelease.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <windows.h>

namespace {

// Eighteen digits always fit a ULONGLONG, so ParseSerial needs no overflow check; LoadHighest
// sizes its buffer by this too.
const int kMaxSerialDigits = 18;
const LONGLONG kSecondsPerDay = 86400;

BOOL IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The number of nDigits digits at pszText, which are known to be digits.
int Digits(LPCSTR pszText, int nDigits) {
    int nValue = 0;
    for (int i = 0; i < nDigits; ++i)
        nValue = nValue * 10 + (pszText[i] - '0');
    return nValue;
}

BOOL IsLeapYear(int nYear) {
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // nMonth must be 1 to 12, since it indexes the table.
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

// Days from 1970-01-01 to the given date of the Gregorian calendar. The
// year is counted from March, so the leap day ends it.
LONGLONG DaysSinceEpoch(int nYear, int nMonth, int nDay) {
    const LONGLONG nShifted = nMonth <= 2 ? nYear - 1 : nYear;
    const LONGLONG nEra = nShifted / 400;
    const LONGLONG nYearOfEra = nShifted - nEra * 400;
    // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61, 92 and so on.
    // 2024-03-01 has day of year 0, day of era 8766 in era 5, and so becomes day 19783.
    const LONGLONG nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
    const LONGLONG nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    // 719468 days lie between 0000-03-01 and 1970-01-01.
    return nEra * 146097 + nDayOfEra - 719468;
}

// The date nDays after 1970-01-01: the inverse of DaysSinceEpoch.
void DateOfDay(LONGLONG nDays, int& rnYear, int& rnMonth, int& rnDay) {
    // The divisions truncate toward zero, so the shifted count must not be negative; FormatExpiry
    // clamps its input first.
    const LONGLONG nShiftedDays = nDays + 719468;
    const LONGLONG nEra = nShiftedDays / 146097;
    const LONGLONG nDayOfEra = nShiftedDays - nEra * 146097;
    // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400.
    const LONGLONG nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const LONGLONG nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const LONGLONG nMonthFromMarch = (5 * nDayOfYear + 2) / 153;
    rnDay = static_cast<int>(nDayOfYear - (153 * nMonthFromMarch + 2) / 5 + 1);
    rnMonth = static_cast<int>(nMonthFromMarch < 10 ? nMonthFromMarch + 3 : nMonthFromMarch - 9);
    rnYear = static_cast<int>(nYearOfEra + nEra * 400 + (rnMonth <= 2 ? 1 : 0));
}

// The end of 9999-12-31, the last second an EXPIRES can name, plus one.
LONGLONG EndOfLastYear() {
    return DaysSinceEpoch(10000, 1, 1) * kSecondsPerDay;
}

}  // namespace

CBootRelease::CBootRelease() : m_nSerial(0), m_bHasSerial(FALSE), m_nExpiry(0), m_bHasExpiry(FALSE) {}

CBootRelease::ReadResult CBootRelease::Read(const CBootInf& bootInf, CString& rstrValue) {
    // Cleared first, so an object read a second time keeps nothing of the earlier boot file.
    m_nSerial = 0;
    m_bHasSerial = FALSE;
    m_nExpiry = 0;
    m_bHasExpiry = FALSE;
    void* pSection = NULL;
    if (!bootInf.Lookup("RELEASE", pSection) || pSection == NULL)
        return kReadFine;
    const CMapStringToString* pRelease = static_cast<const CMapStringToString*>(pSection);
    CString strValue;
    if (pRelease->Lookup("SERIAL", strValue)) {
        // ParseSerial writes its result on success alone, so a refused value leaves m_nSerial at
        // 0.
        if (!ParseSerial(strValue, m_nSerial)) {
            rstrValue = strValue;
            return kBadSerial;
        }
        m_bHasSerial = TRUE;
    }
    if (pRelease->Lookup("EXPIRES", strValue)) {
        if (!ParseExpiry(strValue, m_nExpiry)) {
            rstrValue = strValue;
            return kBadExpiry;
        }
        m_bHasExpiry = TRUE;
    }
    return kReadFine;
}

BOOL CBootRelease::ParseSerial(LPCSTR pszText, ULONGLONG& rnSerial) {
    if (pszText == NULL)
        return FALSE;
    const size_t nLength = strlen(pszText);
    if (nLength == 0 || nLength > static_cast<size_t>(kMaxSerialDigits))
        return FALSE;
    ULONGLONG nValue = 0;
    for (size_t i = 0; i < nLength; ++i) {
        if (!IsDigit(pszText[i]))
            return FALSE;
        nValue = nValue * 10 + static_cast<ULONGLONG>(pszText[i] - '0');
    }
    rnSerial = nValue;
    return TRUE;
}

BOOL CBootRelease::ParseExpiry(LPCSTR pszText, LONGLONG& rnSeconds) {
    // The one form: YYYY-MM-DDTHH:MM:SSZ, every character in its place.
    static const char kShape[] = "DDDD-DD-DDTDD:DD:DDZ";
    // The exact length is settled first, which keeps the loop and the fixed offsets below inside
    // the text.
    if (pszText == NULL || strlen(pszText) != static_cast<size_t>(kExpiryLength))
        return FALSE;
    for (int i = 0; i < kExpiryLength; ++i) {
        const BOOL bFits = kShape[i] == 'D' ? IsDigit(pszText[i]) : pszText[i] == kShape[i];
        if (!bFits)
            return FALSE;
    }
    const int nYear = Digits(pszText, 4);
    const int nMonth = Digits(pszText + 5, 2);
    const int nDay = Digits(pszText + 8, 2);
    const int nHour = Digits(pszText + 11, 2);
    const int nMinute = Digits(pszText + 14, 2);
    const int nSecond = Digits(pszText + 17, 2);
    // The month is tested before DaysInMonth is called, so month 13 never reaches its table.
    if (nYear < 1970 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) ||
        nHour > 23 || nMinute > 59 || nSecond > 59)
        return FALSE;
    rnSeconds = DaysSinceEpoch(nYear, nMonth, nDay) * kSecondsPerDay + nHour * 3600 + nMinute * 60 + nSecond;
    return TRUE;
}

CString CBootRelease::FormatExpiry(LONGLONG nSeconds) {
    // Clamping keeps the day count valid for DateOfDay and the year at four digits.
    if (nSeconds < 0)
        nSeconds = 0;
    if (nSeconds >= EndOfLastYear())
        nSeconds = EndOfLastYear() - 1;
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    DateOfDay(nSeconds / kSecondsPerDay, nYear, nMonth, nDay);
    const int nTime = static_cast<int>(nSeconds % kSecondsPerDay);
    char szText[64];
    snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02dZ", nYear, nMonth, nDay, nTime / 3600,
             nTime / 60 % 60, nTime % 60);
    return CString(szText);
}

LONGLONG CBootRelease::Now() {
    return static_cast<LONGLONG>(time(NULL));
}

// Loading and remembering both take the value's name from here, so URLs that differ only in their
// fragment share one number.
CString CBootRelease::MemoryName(LPCSTR pszBootUrl) {
    CString strUrl(pszBootUrl != NULL ? pszBootUrl : "");
    const int nFragment = strUrl.Find('#');
    return nFragment < 0 ? strUrl : strUrl.Left(nFragment);
}

LONG CBootRelease::LoadHighest(LPCSTR pszBootUrl, BOOL& rbKnown, ULONGLONG& rnHighest) {
    rbKnown = FALSE;
    rnHighest = 0;
    HKEY hKey = NULL;
    LONG lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_RELEASES, 0, KEY_READ, &hKey);
    // No key yet means nothing was remembered, which is a success with rbKnown FALSE; other errors
    // go back to the caller.
    if (lResult == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (lResult != ERROR_SUCCESS)
        return lResult;
    char szText[kMaxSerialDigits + 2] = "";
    // One byte is held back for the terminator added below. The 19 left hold 18 digits and a
    // stored terminator.
    DWORD cbText = sizeof szText - 1;
    DWORD dwType = REG_NONE;
    lResult = RegQueryValueExA(hKey, MemoryName(pszBootUrl), NULL, &dwType, reinterpret_cast<BYTE*>(szText),
                               &cbText);
    RegCloseKey(hKey);
    if (lResult == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (lResult == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (lResult != ERROR_SUCCESS)
        return lResult;
    // Registry text may be stored without a terminating zero, and ParseSerial measures it with
    // strlen.
    szText[cbText < sizeof szText ? cbText : sizeof szText - 1] = '\0';
    if (dwType != REG_SZ || !ParseSerial(szText, rnHighest))
        return ERROR_INVALID_DATA;
    rbKnown = TRUE;
    return ERROR_SUCCESS;
}

LONG CBootRelease::RememberHighest(LPCSTR pszBootUrl, ULONGLONG nSerial) {
    // Never lowered: a run that took a higher release since this one read
    // the memory keeps its number.
    BOOL bKnown = FALSE;
    ULONGLONG nHighest = 0;
    LONG lKnown = LoadHighest(pszBootUrl, bKnown, nHighest);
    // An equal number returns here too, without a write.
    if (lKnown == ERROR_SUCCESS && bKnown && nHighest >= nSerial)
        return ERROR_SUCCESS;
    HKEY hKey = NULL;
    LONG lResult = RegCreateKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_RELEASES, 0, NULL, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, NULL, &hKey, NULL);
    if (lResult != ERROR_SUCCESS)
        return lResult;
    char szText[32];
    snprintf(szText, sizeof szText, "%llu", static_cast<unsigned long long>(nSerial));
    // The size of a REG_SZ value counts its terminator: "42" is stored as 3 bytes.
    lResult = RegSetValueExA(hKey, MemoryName(pszBootUrl), 0, REG_SZ, reinterpret_cast<const BYTE*>(szText),
                             static_cast<DWORD>(strlen(szText) + 1));
    RegCloseKey(hKey);
    return lResult;
}
