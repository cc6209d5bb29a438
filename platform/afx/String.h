// CString: an ANSI (code page 1252) byte string with the class library's
// interface. The text may hold NUL bytes only where a caller put them through
// GetBuffer/SetAt; everything that takes an LPCSTR reads up to the first NUL.
//
// Pass a CString to Format or any other variadic call as (LPCTSTR)str: the
// object itself cannot travel through "...".
//
// Not thread-safe: one CString belongs to one thread at a time.
#pragma once

#include <cstdarg>
#include <string>

#include "base/Bstr.h"
#include "base/WinTypes.h"

class CString {
public:
    CString();
    CString(const CString& stringSrc);
    CString(CString&& stringSrc) noexcept;
    // NULL gives an empty string. A value made with MAKEINTRESOURCE loads that
    // string from the current resource module, as LoadString does.
    CString(LPCSTR psz);
    // The first nLength bytes of pch, NUL bytes included.
    CString(LPCSTR pch, int nLength);
    CString(char ch, int nRepeat = 1);
    // UTF-16 text converted with the ANSI code page up to its first NUL
    // character; NULL gives an empty string. Serves for BSTRs too.
    CString(LPCWSTR psz);
    ~CString();

    CString& operator=(const CString& stringSrc);
    CString& operator=(CString&& stringSrc) noexcept;
    CString& operator=(LPCSTR psz);
    CString& operator=(LPCWSTR psz);
    CString& operator=(char ch);

    CString& operator+=(const CString& string);
    CString& operator+=(LPCSTR psz);
    CString& operator+=(char ch);

    int GetLength() const;
    BOOL IsEmpty() const;
    void Empty();

    // Index must lie in [0, GetLength()).
    char GetAt(int nIndex) const;
    char operator[](int nIndex) const;
    void SetAt(int nIndex, char ch);

    // The text with a terminating NUL; valid until the string changes.
    operator LPCSTR() const;

    // strcmp-style results, byte for byte; CompareNoCase folds ASCII letters.
    int Compare(LPCSTR psz) const;
    int CompareNoCase(LPCSTR psz) const;

    // Substrings; out-of-range arguments are clamped, never an error.
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;

    // Upper-cases the code page 1252 letters: a-z, 0xE0-0xFE except 0xF7
    // (less 0x20), and 0x9A, 0x9C, 0x9E, 0xFF (to 0x8A, 0x8C, 0x8E, 0x9F).
    // Every other byte, 0xDF included, stays.
    void MakeUpper();

    // Remove leading / trailing white space: blank, \t, \n, \v, \f, \r.
    void TrimLeft();
    void TrimRight();

    // Index of the first match at or after nStart, or -1.
    int Find(char ch, int nStart = 0) const;
    int Find(LPCSTR pszSub, int nStart = 0) const;
    // Index of the last occurrence of ch, or -1.
    int ReverseFind(char ch) const;

    // printf-style formatting with the Windows meaning of the size prefixes
    // (%ld, %lx, %lu take 32-bit values).
    void Format(LPCSTR pszFormat, ...);
    void FormatV(LPCSTR pszFormat, va_list args);

    // Loads string nID from the string table of AfxGetResourceHandle(). On
    // failure returns FALSE and leaves the string empty.
    BOOL LoadString(UINT nID);

    // A new BSTR of every byte of the string (NUL bytes included), converted
    // with the ANSI code page. The caller frees it with SysFreeString.
    BSTR AllocSysString() const;
    // Replaces *pbstr (freeing the old one) with such a BSTR and returns it.
    BSTR SetSysString(BSTR* pbstr) const;

    // Direct access: room for at least nMinBufLength bytes plus a NUL. The
    // caller writes, then calls ReleaseBuffer with the new length (-1: up to
    // the first NUL). No other member may be called in between.
    LPSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    LPSTR GetBufferSetLength(int nNewLength);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);
    friend CString operator+(LPCSTR a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

private:
    std::string text_;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCSTR b);
bool operator==(LPCSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCSTR b);
bool operator!=(LPCSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);
