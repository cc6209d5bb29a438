// Text forms of GUIDs and task memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ole/ComApi.h"
#include "ole/OleInternal.h"

namespace vt::ole {

std::string GuidToString(const GUID& guid) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    auto put = [&](std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            out += kHex[(value >> (4 * i)) & 0xF];
    };
    put(guid.Data1, 8);
    out += '-';
    put(guid.Data2, 4);
    out += '-';
    put(guid.Data3, 4);
    out += '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    out += '}';
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0)
            return false;
        *value = (*value << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

}  // namespace

bool ParseGuid(std::string_view text, GUID* guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; braces optional.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    std::uint64_t v = 0;
    GUID g{};
    if (!ReadHex(text, 0, 8, &v))
        return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!ReadHex(text, 9, 4, &v))
        return false;
    g.Data2 = static_cast<WORD>(v);
    if (!ReadHex(text, 14, 4, &v))
        return false;
    g.Data3 = static_cast<WORD>(v);
    static const std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v))
            return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    *guid = g;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string Utf16ToAscii(const OLECHAR* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace vt::ole

extern "C" {

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::string text = vt::ole::GuidToString(rguid);
    if (lpsz == nullptr || cchMax < static_cast<int>(text.size()) + 1)
        return 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}

static HRESULT AllocGuidText(REFGUID guid, LPOLESTR* out) {
    if (out == nullptr)
        return E_INVALIDARG;
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (text == nullptr)
        return E_OUTOFMEMORY;
    StringFromGUID2(guid, text, 39);
    *out = text;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    return AllocGuidText(rclsid, lplpsz);
}
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return AllocGuidText(rclsid, lplpsz);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr)
        return E_POINTER;
    std::string text = vt::ole::Utf16ToAscii(lpsz);
    if (!text.empty() && text.front() == '{')
        return vt::ole::ParseGuid(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpsz == nullptr || lpiid == nullptr)
        return E_POINTER;
    std::string text = vt::ole::Utf16ToAscii(lpsz);
    if (text.empty() || text.front() != '{')
        return E_INVALIDARG;
    return vt::ole::ParseGuid(text, lpiid) ? S_OK : E_INVALIDARG;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb == 0 ? 1 : cb);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb == 0 ? 1 : cb);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

}  // extern "C"
