// Text forms of GUIDs and task memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ole/ComApi.h"
#include "ole/OleInternal.h"

extern "C" {

// Converts GUIDs to and from UTF-16 text and supplies the task memory that carries the text to
// callers. StringFromCLSID and StringFromIID share one helper that allocates a block and fills it
// here; the caller then owns it and frees it with CoTaskMemFree.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    std::string text = vt::ole::GuidToString(rguid);
    // The count includes the NUL: 38 characters need cchMax 39, and 38 returns 0 with the buffer
    // untouched.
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
    // A leading brace commits to GUID parsing; other text, even empty, is looked up as a ProgID.
    if (!text.empty() && text.front() == '{')
        return vt::ole::ParseGuid(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpsz == nullptr || lpiid == nullptr)
        return E_POINTER;
    std::string text = vt::ole::Utf16ToAscii(lpsz);
    // Interfaces have no ProgID fallback, so unbraced text fails.
    if (text.empty() || text.front() != '{')
        return E_INVALIDARG;
    return vt::ole::ParseGuid(text, lpiid) ? S_OK : E_INVALIDARG;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb == 0 ? 1 : cb);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // Size 0 becomes 1 because realloc with 0 may free the block.
    return std::realloc(pv, cb == 0 ? 1 : cb);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

}  // extern "C"
