#include "Pullwire.h"

#include <afxdisp.h>

#include "PullwireIds.h"

IMPLEMENT_DYNCREATE(CPullwire, CWnd)

BOOL CPullwire::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       UINT nID, CCreateContext*) {
    // The class name and context are ignored; the control is created with no saved state and no
    // licence key.
    return CreateControl(CLSID_Pullrope, lpszWindowName, dwStyle, rect, pParentWnd, nID, NULL, FALSE, NULL);
}

BOOL CPullwire::GetUseWinsock() {
    BOOL bResult = FALSE;
    // InvokeHelper turns the VARIANT_BOOL result into a BOOL, so the variable must be a full BOOL.
    InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYGET, VT_BOOL, &bResult, NULL);
    return bResult;
}

void CPullwire::SetUseWinsock(BOOL bNewValue) {
    InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, NULL, (const BYTE*)VTS_BOOL, bNewValue);
}

CString CPullwire::GetWinInetVersion() {
    CString strResult;
    InvokeHelper(dispidWinInetVersion, DISPATCH_PROPERTYGET, VT_BSTR, &strResult, NULL);
    return strResult;
}

BOOL CPullwire::CancelRequest(LONG lContext) {
    BOOL bResult = FALSE;
    InvokeHelper(dispidCancelRequest, DISPATCH_METHOD, VT_BOOL, &bResult, (const BYTE*)VTS_I4, lContext);
    return bResult;
}

BOOL CPullwire::SetProgress(LONG lPos, LONG lPosMax, LPCSTR pszText) {
    BSTR bstrText = CString(pszText).AllocSysString();
    BOOL bResult = FALSE;
    try {
        InvokeHelper(dispidSetProgress, DISPATCH_METHOD, VT_BOOL, &bResult,
                     (const BYTE*)(VTS_I4 VTS_I4 VTS_PBSTR), lPos, lPosMax, &bstrText);
    } catch (CException* e) {
        // The display is a courtesy: a child that cannot show the text
        // changes nothing of the run.
        e->Delete();
    }
    SysFreeString(bstrText);
    return bResult;
}

BOOL CPullwire::SendRequest(LONG lContext, BSTR* pbstrUrl, BSTR* pbstrHeaders, BSTR* pbstrData,
                            BSTR* pbstrError, LONG* plError) {
    BOOL bResult = FALSE;
    InvokeHelper(dispidSendRequest, DISPATCH_METHOD, VT_BOOL, &bResult,
                 (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4), lContext, pbstrUrl,
                 pbstrHeaders, pbstrData, pbstrError, plError);
    return bResult;
}
