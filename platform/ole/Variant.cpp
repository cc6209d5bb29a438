// VARIANT lifetime and coercion.
#include "ole/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/CodePage.h"
#include "ole/OleInternal.h"

namespace vt::ole {

// Converts in two passes: the first call only measures, the second fills a buffer of exactly that
// size. The length is passed explicitly, so no terminator is counted. Empty input returns early
// because the API rejects a zero length, and a failed measurement also gives an empty string.
std::u16string AnsiToUtf16(std::string_view text) {
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

// Returns a new BSTR that the caller must free. The length comes from the converted text, so
// embedded zero characters are kept.
BSTR AllocBstr(std::string_view text) {
    std::u16string wide = AnsiToUtf16(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

namespace {

// A source value reduced to what coercion needs.
struct Value {
    enum Kind { empty, null, integer, real, boolean, text, error, interface } kind = empty;
    // Shared by three kinds: the number itself for integer, 1 or 0 for boolean, and the status
    // code for error. It stays 0 for empty, which ToInteger relies on.
    LONGLONG i = 0;
    double d = 0;
    std::u16string s;
    IUnknown* unk = nullptr;  // not owned
    bool isDispatch = false;
};

// Loads the source into a Value, following by-reference pointers, so that Convert needs no
// knowledge of how it was stored. Returns false for arrays, null references and types not listed
// in the switch. Nothing is AddRef'ed, so an interface in the result is good only while the source
// holds it.
bool ReadValue(const VARIANT& v, Value* out) {
    VARTYPE base = v.vt & VT_TYPEMASK;
    bool ref = (v.vt & VT_BYREF) != 0;
    // Tested before the switch because the mask strips the array bit: VT_ARRAY | VT_I4 would
    // otherwise be read as a plain VT_I4.
    if ((v.vt & VT_ARRAY) != 0)
        return false;
    // A reference to another VARIANT is resolved by reading the inner one, which may itself be a
    // reference.
    if (ref && base == VT_VARIANT)
        return v.pvarVal != nullptr && ReadValue(*v.pvarVal, out);
    if (ref && v.byref == nullptr)
        return false;
    switch (base) {
        case VT_EMPTY:
            out->kind = Value::empty;
            return true;
        case VT_NULL:
            out->kind = Value::null;
            return true;
        case VT_I2:
            out->kind = Value::integer;
            out->i = ref ? *v.piVal : v.iVal;
            return true;
        case VT_I4:
        case VT_INT:
            out->kind = Value::integer;
            out->i = ref ? *v.plVal : v.lVal;
            return true;
        case VT_UI1:
            out->kind = Value::integer;
            out->i = ref ? *v.pbVal : v.bVal;
            return true;
        case VT_I1:
            out->kind = Value::integer;
            out->i = ref ? *static_cast<CHAR*>(v.byref) : v.cVal;
            return true;
        case VT_UI2:
            out->kind = Value::integer;
            out->i = ref ? *static_cast<USHORT*>(v.byref) : v.uiVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            out->kind = Value::integer;
            // Widening from the unsigned type keeps large values positive: 0xFFFFFFFF is read as
            // 4294967295, not -1.
            out->i = ref ? *static_cast<ULONG*>(v.byref) : v.ulVal;
            return true;
        case VT_I8:
            out->kind = Value::integer;
            out->i = ref ? *static_cast<LONGLONG*>(v.byref) : v.llVal;
            return true;
        case VT_R4:
            out->kind = Value::real;
            out->d = ref ? *v.pfltVal : v.fltVal;
            return true;
        case VT_R8:
        case VT_DATE:
            out->kind = Value::real;
            out->d = ref ? *v.pdblVal : v.dblVal;
            return true;
        case VT_BOOL:
            out->kind = Value::boolean;
            // Normalised to 1 or 0, so VARIANT_TRUE (-1) and other nonzero values are stored
            // alike; the converters turn 1 back into -1.
            out->i = (ref ? *v.pboolVal : v.boolVal) != 0;
            return true;
        case VT_ERROR:
            out->kind = Value::error;
            out->i = ref ? *v.pscode : v.scode;
            return true;
        case VT_BSTR: {
            BSTR b = ref ? *v.pbstrVal : v.bstrVal;
            out->kind = Value::text;
            // A null BSTR counts as empty text. Taking the length from SysStringLen keeps
            // characters after an embedded zero.
            out->s.assign(b != nullptr ? b : u"", b != nullptr ? SysStringLen(b) : 0);
            return true;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
            out->kind = Value::interface;
            out->unk = ref ? *v.ppunkVal : v.punkVal;
            out->isDispatch = base == VT_DISPATCH;
            return true;
        default:
            return false;
    }
}

// Parses a number written as text (surrounding blanks allowed).
HRESULT ParseNumber(const std::u16string& s, double* out) {
    std::string ascii;
    for (char16_t c : s) {
        // Rejecting non-ASCII characters first makes the narrowing cast below lossless.
        if (c >= 0x80)
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(c);
    }
    std::size_t a = ascii.find_first_not_of(" \t");
    std::size_t b = ascii.find_last_not_of(" \t");
    // Text that is empty or only blanks is a type mismatch, not zero.
    if (a == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    ascii = ascii.substr(a, b - a + 1);
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't reset it on success, so a stale value must be
    // cleared before the call.
    errno = 0;
    double d = std::strtod(ascii.c_str(), &end);
    // The whole text must be consumed: "12abc" stops at 'a' and is a mismatch. "1e999" yields
    // infinity with ERANGE and reports overflow, while the literal word "inf" sets no ERANGE and
    // is a mismatch.
    if (end == ascii.c_str() || *end != '\0' || std::isnan(d) || std::isinf(d))
        return errno == ERANGE ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    *out = d;
    return S_OK;
}

// Folds only A to Z, on both sides, so the result doesn't depend on the locale.
bool EqualsNoCase(const std::u16string& s, const char* word) {
    std::size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= s.size())
            return false;
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        char w = word[i];
        if (w >= 'A' && w <= 'Z')
            w = static_cast<char>(w - 'A' + 'a');
        if (c != static_cast<char16_t>(w))
            return false;
    }
    // The word has matched so far; s must also end here, so "trues" doesn't equal "true".
    return i == s.size();
}

HRESULT ToReal(const Value& v, double* out) {
    switch (v.kind) {
        case Value::empty:
            *out = 0;
            return S_OK;
        case Value::integer:
            *out = static_cast<double>(v.i);
            return S_OK;
        case Value::real:
            *out = v.d;
            return S_OK;
        // True becomes -1, the numeric value of VARIANT_TRUE, and the text "true" below gives the
        // same.
        case Value::boolean:
            *out = v.i != 0 ? -1 : 0;
            return S_OK;
        case Value::text: {
            if (EqualsNoCase(v.s, "true")) {
                *out = -1;
                return S_OK;
            }
            if (EqualsNoCase(v.s, "false")) {
                *out = 0;
                return S_OK;
            }
            return ParseNumber(v.s, out);
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Produces an integer within lo to hi inclusive, or DISP_E_OVERFLOW. Kinds already held as
// integers skip the double path, because a double can't represent every integer beyond 2^53. Real
// and text go through ToReal and are rounded, so "12.5" gives 12. On failure out is left alone.
HRESULT ToInteger(const Value& v, LONGLONG lo, LONGLONG hi, LONGLONG* out) {
    if (v.kind == Value::integer || v.kind == Value::boolean || v.kind == Value::empty) {
        LONGLONG i = v.kind == Value::boolean ? (v.i != 0 ? -1 : 0) : v.i;
        if (i < lo || i > hi)
            return DISP_E_OVERFLOW;
        *out = i;
        return S_OK;
    }
    double d = 0;
    HRESULT hr = ToReal(v, &d);
    if (FAILED(hr))
        return hr;
    // Reals round to the nearest integer, halves to the even one.
    d = std::nearbyint(d);
    // The range is checked after rounding: for a BYTE, 255.4 rounds to 255 and fits, while 255.5
    // rounds to 256 and overflows.
    if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
        return DISP_E_OVERFLOW;
    *out = static_cast<LONGLONG>(d);
    return S_OK;
}

// Formats with up to 15 significant digits, which hides binary rounding noise: 0.1 + 0.2 prints as
// 0.3. Large magnitudes switch to exponent form, so 1e20 gives "1e+20".
std::u16string NumberText(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::u16string out;
    for (const char* p = buf; *p != 0; ++p)
        out += static_cast<char16_t>(*p);
    return out;
}

HRESULT ToText(const Value& v, USHORT flags, std::u16string* out) {
    switch (v.kind) {
        case Value::empty:
            out->clear();
            return S_OK;
        case Value::text:
            *out = v.s;
            return S_OK;
        case Value::integer:
            *out = NumberText(static_cast<double>(v.i));
            return S_OK;
        case Value::real:
            *out = NumberText(v.d);
            return S_OK;
        case Value::boolean:
            // VARIANT_ALPHABOOL selects words; without it a boolean prints as its numeric value.
            if ((flags & VARIANT_ALPHABOOL) != 0)
                *out = v.i != 0 ? u"True" : u"False";
            else
                *out = v.i != 0 ? u"-1" : u"0";
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Writes v into out as type vt. The caller must have run VariantInit on out, since its old content
// is overwritten without being released. On success out owns any string or interface placed in it;
// on failure its tag may already be set, so it must be discarded.
HRESULT Convert(const Value& v, USHORT flags, VARTYPE vt, VARIANT* out) {
    LONGLONG i = 0;
    double d = 0;
    HRESULT hr = S_OK;
    // Null converts only to VT_NULL; unlike empty, it never turns into zero or an empty string.
    if (v.kind == Value::null && vt != VT_NULL)
        return DISP_E_TYPEMISMATCH;
    // A VT_ERROR holding DISP_E_PARAMNOTFOUND is how Automation callers mark an omitted argument,
    // so it gets its own error code rather than a plain mismatch.
    if (v.kind == Value::error && vt != VT_ERROR)
        return v.i == DISP_E_PARAMNOTFOUND ? DISP_E_PARAMNOTOPTIONAL : DISP_E_TYPEMISMATCH;
    if (v.kind == Value::interface && vt != VT_DISPATCH && vt != VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    switch (vt) {
        // Any source that passed the checks above is accepted and its value dropped.
        case VT_EMPTY:
            return S_OK;
        case VT_NULL:
            return v.kind == Value::null ? S_OK : DISP_E_TYPEMISMATCH;
        case VT_I2:
            // The target type's limits are passed as the range. If ToInteger fails, i is still 0,
            // so the narrowing below stores zero next to the error.
            hr = ToInteger(v, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max(), &i);
            out->iVal = static_cast<SHORT>(i);
            return hr;
        case VT_I4:
        case VT_INT:
            hr = ToInteger(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), &i);
            out->lVal = static_cast<LONG>(i);
            return hr;
        case VT_UI1:
            hr = ToInteger(v, 0, 255, &i);
            out->bVal = static_cast<BYTE>(i);
            return hr;
        case VT_I1:
            hr = ToInteger(v, -128, 127, &i);
            out->cVal = static_cast<CHAR>(i);
            return hr;
        case VT_UI2:
            hr = ToInteger(v, 0, 65535, &i);
            out->uiVal = static_cast<USHORT>(i);
            return hr;
        case VT_UI4:
        case VT_UINT:
            hr = ToInteger(v, 0, std::numeric_limits<ULONG>::max(), &i);
            out->ulVal = static_cast<ULONG>(i);
            return hr;
        case VT_I8:
            hr = ToInteger(v, std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), &i);
            out->llVal = i;
            return hr;
        case VT_R4:
            hr = ToReal(v, &d);
            // Checked while still a double, because a value such as 1e39 doesn't fit a float.
            if (SUCCEEDED(hr) && std::fabs(d) > std::numeric_limits<float>::max())
                hr = DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            return hr;
        case VT_R8:
        case VT_DATE:
            hr = ToReal(v, &d);
            out->dblVal = d;
            return hr;
        case VT_BOOL:
            if (v.kind == Value::boolean) {
                out->boolVal = v.i != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
            // Compared as a real without rounding, so 0.4 is true even though converting it to an
            // integer gives 0. Text works too: "false" and "0" both give VARIANT_FALSE.
            hr = ToReal(v, &d);
            out->boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return hr;
        case VT_ERROR:
            // Status codes aren't parsed from text or rounded from reals; only another error or an
            // integer will do.
            if (v.kind != Value::error && v.kind != Value::integer)
                return DISP_E_TYPEMISMATCH;
            out->scode = static_cast<SCODE>(v.i);
            return S_OK;
        case VT_BSTR: {
            std::u16string s;
            hr = ToText(v, flags, &s);
            if (FAILED(hr))
                return hr;
            out->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
            return out->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            // Empty becomes a null interface pointer, and so does a null source interface below.
            if (v.kind == Value::empty) {
                out->punkVal = nullptr;
                return S_OK;
            }
            if (v.kind != Value::interface)
                return DISP_E_TYPEMISMATCH;
            if (v.unk == nullptr) {
                out->punkVal = nullptr;
                return S_OK;
            }
            // No query is needed when the target is VT_UNKNOWN, since IDispatch derives from
            // IUnknown, or when the source was already VT_DISPATCH. The added reference belongs to
            // out.
            if (vt == VT_UNKNOWN || v.isDispatch) {
                v.unk->AddRef();
                out->punkVal = v.unk;
                return S_OK;
            }
            // A plain IUnknown must be asked for IDispatch. A successful query already returns a
            // counted reference, so there is no AddRef; a failure is reported as a type mismatch
            // whatever the object returned.
            void* p = nullptr;
            hr = v.unk->QueryInterface(IID_IDispatch, &p);
            out->pdispVal = static_cast<IDispatch*>(p);
            return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
        }
        default:
            return DISP_E_BADVARTYPE;
    }
}

}  // namespace
}  // namespace vt::ole

extern "C" {

// Overwrites without releasing, so it is for fresh storage; a VARIANT that may own something needs
// VariantClear. Zeroing the 64-bit member makes the pointer members read as null.
void VariantInit(VARIANTARG* pvarg) {
    if (pvarg != nullptr) {
        pvarg->vt = VT_EMPTY;
        pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
        pvarg->llVal = 0;
    }
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    // A by-reference VARIANT doesn't own what it points at, so only its tag and pointer are reset.
    if ((pvarg->vt & VT_BYREF) == 0) {
        switch (pvarg->vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (pvarg->punkVal != nullptr)
                    pvarg->punkVal->Release();
                break;
            default:
                break;
        }
    }
    // Resetting the tag makes a second VariantClear harmless: it finds VT_EMPTY and releases
    // nothing.
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}

// Starts from a bitwise copy, then gives it its own string or interface reference. By-reference
// sources keep pointing at the same storage; VariantCopyInd is the one that follows them.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        // Returns before the destination is touched, so a failed allocation leaves its old value
        // intact.
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal != nullptr) {
        copy.punkVal->AddRef();
    }
    // Cleared only after the new reference is taken. If both variants hold the same interface,
    // releasing first could destroy the object being copied.
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if ((pvargSrc->vt & VT_BYREF) == 0)
        return VariantCopy(pvarDest, pvargSrc);
    if (pvargSrc->vt == (VT_BYREF | VT_VARIANT))
        return pvargSrc->pvarVal != nullptr ? VariantCopyInd(pvarDest, pvargSrc->pvarVal) : E_INVALIDARG;
    // Converting to the same type minus VT_BYREF fetches the value: VT_BYREF | VT_I4 yields a
    // VT_I4, and a referenced BSTR yields a new string owned by the destination. A null reference
    // fails in ReadValue with DISP_E_BADVARTYPE.
    return VariantChangeType(pvarDest, pvargSrc, 0, pvargSrc->vt & ~VT_BYREF);
}

// Coerces in three steps: ReadValue loads the source, Convert builds a local result, and only then
// is the destination replaced. Any failure therefore leaves the destination as it was.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    if ((vt & (VT_BYREF | VT_ARRAY)) != 0)
        return DISP_E_BADVARTYPE;
    // The parameter vt doesn't hide the namespace here, because lookup of a name before :: ignores
    // variables.
    vt::ole::Value value;
    if (!vt::ole::ReadValue(*pvarSrc, &value))
        return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = vt::ole::Convert(value, wFlags, vt, &result);
    if (FAILED(hr)) {
        if (result.vt == VT_BSTR || result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN)
            result.llVal = 0;
        return hr;
    }
    // The source is read completely before the destination is cleared, so
    // both may be the same variant.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}

// The locale is ignored, so number and boolean text come out the same for every LCID.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                            VARTYPE vt) {
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}

}  // extern "C"
