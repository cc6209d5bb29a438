// The containment members of CWnd: CreateControl, InvokeHelper,
// GetControlUnknown and OnAmbientProperty. The CWnd becomes a wrapper of the control's window
// (m_hWnd), without being attached to it: the control's own object
// handles the window's messages.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "afx/OleDispatchException.h"
#include "afx/String.h"
#include "ole/COleControlSite.h"
#include "ole/ComApi.h"
#include "ole/OleInternal.h"
#include "ole/VarArgs.h"
#include "ole/Variant.h"
#include "user/CWnd.h"

namespace {

// Lets a CWnd stand for a hosted control: it creates the control through COleControlSite, keeps
// the control's window handle, and later finds the site again from that handle. A property or
// method call runs from InvokeHelper through the site's IDispatch, and the answer is converted to
// the requested type and stored for the caller. Failures of such a call leave as a thrown
// COleDispatchException pointer, while CreateControl reports failure as FALSE. CreateControl must
// have succeeded first, since without a site InvokeHelper throws E_UNEXPECTED.
[[noreturn]] void ThrowDispatchError(HRESULT hr, const EXCEPINFO* info) {
    std::string description;
    if (info != nullptr && info->bstrDescription != nullptr)
        description = vt::ole::Utf16ToAnsi(std::u16string_view(info->bstrDescription));
    else if (OleErrorText(hr) != nullptr)
        description = OleErrorText(hr);
    WORD code = info != nullptr ? info->wCode : 0;
    auto* e = new COleDispatchException(description.c_str(), 0, code);
    // An application code in wCode takes precedence and leaves m_scError at 0. Otherwise the
    // server's scode is used, or hr when that is 0 too: wCode 0, scode 0 and DISP_E_EXCEPTION give
    // DISP_E_EXCEPTION.
    e->m_scError = code != 0 ? 0 : (info != nullptr && info->scode != 0 ? info->scode : hr);
    if (info != nullptr && info->bstrSource != nullptr)
        e->m_strSource = vt::ole::Utf16ToAnsi(std::u16string_view(info->bstrSource)).c_str();
    throw e;
}

// The caller of Invoke owns these strings. SysFreeString ignores null, so a zeroed structure that
// the server left alone can be passed as well.
void FreeExcepInfo(EXCEPINFO* info) {
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
}

// Stores the call's result (already of type vtRet) where pvRet points:
// VT_BOOL BOOL, VT_I2 SHORT, VT_I4 LONG, VT_R8 double, VT_BSTR CString,
// VT_DISPATCH/VT_UNKNOWN the interface pointer, VT_VARIANT VARIANT.
void StoreResult(VARIANT& result, VARTYPE vtRet, void* pvRet) {
    // The caller must have converted result to vtRet, because the union member is chosen by vtRet
    // without looking at result.vt. Type VT_BOOL is normalised on the way: VARIANT_TRUE is -1 but
    // arrives as 1.
    switch (vtRet) {
        case VT_BOOL:
            *static_cast<BOOL*>(pvRet) = result.boolVal != 0;
            break;
        case VT_I2:
            *static_cast<SHORT*>(pvRet) = result.iVal;
            break;
        case VT_I4:
            *static_cast<LONG*>(pvRet) = result.lVal;
            break;
        case VT_UI1:
            *static_cast<BYTE*>(pvRet) = result.bVal;
            break;
        case VT_R4:
            *static_cast<float*>(pvRet) = result.fltVal;
            break;
        case VT_R8:
            *static_cast<double*>(pvRet) = result.dblVal;
            break;
        case VT_ERROR:
            *static_cast<SCODE*>(pvRet) = result.scode;
            break;
        case VT_BSTR:
            *static_cast<CString*>(pvRet) =
                result.bstrVal != nullptr ? vt::ole::Utf16ToAnsi(std::u16string_view(result.bstrVal)).c_str()
                                          : "";
            // The CString holds its own converted copy, so the BSTR can be freed here.
            VariantClear(&result);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            *static_cast<IUnknown**>(pvRet) = result.punkVal;
            result.vt = VT_EMPTY;  // the reference goes to the caller
            break;
        case VT_VARIANT:
            *static_cast<VARIANT*>(pvRet) = result;
            // Strings or interfaces inside the VARIANT now belong to the caller; marking result
            // empty keeps the later VariantClear from freeing them.
            result.vt = VT_EMPTY;
            break;
        default:
            break;
    }
}

}  // namespace

// Refuses a CWnd that already has a window. The file, storage and licence arguments are unnamed
// and have no effect, also when they come through the overload that takes a class string.
BOOL CWnd::CreateControl(const _GUID& clsid, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect,
                         CWnd* pParentWnd, UINT nID, CFile*, BOOL, char16_t*) {
    if (m_hWnd != nullptr)
        return FALSE;
    HRESULT hr = S_OK;
    COleControlSite* site =
        COleControlSite::Create(clsid, pszWindowName, dwStyle, rect, pParentWnd, nID, &hr);
    if (site == nullptr)
        return FALSE;
    m_hWnd = site->GetControlWindow();
    return TRUE;
}

BOOL CWnd::CreateControl(LPCSTR pszClass, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect,
                         CWnd* pParentWnd, UINT nID, CFile* pPersist, BOOL bStorage, char16_t* bstrLicKey) {
    if (pszClass == nullptr)
        return FALSE;
    std::u16string name = vt::ole::AnsiToUtf16(pszClass);
    CLSID clsid;
    if (FAILED(CLSIDFromString(name.c_str(), &clsid)))
        return FALSE;
    return CreateControl(clsid, pszWindowName, dwStyle, rect, pParentWnd, nID, pPersist, bStorage,
                         bstrLicKey);
}

// The default answers no ambient property and leaves the VARIANT untouched.
BOOL CWnd::OnAmbientProperty(COleControlSite*, LONG, VARIANT*) {
    return FALSE;
}

IUnknown* CWnd::GetControlUnknown() {
    COleControlSite* site = m_hWnd != nullptr ? COleControlSite::FromWindow(m_hWnd) : nullptr;
    return site != nullptr ? site->GetControlUnknown() : nullptr;
}

// The variadic arguments must match pbParamInfo in number and type, since ReadArguments has
// nothing else to tell it how to read them.
void CWnd::InvokeHelper(LONG dwDispID, WORD wFlags, WORD vtRet, void* pvRet, const BYTE* pbParamInfo, ...) {
    COleControlSite* site = m_hWnd != nullptr ? COleControlSite::FromWindow(m_hWnd) : nullptr;
    IDispatch* dispatch = site != nullptr ? site->GetDispatch() : nullptr;
    if (dispatch == nullptr)
        ThrowDispatchError(E_UNEXPECTED, nullptr);
    va_list ap;
    va_start(ap, pbParamInfo);
    std::vector<VARIANT> args = vt::ole::ReadArguments(reinterpret_cast<const char*>(pbParamInfo), ap);
    va_end(ap);
    const std::size_t n = args.size();
    // A property put must name its new value DISPID_PROPERTYPUT. Named arguments come first in
    // rgvarg and the order is reversed, so the new value is the last argument of the call, at
    // args[0].
    DISPID named = DISPID_PROPERTYPUT;
    bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS dp = {n != 0 ? args.data() : nullptr, put ? &named : nullptr, static_cast<UINT>(n),
                     put ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info;
    std::memset(&info, 0, sizeof info);
    UINT argErr = 0;
    HRESULT hr = dispatch->Invoke(dwDispID, IID_NULL, 0, wFlags, &dp, vtRet != VT_EMPTY ? &result : nullptr,
                                  &info, &argErr);
    // The arguments are released before hr is examined, so the throwing path needs no cleanup of
    // its own for them.
    vt::ole::ClearArguments(args);
    if (FAILED(hr)) {
        VariantClear(&result);
        // ThrowDispatchError copies the strings into the exception before it throws, so they can
        // be freed in the handler and the same exception passed on.
        try {
            ThrowDispatchError(hr, hr == DISP_E_EXCEPTION ? &info : nullptr);
        } catch (...) {
            FreeExcepInfo(&info);
            throw;
        }
    }
    FreeExcepInfo(&info);
    if (vtRet == VT_EMPTY || pvRet == nullptr) {
        VariantClear(&result);
        return;
    }
    // A server may answer in a related type, such as VT_I2 holding 5 when VT_I4 was asked for; the
    // value is converted in place. A caller asking for VT_VARIANT gets the type the server chose.
    if (vtRet != VT_VARIANT && result.vt != vtRet) {
        HRESULT change = VariantChangeType(&result, &result, 0, vtRet);
        if (FAILED(change)) {
            VariantClear(&result);
            ThrowDispatchError(change, nullptr);
        }
    }
    StoreResult(result, vtRet, pvRet);
    VariantClear(&result);
}
