// COleControl: the base class of a module's controls. It gives a control
// its component identity (IUnknown, IDispatch from the dispatch map,
// IConnectionPointContainer with one connection point for the event
// interface, IOleObject, IOleInPlaceObject, IPersistStreamInit,
// IProvideClassInfo) and its window.
//
// Threads: a control is used on the thread that created it; events fire
// synchronously on that thread to every connected sink, in connection order.
// A sink may call back into the control, connect or disconnect sinks, or
// release the control while an event is being fired: the control holds a
// reference for the duration of every call into it and of every FireEvent.
// When the last reference goes while the control has a window, the object
// is deleted from the message loop (a posted message), so code of the
// control that is still running after FireEvent returns stays safe; a
// control without a window is deleted at once.
//
// In-place activation (DoVerb) creates the control's window as a child of
// the window its site names, with the site's position; OnCreate and OnSize
// of the derived class run on that window as usual.
#pragma once

#include "afx/ModuleState.h"
#include "afx/String.h"
#include "ole/CPropExchange.h"
#include "ole/CTypeLibCache.h"
#include "ole/ComObject.h"
#include "ole/DispatchMap.h"
#include "user/CWnd.h"

class CDC;

// Verb entries of a control's message map. ON_OLEVERB binds a verb, named
// by its string id, to BOOL Handler(LPMSG, HWND hwndParent, LPCRECT); the
// Properties verb (OLEIVERB_PROPERTIES) runs the entry of
// AFX_IDS_VERB_PROPERTIES, or OnProperties when the map has none.
// AFX_IDS_VERB_PROPERTIES is a string id reserved by the platform.
#define AFX_IDS_VERB_PROPERTIES 0xF1A0
#define VT_ENTRY_OLEVERB (AfxEntryFirstOther + 1)

struct AFX_OLEVERB_CALL {
    tagMSG* lpMsg;
    HWND hWndParent;
    LPCRECT lpRect;
    BOOL bResult;
};

#define ON_OLEVERB(idsVerbName, memberFxn)                                                                 \
    {VT_ENTRY_OLEVERB, (UINT)(idsVerbName), (UINT)(idsVerbName), nullptr,                                  \
     [](CCmdTarget* vtTarget, UINT, WPARAM, LPARAM lParam, LRESULT*) -> BOOL {                             \
         auto* vtCall = reinterpret_cast<AFX_OLEVERB_CALL*>(lParam);                                       \
         vtCall->bResult = static_cast<ThisClass*>(vtTarget)->memberFxn(vtCall->lpMsg, vtCall->hWndParent, \
                                                                        vtCall->lpRect);                   \
         return TRUE;                                                                                      \
     }},

class COleControl : public CWnd, public vt::ole::ComObject {
    DECLARE_DYNAMIC(COleControl)

public:
    COleControl();
    ~COleControl() override;

    // ---- identity ----
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
    ULONG InternalAddRef() override;
    ULONG InternalRelease() override;
    LPUNKNOWN GetControllingUnknown();
    // The primary dispatch interface; with bAddRef a reference for the caller.
    LPDISPATCH GetIDispatch(BOOL bAddRef);

    // The IIDs of the primary dispatch interface and of the event interface;
    // called by the derived constructor.
    void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

    // ---- state ----
    void SetModifiedFlag(BOOL bModified = TRUE);
    BOOL IsModified();
    LPOLECLIENTSITE GetClientSite() { return m_pClientSite; }
    // Reads ambient property dwDispid from the container through the client
    // site's IDispatch (a property get without arguments) and stores it in
    // *pvProp as vtProp: VT_BSTR a CString, VT_BOOL a BOOL, VT_I4 a LONG.
    // FALSE, with *pvProp unchanged, when there is no site, the container
    // does not know the property or its value does not convert.
    BOOL GetAmbientProperty(DISPID dwDispid, VARTYPE vtProp, void* pvProp);
    BOOL IsInPlaceActive() const { return m_bInPlaceActive; }
    void GetControlSize(int* pcx, int* pcy);

    // ---- errors ----
    // End the current dispatch call with DISP_E_EXCEPTION carrying sc and
    // the description (a string resource of the module for the first form).
    [[noreturn]] void ThrowError(SCODE sc, UINT nDescriptionID, UINT nHelpID = static_cast<UINT>(-1));
    [[noreturn]] void ThrowError(SCODE sc, LPCSTR pszDescription = nullptr, UINT nHelpID = 0);
    // For DISP_PROPERTY_EX of a read-only or write-only property.
    [[noreturn]] void GetNotSupported();
    [[noreturn]] void SetNotSupported();

    // ---- events ----
    // Fires event dispid to every connected sink; the arguments follow
    // pbParams (VTS_I4 LONG, VTS_BOOL BOOL, VTS_I2 SHORT, VTS_R8 double,
    // VTS_BSTR LPCOLESTR, VTS_PBSTR BSTR*, VTS_PI4 LONG*, VTS_VARIANT
    // const VARIANT*, VTS_DISPATCH IDispatch*).
    void FireEvent(DISPID dispid, BYTE* pbParams, ...);

    // ---- persistence ----
    BOOL ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert = TRUE);
    BOOL ExchangeExtent(CPropExchange* pPX);
    BOOL ExchangeStockProps(CPropExchange* pPX);

    // The Properties verb (OLEIVERB_PROPERTIES). See the implementation
    // note: the platform has no property frame, so nothing is shown.
    BOOL OnProperties(tagMSG* lpMsg, HWND hWndParent, LPCRECT lpRect);
    // Runs the verb entry idsVerbName of the message maps; FALSE in *pbFound
    // when there is none.
    BOOL DoVerbEntry(UINT idsVerbName, tagMSG* lpMsg, HWND hWndParent, LPCRECT lpRect, BOOL* pbFound);

    // ---- overridables ----
    virtual UINT GetTypeInfoCount();
    virtual CTypeLibCache* GetTypeLibCache();
    virtual HRESULT GetTypeLib(LCID lcid, LPTYPELIB* ppTypeLib);
    static const AFX_DISPMAP* GetThisDispatchMap();
    virtual const AFX_DISPMAP* GetDispatchMap() const;
    static const AFX_EVENTMAP* GetThisEventMap();
    virtual const AFX_EVENTMAP* GetEventMap() const;
    // Default exchange: the extent and the (empty) stock properties.
    virtual void DoPropExchange(CPropExchange* pPX);
    // Resets the properties to their defaults (DoPropExchange of a reset).
    virtual void OnResetState();
    // Paints the control; the default draws nothing.
    virtual void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid);
    virtual HRESULT GetClassID(LPCLSID pclsid) = 0;
    virtual DWORD GetControlFlags();
    virtual UINT GetUserTypeNameID();
    virtual DWORD GetMiscStatus();
    // The standard About box method (DISP_STOCKFUNC_ABOUTBOX).
    virtual void AboutBox();
    // Property pages (BEGIN_PROPPAGEIDS); none by default.
    virtual LPCLSID GetPropPageIDs(ULONG& cPropPages);

    void PostNcDestroy() override;

protected:
    afx_msg void OnPaint();
    afx_msg LRESULT OnDeferredDelete(WPARAM wParam, LPARAM lParam);

    // The module state the control was created under; every call into the
    // control runs under it.
    AFX_MODULE_STATE* m_pModuleState;

private:
    class Parts;
    friend class Parts;
    friend class ControlEntry;

    void EnterCall();
    void LeaveCall();
    void DeleteNow();
    HRESULT InPlaceActivate(HWND hwndParent, LPCRECT rect);
    void InPlaceDeactivate();
    void SetClientSite(LPOLECLIENTSITE site);
    HRESULT LoadTypeLibCached(LCID lcid, LPTYPELIB* ppTypeLib);

    Parts* parts_;
    ULONG refs_ = 1;
    int callDepth_ = 0;
    bool deletePosted_ = false;
    bool destroying_ = false;

    const IID* m_piidPrimary = nullptr;
    const IID* m_piidEvents = nullptr;
    LPOLECLIENTSITE m_pClientSite = nullptr;
    BOOL m_bModified = FALSE;
    BOOL m_bInPlaceActive = FALSE;
    // Extent in HIMETRIC units (as the embedding interfaces use them).
    SIZEL m_extent{2540, 2540};

    DECLARE_MESSAGE_MAP()
};

#define DECLARE_OLETYPELIB(class_name)         \
protected:                                     \
    UINT GetTypeInfoCount() override;          \
    CTypeLibCache* GetTypeLibCache() override; \
    HRESULT GetTypeLib(LCID lcid, LPTYPELIB* ppTypeLib) override;

// tlid is a GUID constant; the library is the registered one of that
// version, loaded once per locale and cached.
#define IMPLEMENT_OLETYPELIB(class_name, tlid, wVerMajor, wVerMinor)          \
    UINT class_name::GetTypeInfoCount() {                                     \
        return 1;                                                             \
    }                                                                         \
    CTypeLibCache* class_name::GetTypeLibCache() {                            \
        static CTypeLibCache cache;                                           \
        return &cache;                                                        \
    }                                                                         \
    HRESULT class_name::GetTypeLib(LCID lcid, LPTYPELIB* ppTypeLib) {         \
        return ::LoadRegTypeLib(tlid, wVerMajor, wVerMinor, lcid, ppTypeLib); \
    }

#define DECLARE_OLECTLTYPE(class_name) \
protected:                             \
    UINT GetUserTypeNameID() override; \
    DWORD GetMiscStatus() override;

#define IMPLEMENT_OLECTLTYPE(class_name, idsUserTypeName, dwOleMisc) \
    UINT class_name::GetUserTypeNameID() {                           \
        return idsUserTypeName;                                      \
    }                                                                \
    DWORD class_name::GetMiscStatus() {                              \
        return dwOleMisc;                                            \
    }

#define DECLARE_PROPPAGEIDS(class_name) \
protected:                              \
    LPCLSID GetPropPageIDs(ULONG& cPropPages) override;

#define BEGIN_PROPPAGEIDS(class_name, count)                \
    static CLSID vt_##class_name##_pages[count];            \
    LPCLSID class_name::GetPropPageIDs(ULONG& cPropPages) { \
        static bool filled = false;                         \
        ULONG n = 0;                                        \
        CLSID* pages = vt_##class_name##_pages;
#define PROPPAGEID(clsid)   \
    if (!filled)            \
        pages[n] = (clsid); \
    ++n;
#define END_PROPPAGEIDS(class_name) \
    filled = true;                  \
    cPropPages = n;                 \
    return pages;                   \
    }
