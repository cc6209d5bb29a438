/*
 * Keeps the text in one std::string and wraps the operations that may allocate in Guarded, so that
 * callers see the class library's memory exception. UTF-16 input comes in through Narrow, and
 * BSTRs go out through Widen. Left, Right and the short Mid all end in the two-argument Mid, and
 * each operator+ ends in an operator+=. GetBuffer changes the stored length, so ReleaseBuffer must
 * follow it to set the real one.
 */
#include "afx/String.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "afx/MemoryException.h"
#include "afx/ModuleState.h"
#include "base/Bstr.h"
#include "base/CodePage.h"
#include "base/Format.h"
#include "resource/ResourceApi.h"

namespace {

std::string_view ViewOf(LPCSTR psz) {
    // A string_view must not be built from a null pointer, so null becomes an empty view.
    return psz != nullptr ? std::string_view(psz) : std::string_view();
}

// Runs a std::string operation, turning allocation failure into the class
// library's memory exception.
template <class Fn>
void Guarded(Fn&& fn) {
    // A length_error means the size is beyond what std::string can ever hold, so it counts as
    // running out of memory. Other exceptions pass through.
    try {
        fn();
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    } catch (const std::length_error&) {
        AfxThrowMemoryException();
    }
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char UpperCase1252(char c) {
    // Where char is signed, 0xE9 would be negative and miss the ranges below.
    const auto b = static_cast<unsigned char>(c);
    // 0xE9 becomes 0xC9. 0xF7 is the division sign and has no upper case, though it lies among the
    // letters.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
        return static_cast<char>(b - 0x20);
    }
    switch (b) {
        case 0x9A:  // s caron
        case 0x9C:  // oe
        case 0x9E:  // z caron
            return static_cast<char>(b - 0x10);
        case 0xFF:  // y diaeresis
            return static_cast<char>(0x9F);
        default:
            return c;
    }
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// UTF-16 text to code page 1252 bytes.
std::string Narrow(LPCWSTR text, int length) {
    std::string out;
    if (length <= 0) {
        return out;
    }
    // The first call only measures and the second converts. As the length is explicit, no
    // terminator is written; std::string supplies its own.
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
        Guarded([&] { out.resize(static_cast<size_t>(needed)); });
        WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

int WideLength(LPCWSTR psz) {
    int n = 0;
    if (psz != nullptr) {
        while (psz[n] != 0) {
            ++n;
        }
    }
    return n;
}

// A BSTR of every byte of text converted from code page 1252, or NULL when
// memory runs out.
BSTR Widen(const std::string& text) {
    const int length = static_cast<int>(text.size());
    // MultiByteToWideChar rejects a length of 0, so empty text skips it and still gets a real BSTR
    // of length 0. NULL is thus left to mean out of memory.
    const int needed = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(needed));
    if (result != nullptr && needed > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), length, result, needed);
    }
    return result;
}

}  // namespace

CString::CString() = default;
CString::CString(const CString& stringSrc) = default;
CString::CString(CString&& stringSrc) noexcept = default;

CString::CString(LPCSTR psz) {
    // Null also passes IS_INTRESOURCE, which only tests that the value fits in 16 bits, so it is
    // ruled out first; otherwise it would load string 0.
    if (psz != nullptr && IS_INTRESOURCE(psz)) {
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));
        return;
    }
    Guarded([&] { text_.assign(ViewOf(psz)); });
}

CString::CString(LPCSTR pch, int nLength) {
    // A negative nLength would turn into a huge size_t in the cast.
    if (pch != nullptr && nLength > 0) {
        Guarded([&] { text_.assign(pch, static_cast<size_t>(nLength)); });
    }
}

CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0) {
        Guarded([&] { text_.assign(static_cast<size_t>(nRepeat), ch); });
    }
}

CString::CString(LPCWSTR psz) : text_(Narrow(psz, WideLength(psz))) {}

CString::~CString() = default;

CString& CString::operator=(const CString& stringSrc) {
    if (this != &stringSrc) {
        Guarded([&] { text_ = stringSrc.text_; });
    }
    return *this;
}

CString& CString::operator=(CString&& stringSrc) noexcept = default;

CString& CString::operator=(LPCSTR psz) {
    // A MAKEINTRESOURCE value gets no special treatment here and would be read as an address.
    Guarded([&] { text_.assign(ViewOf(psz)); });
    return *this;
}

CString& CString::operator=(LPCWSTR psz) {
    text_ = Narrow(psz, WideLength(psz));
    return *this;
}

CString& CString::operator=(char ch) {
    Guarded([&] { text_.assign(1, ch); });
    return *this;
}

CString& CString::operator+=(const CString& string) {
    Guarded([&] { text_.append(string.text_); });
    return *this;
}

CString& CString::operator+=(LPCSTR psz) {
    Guarded([&] { text_.append(ViewOf(psz)); });
    return *this;
}

CString& CString::operator+=(char ch) {
    Guarded([&] { text_.push_back(ch); });
    return *this;
}

int CString::GetLength() const {
    return static_cast<int>(text_.size());
}
BOOL CString::IsEmpty() const {
    return text_.empty() ? TRUE : FALSE;
}
void CString::Empty() {
    text_.clear();
    // clear alone keeps the capacity; this asks for the memory to be given back.
    text_.shrink_to_fit();
}

char CString::GetAt(int nIndex) const {
    return text_[static_cast<size_t>(nIndex)];
}
char CString::operator[](int nIndex) const {
    return text_[static_cast<size_t>(nIndex)];
}
void CString::SetAt(int nIndex, char ch) {
    text_[static_cast<size_t>(nIndex)] = ch;
}

CString::operator LPCSTR() const {
    return text_.c_str();
}

int CString::Compare(LPCSTR psz) const {
    // Comparison ends at the first NUL, so "ab\0c" and "ab\0d" count as equal. strcmp promises
    // only a sign, which the next line reduces to -1, 0 or 1.
    const int order = std::strcmp(text_.c_str(), psz != nullptr ? psz : "");
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int CString::CompareNoCase(LPCSTR psz) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text_.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(psz != nullptr ? psz : "");
    // Both texts end in NUL, so the shorter one supplies a 0 first and sorts lower, and neither
    // pointer runs past its end.
    for (;; ++a, ++b) {
        // Comparing as unsigned puts bytes from 0x80 up after ASCII, the same order as Compare.
        // These bytes are not folded, so 0xC9 and 0xE9 differ.
        const auto x = static_cast<unsigned char>(LowerAscii(static_cast<char>(*a)));
        const auto y = static_cast<unsigned char>(LowerAscii(static_cast<char>(*b)));
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

CString CString::Mid(int nFirst) const {
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const {
    const int length = GetLength();
    // nFirst goes first because the limit for nCount depends on it; this keeps length - nFirst
    // from going negative. On a 5-byte string, Mid(3, 10) yields 2 bytes and Mid(-2, 2) yields the
    // first 2.
    nFirst = std::clamp(nFirst, 0, length);
    nCount = std::clamp(nCount, 0, length - nFirst);
    return CString(text_.data() + nFirst, nCount);
}

CString CString::Left(int nCount) const {
    return Mid(0, nCount);
}

CString CString::Right(int nCount) const {
    const int length = GetLength();
    // Clamping first keeps the start within the string: Right(2) of 5 bytes is Mid(3, 2), and
    // Right(9) is Mid(0, 5).
    nCount = std::clamp(nCount, 0, length);
    return Mid(length - nCount, nCount);
}

void CString::MakeUpper() {
    for (char& c : text_) {
        c = UpperCase1252(c);
    }
}

void CString::TrimLeft() {
    const auto first = std::find_if_not(text_.begin(), text_.end(), IsSpace);
    text_.erase(text_.begin(), first);
}

void CString::TrimRight() {
    const auto last = std::find_if_not(text_.rbegin(), text_.rend(), IsSpace);
    // base() points just after the last character kept: for "ab" and two blanks the erase starts
    // at index 2. If all is white space, base() is the beginning and the whole text goes.
    text_.erase(last.base(), text_.end());
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0 || nStart > GetLength()) {
        return -1;
    }
    const size_t at = text_.find(ch, static_cast<size_t>(nStart));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCSTR pszSub, int nStart) const {
    if (pszSub == nullptr || nStart < 0 || nStart > GetLength()) {
        return -1;
    }
    // An empty pszSub matches at nStart itself, even when nStart equals GetLength().
    const size_t at = text_.find(pszSub, static_cast<size_t>(nStart));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    const size_t at = text_.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::Format(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(LPCSTR pszFormat, va_list args) {
    // The old text is replaced only after formatting has finished, so arguments may point into
    // this string.
    Guarded([&] { text_ = vt::FormatWinV(pszFormat != nullptr ? pszFormat : "", args); });
}

BOOL CString::LoadString(UINT nID) {
    // A string table entry holds at most 65535 characters.
    char buffer[256];
    int length = LoadStringA(AfxGetResourceHandle(), nID, buffer, static_cast<int>(sizeof buffer));
    if (length <= 0) {
        Empty();
        return FALSE;
    }
    // LoadStringA cuts the text to fit and leaves room for the NUL, so 255 may mean exactly 255
    // characters or a longer entry. Up to 254 the text is surely whole.
    if (length < static_cast<int>(sizeof buffer) - 1) {
        Guarded([&] { text_.assign(buffer, static_cast<size_t>(length)); });
        return TRUE;
    }
    // Possibly cut short: retry with room for the longest possible entry.
    std::string large;
    // 65535 characters and the terminating NUL.
    Guarded([&] { large.resize(65536); });
    length = LoadStringA(AfxGetResourceHandle(), nID, large.data(), static_cast<int>(large.size()));
    // If the second load fails, the length becomes 0, so the string ends up empty and the result
    // is FALSE.
    large.resize(static_cast<size_t>(std::max(length, 0)));
    text_ = std::move(large);
    return length > 0 ? TRUE : FALSE;
}

BSTR CString::AllocSysString() const {
    BSTR result = Widen(text_);
    if (result == nullptr) {
        AfxThrowMemoryException();
    }
    return result;
}

BSTR CString::SetSysString(BSTR* pbstr) const {
    // Allocating before freeing means that if this throws, *pbstr still holds the old string.
    // *pbstr may be NULL but must be initialised, since it is freed next.
    BSTR fresh = AllocSysString();
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return fresh;
}

LPSTR CString::GetBuffer(int nMinBufLength) {
    // The buffer never shrinks here. GetBuffer(100) on a 5-byte string makes GetLength() 100, with
    // 95 zero bytes after the text, until ReleaseBuffer sets the real length.
    if (nMinBufLength > GetLength()) {
        Guarded([&] { text_.resize(static_cast<size_t>(nMinBufLength)); });
    }
    return text_.data();
}

void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) {
        // The string's own terminator stops this scan even if the caller filled the whole buffer.
        nNewLength = static_cast<int>(std::strlen(text_.c_str()));
    }
    // The length can only go down: a value above the present length is cut to it, so no unwritten
    // bytes are added.
    text_.resize(static_cast<size_t>(std::min(nNewLength, GetLength())));
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
    nNewLength = std::max(nNewLength, 0);
    // The length is exact at once: longer text is cut and shorter text is padded with zero bytes.
    Guarded([&] { text_.resize(static_cast<size_t>(nNewLength)); });
    return text_.data();
}

namespace {
template <class T>
CString Joined(CString first, const T& second) {
    // first is passed by value, so the append changes a copy and the caller's operand stays as it
    // was.
    first += second;
    return first;
}
// Plain text, never a string-table id (unlike the LPCSTR constructor).
CString TextOf(LPCSTR psz) {
    CString text;
    text = psz;
    return text;
}
}  // namespace

CString operator+(const CString& a, const CString& b) {
    return Joined(a, b);
}
CString operator+(const CString& a, LPCSTR b) {
    return Joined(a, b);
}
CString operator+(LPCSTR a, const CString& b) {
    return Joined(TextOf(a), b);
}
CString operator+(const CString& a, char b) {
    return Joined(a, b);
}
CString operator+(char a, const CString& b) {
    return Joined(CString(a), b);
}

bool operator==(const CString& a, const CString& b) {
    // b converts to LPCSTR here, so text after an embedded NUL does not count towards equality.
    return a.Compare(b) == 0;
}
bool operator==(const CString& a, LPCSTR b) {
    return a.Compare(b) == 0;
}
bool operator==(LPCSTR a, const CString& b) {
    // Compare is a member, so the operands swap places; a null a equals an empty string.
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) {
    return !(a == b);
}
bool operator!=(const CString& a, LPCSTR b) {
    return !(a == b);
}
bool operator!=(LPCSTR a, const CString& b) {
    return !(b == a);
}
bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}
