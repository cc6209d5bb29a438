// A small control module for the tests of platform/ole: one control with a
// read/write property, read-only properties, a method with by-reference
// BSTR and long parameters, a method that fires an event, and a method
// that fails; registered like a real control module.
#include <afxctl.h>

#include <cstring>
#include <string>

#include "TestCtlIds.h"

class CTestCtlApp : public COleControlModule {};

// The one global module object. MFC reaches the control module through it, so it must exist before
// the exported functions at the end run.
CTestCtlApp theApp;

class CTestCtl : public COleControl {
    DECLARE_DYNCREATE(CTestCtl)
    DECLARE_OLECREATE_EX(CTestCtl)
    DECLARE_OLETYPELIB(CTestCtl)
    DECLARE_OLECTLTYPE(CTestCtl)

public:
    CTestCtl();

    void DoPropExchange(CPropExchange* pPX) override;
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    // The Properties verb: counts its runs.
    afx_msg BOOL OnShowPages(LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect);

    afx_msg BOOL GetFlag();
    afx_msg void SetFlag(BOOL bNewValue);
    afx_msg BSTR GetReply();
    afx_msg LONG GetWidth();
    afx_msg BOOL Call(LONG lValue, BSTR* pbstrText, LONG* plOut);
    afx_msg BOOL Fire(LONG lContext);
    afx_msg void Fail(LONG lCode);
    afx_msg LONG GetVerbs();
    // GetAmbientProperty(lDispid, lType): a VT_BSTR value into *pbstrText,
    // VT_I4 and VT_BOOL values into *plValue.
    afx_msg BOOL Ambient(LONG lDispid, LONG lType, BSTR* pbstrText, LONG* plValue);

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()

private:
    // Same default as the TRUE passed to PX_Bool, so a control loaded without a stored Flag equals
    // a fresh one.
    BOOL m_bFlag = TRUE;
    std::u16string m_reply;
    // -1 until OnCreate succeeds, then 0, then the client width from the latest OnSize; the Width
    // property lets a test tell these states apart.
    LONG m_lWidth = -1;
    LONG m_lFired = 0;
    LONG m_lVerbs = 0;
};

IMPLEMENT_DYNCREATE(CTestCtl, COleControl)

BEGIN_MESSAGE_MAP(CTestCtl, COleControl)
ON_WM_CREATE()
ON_WM_SIZE()
ON_OLEVERB(AFX_IDS_VERB_PROPERTIES, OnShowPages)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CTestCtl, COleControl)
DISP_PROPERTY_EX(CTestCtl, "Flag", GetFlag, SetFlag, VT_BOOL)
DISP_PROPERTY_EX(CTestCtl, "Reply", GetReply, SetNotSupported, VT_BSTR)
DISP_PROPERTY_EX(CTestCtl, "Width", GetWidth, SetNotSupported, VT_I4)
DISP_FUNCTION(CTestCtl, "Call", Call, VT_BOOL, VTS_I4 VTS_PBSTR VTS_PI4)
DISP_FUNCTION(CTestCtl, "Fire", Fire, VT_BOOL, VTS_I4)
DISP_FUNCTION(CTestCtl, "Fail", Fail, VT_EMPTY, VTS_I4)
DISP_PROPERTY_EX(CTestCtl, "Verbs", GetVerbs, SetNotSupported, VT_I4)
// Only for the container tests: not in the type library, whose shape the
// type library tests check.
DISP_FUNCTION(CTestCtl, "Ambient", Ambient, VT_BOOL, VTS_I4 VTS_I4 VTS_PBSTR VTS_PI4)
DISP_STOCKFUNC_ABOUTBOX()
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CTestCtl, COleControl)
EVENT_CUSTOM("Ping", FirePing, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENT_MAP()

IMPLEMENT_OLECREATE_EX(CTestCtl, TESTCTL_PROGID, 0x6B1C2A13, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D,
                       0x0E, 0x1F, 0x21)
IMPLEMENT_OLETYPELIB(CTestCtl, LIBID_VTTESTLib, 1, 0)
IMPLEMENT_OLECTLTYPE(CTestCtl, 1, 0x20191)

BOOL CTestCtl::CTestCtlFactory::UpdateRegistry(BOOL bRegister) {
    // Reached through UpdateRegistryAll. String 1 and status 0x20191 repeat the arguments of
    // IMPLEMENT_OLECTLTYPE: one copy goes to the registry, the other is reported by the running
    // control, so change both together.
    if (bRegister)
        return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, 1, 1,
                                          afxRegApartmentThreading, 0x20191, LIBID_VTTESTLib, 1, 0);
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
}

CTestCtl::CTestCtl() {
    // The base class needs these two IIDs to answer for the control's own dispatch and event
    // interfaces, so they are set during construction.
    InitializeIIDs(&DIID_DTestCtl, &DIID_DTestCtlEvents);
    // A new control counts as modified before any property changes, so a container that asks is
    // told to save it.
    SetModifiedFlag(TRUE);
}

void CTestCtl::DoPropExchange(CPropExchange* pPX) {
    // The same calls run for loading and saving, so their order is the stored layout: version
    // first, then the stock properties, then Flag.
    ExchangeVersion(pPX, 0x00010000);
    COleControl::DoPropExchange(pPX);
    PX_Bool(pPX, "Flag", m_bFlag, TRUE);
}

// A solid colour the container tests look for.
void CTestCtl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
    pdc->FillSolidRect(rcBounds, TESTCTL_COLOR);
}

int CTestCtl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    // The base class must succeed first; after -1 the window is not created and Width stays -1.
    if (COleControl::OnCreate(lpCreateStruct) == -1)
        return -1;
    m_lWidth = 0;
    return 0;
}

void CTestCtl::OnSize(UINT nType, int cx, int cy) {
    COleControl::OnSize(nType, cx, cy);
    m_lWidth = cx;
}

BOOL CTestCtl::OnShowPages(LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect) {
    // Counted before the base class shows the pages, so a run that fails there still counts.
    ++m_lVerbs;
    return COleControl::OnProperties(lpMsg, hWndParent, lpRect);
}

BOOL CTestCtl::Ambient(LONG lDispid, LONG lType, BSTR* pbstrText, LONG* plValue) {
    const VARTYPE vt = static_cast<VARTYPE>(lType);
    if (vt == VT_BSTR) {
        // For VT_BSTR, GetAmbientProperty fills a CString rather than a BSTR, hence the local and
        // the conversion.
        CString strValue;
        if (!GetAmbientProperty(lDispid, vt, &strValue))
            return FALSE;
        // The caller's old string is released only after the lookup succeeded; on FALSE the
        // variable still holds it. NULL is accepted here.
        SysFreeString(*pbstrText);
        *pbstrText = strValue.AllocSysString();
        return TRUE;
    }
    if (vt == VT_BOOL) {
        // VT_BOOL is delivered as a BOOL, so it goes through a local before it is widened to the
        // caller's long.
        BOOL bValue = FALSE;
        if (!GetAmbientProperty(lDispid, vt, &bValue))
            return FALSE;
        *plValue = bValue;
        return TRUE;
    }
    // A VT_I4 value is already a long and can be written straight to the caller's variable.
    return GetAmbientProperty(lDispid, vt, plValue);
}

LONG CTestCtl::GetVerbs() {
    return m_lVerbs;
}

BOOL CTestCtl::GetFlag() {
    return m_bFlag;
}

void CTestCtl::SetFlag(BOOL bNewValue) {
    m_bFlag = bNewValue;
    SetModifiedFlag();
}

BSTR CTestCtl::GetReply() {
    // A new BSTR that the caller owns. Passing the length keeps embedded NULs, and before the
    // first Fire the result is an empty string, not NULL.
    return SysAllocStringLen(m_reply.data(), static_cast<UINT>(m_reply.size()));
}

LONG CTestCtl::GetWidth() {
    return m_lWidth;
}

// Appends "+<lValue>" to the caller's string and doubles lValue into *plOut.
BOOL CTestCtl::Call(LONG lValue, BSTR* pbstrText, LONG* plOut) {
    // With "ab" and 21 the caller gets "ab+21", 42 and TRUE; with NULL and -3 it gets "+-3", -6
    // and FALSE.
    std::u16string text;
    if (*pbstrText != nullptr)
        text.assign(*pbstrText, SysStringLen(*pbstrText));
    text += u'+';
    for (char c : std::to_string(lValue))
        text += static_cast<char16_t>(c);
    // Frees the old BSTR and stores a new pointer, so the caller must go on with the variable's
    // new value.
    SysReAllocStringLen(pbstrText, text.data(), static_cast<UINT>(text.size()));
    *plOut = lValue * 2;
    return lValue > 0;
}

// Fires Ping with a new BSTR "ping" by reference; whatever the handlers
// leave in the variable becomes Reply and is freed here.
BOOL CTestCtl::Fire(LONG lContext) {
    BSTR text = SysAllocString(u"ping");
    // Raised before the event, so the first Ping carries 1.
    ++m_lFired;
    FireEvent(eventidPing, EVENT_PARAM(VTS_I4 VTS_PBSTR VTS_I4), lContext, &text, m_lFired);
    // A handler may have freed the string and left NULL, which becomes an empty Reply.
    m_reply.assign(text != nullptr ? text : u"", text != nullptr ? SysStringLen(text) : 0);
    SysFreeString(text);
    return TRUE;
}

void CTestCtl::Fail(LONG lCode) {
    // ThrowError leaves by exception, so the second call is not reached for 0. Zero means success
    // as an SCODE, which frees it to select the error described by string resource 2.
    if (lCode == 0)
        ThrowError(static_cast<SCODE>(TESTCTL_DESCRIBED_ERROR), 2);
    ThrowError(lCode, "Failure requested by the caller");
}

// The control's (empty) property page.
class CTestCtlPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CTestCtlPropPage)
    DECLARE_OLECREATE_EX(CTestCtlPropPage)

public:
    CTestCtlPropPage() : COlePropertyPage(200, 200) {}

protected:
    // DDP_PostProcessing finishes the property transfer, so any DDP_ call added here must come
    // before it.
    void DoDataExchange(CDataExchange* pDX) override { DDP_PostProcessing(pDX); }
};

IMPLEMENT_DYNCREATE(CTestCtlPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CTestCtlPropPage, TESTCTL_PAGE_PROGID, 0x6B1C2A14, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B,
                       0x8C, 0x9D, 0x0E, 0x1F, 0x21)

BOOL CTestCtlPropPage::CTestCtlPropPageFactory::UpdateRegistry(BOOL bRegister) {
    if (bRegister)
        return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, 3);
    // Registration gives the page no program ID, so there is none to remove.
    return AfxOleUnregisterClass(m_clsid, nullptr);
}

extern "C" HRESULT DllRegisterServer() {
    // Must come first in each export: it switches MFC to this module's state, without which
    // AfxGetInstanceHandle could name the host program.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_VTTESTLib))
        return SELFREG_E_TYPELIB;
    // Runs UpdateRegistry of both factories above. If it fails, the type library registered before
    // it stays registered.
    if (!COleObjectFactory::UpdateRegistryAll(TRUE))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleUnregisterTypeLib(LIBID_VTTESTLib, 1, 0))
        return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}

// The module's lock count, for the tests.
extern "C" LONG VtTestCtlLockCount() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxOleGetLockCount();
}
