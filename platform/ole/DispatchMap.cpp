// Run-time side of the dispatch, event and event-sink maps: argument
// checks, coercion, result storage and the lookup of members.
#include "ole/DispatchMap.h"

#include <cstring>

#include "afx/MemoryException.h"
#include "afx/OleDispatchException.h"
#include "ole/OleInternal.h"
#include "ole/Variant.h"

namespace vt::ole {
namespace detail {

// Converts one argument to the parameter's type. Automation marks an omitted argument as VT_ERROR
// with DISP_E_PARAMNOTFOUND; that is tested first, so the caller learns that the argument is
// required instead of getting a conversion result.
HRESULT Coerce(const VARIANT& src, VARTYPE want, VARIANT* out) {
    if (src.vt == VT_ERROR && src.scode == DISP_E_PARAMNOTFOUND)
        return DISP_E_PARAMNOTOPTIONAL;
    return VariantChangeType(out, &src, 0, want);
}

void ClearVariant(VARIANT* v) {
    VariantClear(v);
}

BSTR AnsiToBstr(const char* text) {
    return AllocBstr(text != nullptr ? text : "");
}

std::string BstrToAnsi(const OLECHAR* text) {
    if (text == nullptr)
        return {};
    return Utf16ToAnsi(std::u16string_view(text));
}

// Finds the storage a by-reference parameter works on. A VT_BYREF | VT_I4 argument for a VT_I4
// parameter yields the caller's own LONG, so changes reach the caller. A variant passed by
// reference is looked into one level deep, and other by-reference types are refused without
// conversion.
HRESULT SlotBase::LoadRef(VARIANT& arg, VARTYPE want, void** ref) {
    if (arg.vt == (VT_BYREF | want)) {
        *ref = arg.byref;
        return arg.byref != nullptr ? S_OK : E_POINTER;
    }
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
        VARIANT& inner = *arg.pvarVal;
        // The value members of a VARIANT share a union, so the address of lVal serves for the
        // other types too.
        if (inner.vt == want) {
            *ref = &inner.lVal;
            return S_OK;
        }
        if (inner.vt == (VT_BYREF | want)) {
            *ref = inner.byref;
            return S_OK;
        }
        if (inner.vt == VT_EMPTY) {
            // An empty variant passed by reference receives the type.
            VariantInit(&inner);
            inner.vt = want;
            *ref = &inner.lVal;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if ((arg.vt & VT_BYREF) != 0)
        return DISP_E_TYPEMISMATCH;
    // A by-value argument for a by-reference parameter: the member works on
    // a temporary, which is freed after the call.
    HRESULT hr = Coerce(arg, want, &temp_);
    if (SUCCEEDED(hr))
        *ref = &temp_.lVal;
    return hr;
}

// Stores an integer result under the type the map declares. With VT_BOOL a value of 5 becomes
// VARIANT_TRUE, which is -1; with VT_I2 0x12345 keeps its low half, 0x2345. Types without a case
// of their own are stored as VT_I4.
void StoreResult(LONG value, VARTYPE vt, VARIANT* out) {
    if (out == nullptr)
        return;
    VariantInit(out);
    switch (vt) {
        case VT_BOOL:
            out->vt = VT_BOOL;
            out->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_I2:
            out->vt = VT_I2;
            out->iVal = static_cast<SHORT>(value);
            break;
        case VT_UI1:
            out->vt = VT_UI1;
            out->bVal = static_cast<BYTE>(value);
            break;
        case VT_ERROR:
            out->vt = VT_ERROR;
            out->scode = value;
            break;
        // The variant stays empty, as VariantInit left it.
        case VT_EMPTY:
            break;
        default:
            out->vt = VT_I4;
            out->lVal = value;
            break;
    }
}

void StoreResult(double value, VARTYPE vt, VARIANT* out) {
    if (out == nullptr)
        return;
    VariantInit(out);
    if (vt == VT_R4) {
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(value);
    } else {
        // A DATE is itself a double, so both types use dblVal and differ in the tag alone.
        out->vt = vt == VT_DATE ? VT_DATE : VT_R8;
        out->dblVal = value;
    }
}

void StoreResult(BSTR value, VARTYPE, VARIANT* out) {
    // The string is owned here: it is freed when the caller wants no result, and otherwise passes
    // to the variant without a copy.
    if (out == nullptr) {
        SysFreeString(value);
        return;
    }
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = value;
}

void StoreResult(const VARIANT& value, VARTYPE, VARIANT* out) {
    if (out == nullptr) {
        // VariantClear needs a writable variant, so a shallow copy is cleared; this frees what the
        // member returned.
        VARIANT copy = value;
        VariantClear(&copy);
        return;
    }
    // The member returned ownership of whatever the variant holds.
    *out = value;
}

void StoreResult(IDispatch* value, VARTYPE, VARIANT* out) {
    if (out == nullptr) {
        // The member's reference moves into the result without an AddRef, so with no result to
        // hold it, it has to be released here.
        if (value != nullptr)
            value->Release();
        return;
    }
    VariantInit(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = value;
}

// Decodes the parameter string into one type code per parameter and then compares the argument
// count. The string length is checked against arity before codes is written, so codes needs room
// for arity entries.
HRESULT CheckArguments(const char* params, std::size_t arity, const DISPPARAMS* dp, VARTYPE* codes) {
    std::size_t n = params != nullptr ? std::strlen(params) : 0;
    if (n != arity)
        return E_UNEXPECTED;  // the map's VTS string does not fit the member
    for (std::size_t i = 0; i < n; ++i) {
        auto code = static_cast<BYTE>(params[i]);
        // Bit 0x40 marks a by-reference parameter: 0x43 becomes VT_BYREF | VT_I4, while 0x03 stays
        // VT_I4.
        codes[i] = (code & 0x40) != 0 ? static_cast<VARTYPE>(VT_BYREF | (code & ~0x40)) : code;
    }
    // The counts must match exactly: with arity 2, one argument gives DISP_E_PARAMNOTOPTIONAL and
    // three give DISP_E_BADPARAMCOUNT.
    UINT given = dp != nullptr ? dp->cArgs : 0;
    if (given > arity)
        return DISP_E_BADPARAMCOUNT;
    if (given < arity)
        return DISP_E_PARAMNOTOPTIONAL;
    return S_OK;
}

// Accepts DISPATCH_METHOD in any combination, or DISPATCH_PROPERTYGET on its own, so a method can
// also be called as a property read. A put alone is refused.
HRESULT CheckMethodFlags(WORD wFlags, const DISPPARAMS* dp) {
    if ((wFlags & DISPATCH_METHOD) == 0 && wFlags != DISPATCH_PROPERTYGET)
        return DISP_E_MEMBERNOTFOUND;
    if (dp != nullptr && dp->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    return S_OK;
}

HRESULT CheckPropertyFlags(WORD wFlags, const DISPPARAMS* dp, PropertyCall* call) {
    UINT args = dp != nullptr ? dp->cArgs : 0;
    // Put is tested first, so flags that combine put and get are treated as a put.
    if ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
        if (args != 1)
            return args == 0 ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
        // Here dp cannot be null, since a null dp counts as zero arguments and has already
        // returned. The new value may be unnamed or carry the one name DISPID_PROPERTYPUT.
        if (dp->cNamedArgs > 1 || (dp->cNamedArgs == 1 && dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_PARAMNOTFOUND;
        *call = PropertyCall::Put;
        return S_OK;
    }
    if ((wFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0) {
        if (args != 0)
            return DISP_E_BADPARAMCOUNT;
        *call = PropertyCall::Get;
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace detail

namespace {

// Folds only A to Z, so the result does not depend on the locale. The terminators are compared
// like other characters, so Left does not match LeftMargin.
bool NameEquals(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// Gives an entry without an explicit ID one made from its position: the low word is the index plus
// one, the high word the number of maps between the starting map and its own. The third entry of
// the direct base map gets 0x00010003. Reordering a map or inserting entries therefore changes the
// IDs of the entries that follow.
DISPID EntryDispid(const AFX_DISPMAP_ENTRY* entries, const AFX_DISPMAP_ENTRY* entry, int level) {
    if (entry->lDispID != DISPID_UNKNOWN)
        return entry->lDispID;
    return MAKELONG(static_cast<WORD>(entry - entries + 1), static_cast<WORD>(level));
}

void FillException(EXCEPINFO* info, SCODE scode, WORD code, const char* description, const char* source,
                   const char* helpFile, DWORD helpContext) {
    if (info == nullptr)
        return;
    std::memset(info, 0, sizeof *info);
    info->wCode = code;
    // EXCEPINFO carries either wCode or scode, so a nonzero code forces scode to zero.
    info->scode = code != 0 ? 0 : scode;
    info->bstrDescription = AllocBstr(description != nullptr ? description : "");
    info->bstrSource = AllocBstr(source != nullptr ? source : "");
    if (helpFile != nullptr && *helpFile != 0)
        info->bstrHelpFile = AllocBstr(helpFile);
    info->dwHelpContext = helpContext;
}

}  // namespace

// Walks from the starting map to its bases, so an entry there hides a base entry with the same ID.
// Level must be counted just as in FindDispatchName; otherwise an ID obtained by name would not
// lead back to the same entry.
const AFX_DISPMAP_ENTRY* FindDispatchEntry(const AFX_DISPMAP* map, DISPID dispid) {
    for (int level = 0; map != nullptr; ++level) {
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e != nullptr && e->lpszName != nullptr; ++e)
            if (EntryDispid(map->lpEntries, e, level) == dispid)
                return e;
        map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr;
    }
    return nullptr;
}

DISPID FindDispatchName(const AFX_DISPMAP* map, const char* name) {
    for (int level = 0; map != nullptr; ++level) {
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e != nullptr && e->lpszName != nullptr; ++e)
            if (NameEquals(e->lpszName, name))
                return EntryDispid(map->lpEntries, e, level);
        map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr;
    }
    return DISPID_UNKNOWN;
}

HRESULT InvokeDispatchMap(CCmdTarget* target, const AFX_DISPMAP* map, DISPID dispid, WORD wFlags,
                          DISPPARAMS* pDispParams, VARIANT* pvarResult, EXCEPINFO* pExcepInfo,
                          UINT* puArgErr) {
    const AFX_DISPMAP_ENTRY* entry = FindDispatchEntry(map, dispid);
    if (entry == nullptr || entry->pfnInvoke == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (pDispParams == nullptr)
        pDispParams = &none;
    // Emptied before the call, so that a member that fails early leaves the caller a valid
    // variant.
    if (pvarResult != nullptr)
        VariantInit(pvarResult);
    UINT argErr = 0;
    try {
        // An HRESULT the member returns is passed on as it is; a caught exception is what becomes
        // DISP_E_EXCEPTION.
        HRESULT hr = entry->pfnInvoke(target, *entry, wFlags, pDispParams, pvarResult,
                                      puArgErr != nullptr ? puArgErr : &argErr);
        return hr;
    } catch (COleDispatchException* e) {
        FillException(pExcepInfo, e->m_scError, e->m_wCode, e->m_strDescription, e->m_strSource,
                      e->m_strHelpFile, e->m_dwHelpContext);
        // The exception owns the strings that FillException copies, so it is deleted only
        // afterwards.
        e->Delete();
    } catch (CMemoryException* e) {
        FillException(pExcepInfo, E_OUTOFMEMORY, 0, "Out of memory", "", nullptr, 0);
        e->Delete();
    } catch (CException* e) {
        FillException(pExcepInfo, E_UNEXPECTED, 0, "Unexpected error", "", nullptr, 0);
        e->Delete();
    }
    // A result stored before the exception must not be read as valid, so the variant is marked
    // empty again.
    if (pvarResult != nullptr)
        VariantInit(pvarResult);
    return DISP_E_EXCEPTION;
}

HRESULT InvokeEventSinkMap(CCmdTarget* target, const AFX_EVENTSINKMAP* map, UINT nCtrlID, DISPID dispid,
                           DISPPARAMS* pDispParams, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (pDispParams == nullptr)
        pDispParams = &none;
    // Searches the most derived map first and then its bases. The first entry that matches both
    // the control ID and the event's dispid decides the outcome, even when its handler returns an
    // error, so a derived handler replaces the one in a base map.
    for (; map != nullptr; map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* e = map->lpEntries; e != nullptr && e->pfnInvoke != nullptr; ++e) {
            if (e->nCtrlID != nCtrlID || e->dispid != dispid)
                continue;
            UINT argErr = 0;
            BOOL handled = TRUE;
            try {
                return e->pfnInvoke(target, *e, pDispParams, &handled,
                                    puArgErr != nullptr ? puArgErr : &argErr);
            } catch (COleDispatchException* ex) {
                FillException(pExcepInfo, ex->m_scError, ex->m_wCode, ex->m_strDescription, ex->m_strSource,
                              ex->m_strHelpFile, ex->m_dwHelpContext);
                ex->Delete();
                return DISP_E_EXCEPTION;
            } catch (CException* ex) {
                // Memory exceptions end here too, so an event sink reports E_UNEXPECTED where
                // InvokeDispatchMap reports E_OUTOFMEMORY.
                FillException(pExcepInfo, E_UNEXPECTED, 0, "Unexpected error", "", nullptr, 0);
                ex->Delete();
                return DISP_E_EXCEPTION;
            }
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vt::ole
