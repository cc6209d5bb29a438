/*
 * Hosts an in-process COM control inside a parent window and routes its events and ambient
 * property requests to that window. Create builds an Impl, whose Start creates, sites,
 * initialises, connects and activates the control in that order; the small COleControlSite handle
 * is made only once Start has succeeded. Control calls then arrive at Impl's interfaces, and
 * Invoke splits them into property reads and events. Teardown undoes everything, either after a
 * failed Start or when the control reports OnInPlaceDeactivate. Handles are kept in a per-thread
 * map keyed by control window, which Create fills and Teardown empties.
 */
#include "ole/COleControlSite.h"

#include <map>
#include <vector>

#include "ole/ComApi.h"
#include "ole/DispatchMap.h"
#include "ole/OleInternal.h"
#include "user/CWnd.h"

using vt::ole::ComPtr;

namespace {

// Sites by control window, per thread (windows are thread-bound).
thread_local std::map<HWND, COleControlSite*>* sites = nullptr;

// The map is made on a thread's first use, so a lookup on another thread searches that thread's
// own map and does not find the site.
std::map<HWND, COleControlSite*>& Sites() {
    if (sites == nullptr)
        sites = new std::map<HWND, COleControlSite*>;
    return *sites;
}

}  // namespace

// The COM object behind a site: client site, in-place site, event sink and
// the container's ambient properties (property gets on its IDispatch, which
// the parent window answers through CWnd::OnAmbientProperty) in one
// reference-counted object.
class COleControlSite::Impl final : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
public:
    Impl(HWND parent, UINT id, const RECT& rect) : parent_(parent), id_(id), rect_(rect) {}

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown is answered with the IOleClientSite base every time, since COM compares objects
        // by that pointer and the three bases have different addresses.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IDispatch || riid == eventIid_)
            *ppv = static_cast<IDispatch*>(this);
        if (*ppv == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied first because the member no longer exists after the delete.
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    // ---- IOleClientSite ----
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
        if (ppmk != nullptr)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** ppContainer) override {
        if (ppContainer != nullptr)
            *ppContainer = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // ---- IOleInPlaceSite ----
    HRESULT GetWindow(HWND* phwnd) override {
        if (phwnd == nullptr)
            return E_POINTER;
        *phwnd = parent_;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                             LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override {
        if (ppFrame != nullptr)
            *ppFrame = nullptr;
        if (ppDoc != nullptr)
            *ppDoc = nullptr;
        // Position and clip are the same rectangle, so the control is not clipped below its own
        // size.
        if (lprcPosRect != nullptr)
            *lprcPosRect = rect_;
        if (lprcClipRect != nullptr)
            *lprcClipRect = rect_;
        if (lpFrameInfo != nullptr) {
            lpFrameInfo->fMDIApp = FALSE;
            lpFrameInfo->hwndFrame = parent_;
            lpFrameInfo->haccel = nullptr;
            lpFrameInfo->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override {
        // The control's window is gone: the site lets go of the control.
        if (activated_)
            Teardown();
        return S_OK;
    }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    // Only records the rectangle, which later GetWindowContext calls report; no window is moved
    // here.
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override {
        if (lprcPosRect != nullptr)
            rect_ = *lprcPosRect;
        return S_OK;
    }

    // ---- IDispatch: the event sink ----
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo != nullptr)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo != nullptr)
            *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (pVarResult != nullptr)
            pVarResult->vt = VT_EMPTY;
        // The parent is looked up per call: it may have gone.
        CWnd* parent = CWnd::FromHandlePermanent(parent_);
        // An event handler may destroy the control, which runs Teardown and drops the creation
        // reference; this one keeps the object valid until Invoke returns.
        ComPtr<IDispatch> keep = ComPtr<IDispatch>::Share(this);
        // A property get is the control reading an ambient property; events
        // come as method calls.
        if (wFlags == DISPATCH_PROPERTYGET) {
            if (pVarResult == nullptr)
                return E_INVALIDARG;
            return parent != nullptr && parent->OnAmbientProperty(owner, dispIdMember, pVarResult)
                       ? S_OK
                       : DISP_E_MEMBERNOTFOUND;
        }
        // With the parent gone the event is dropped, yet reported as handled so the control sees
        // no error.
        if (parent == nullptr)
            return S_OK;
        HRESULT hr = vt::ole::InvokeEventSinkMap(parent, parent->GetEventSinkMap(), id_, dispIdMember,
                                                 pDispParams, pExcepInfo, puArgErr);
        // Events nobody sinks are accepted and ignored.
        return hr == DISP_E_MEMBERNOTFOUND ? S_OK : hr;
    }

    HRESULT Start(REFCLSID clsid, LPCSTR windowName, DWORD style);
    void Teardown();

    UINT Id() const { return id_; }

    // Null until Create has the result of Start, so an ambient property read during Start reaches
    // the parent with a null site.
    COleControlSite* owner = nullptr;
    HWND controlWindow = nullptr;
    ComPtr<IUnknown> control;
    ComPtr<IDispatch> dispatch;

private:
    // Private, so the object can only be destroyed through Release.
    ~Impl() = default;
    bool FindEventIid();

    ULONG refs_ = 1;
    HWND parent_;
    UINT id_;
    RECT rect_;
    // Set by FindEventIid before Advise, because a connection point asks the sink for this
    // interface and QueryInterface has to recognise it.
    IID eventIid_ = GUID_NULL;
    ComPtr<IOleObject> object_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    // True only between a completed Start and Teardown; a deactivation outside that span does not
    // start a teardown.
    bool activated_ = false;
    bool released_ = false;
};

bool COleControlSite::Impl::FindEventIid() {
    // The default source interface of the control's coclass.
    ComPtr<IProvideClassInfo> provide;
    ComPtr<ITypeInfo> coclass;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo, provide.ReceiveVoid())) &&
        SUCCEEDED(provide->GetClassInfo(coclass.Receive())) && SUCCEEDED(coclass->GetTypeAttr(&attr))) {
        // The count is copied out because attr is not valid after ReleaseTypeAttr; the loop then
        // reuses the pointer for each source interface.
        WORD count = attr->cImplTypes;
        coclass->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < count; ++i) {
            INT flags = 0;
            HREFTYPE ref = 0;
            ComPtr<ITypeInfo> source;
            // Both flags must be set. A default incoming interface (flags 1) is skipped, while a
            // default source that is also restricted (1 | 2 | 4 = 7) still matches, as 7 & 3 is 3.
            if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
                (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
                    (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) ||
                FAILED(coclass->GetRefTypeOfImplType(i, &ref)) ||
                FAILED(coclass->GetRefTypeInfo(ref, source.Receive())) || FAILED(source->GetTypeAttr(&attr)))
                continue;
            eventIid_ = attr->guid;
            source->ReleaseTypeAttr(attr);
            return true;
        }
    }
    // Without class information: the control's first connection point.
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IEnumConnectionPoints> points;
    IConnectionPoint* first = nullptr;
    ULONG fetched = 0;
    if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, cpc.ReceiveVoid())) &&
        SUCCEEDED(cpc->EnumConnectionPoints(points.Receive())) && points->Next(1, &first, &fetched) == S_OK &&
        fetched == 1) {
        // Takes over the reference that Next returned, so it is released on leaving the block.
        ComPtr<IConnectionPoint> cp(first);
        return SUCCEEDED(cp->GetConnectionInterface(&eventIid_));
    }
    return false;
}

HRESULT COleControlSite::Impl::Start(REFCLSID clsid, LPCSTR windowName, DWORD style) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, control.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    // IOleObject is required, since siting, activation and closing all go through it.
    hr = control->QueryInterface(IID_IOleObject, object_.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    // The result is ignored: a control without IDispatch is still hosted, and GetDispatch then
    // gives null.
    control->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid());
    // The site is set before InitNew and DoVerb so that the control can already read ambient
    // properties while it initialises and activates.
    hr = object_->SetClientSite(this);
    if (FAILED(hr))
        return hr;
    ComPtr<IPersistStreamInit> persist;
    if (SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, persist.ReceiveVoid())))
        persist->InitNew();
    // Events: connect this site to the control's event interface.
    ComPtr<IConnectionPointContainer> cpc;
    // Connecting comes before activation so that events fired while the window is created reach
    // the parent. A control that offers no event interface is hosted all the same.
    if (FindEventIid() &&
        SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, cpc.ReceiveVoid())) &&
        SUCCEEDED(cpc->FindConnectionPoint(eventIid_, point_.Receive())))
        point_->Advise(static_cast<IDispatch*>(this), &cookie_);
    // During this call the control asks the site for the parent window and its position, so
    // parent_ and rect_ must already be valid.
    hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, parent_, &rect_);
    if (FAILED(hr))
        return hr;
    ComPtr<IOleInPlaceObject> inPlace;
    // A control without a window counts as a failure, because sites are registered and found by
    // window.
    if (FAILED(control->QueryInterface(IID_IOleInPlaceObject, inPlace.ReceiveVoid())) ||
        FAILED(inPlace->GetWindow(&controlWindow)) || controlWindow == nullptr)
        return E_FAIL;
    activated_ = true;
    CWnd* wnd = CWnd::FromHandle(controlWindow);
    if (wnd != nullptr) {
        // The window gets the same id that Invoke passes to the event-sink map.
        wnd->SetDlgCtrlID(static_cast<int>(id_));
        if (windowName != nullptr)
            wnd->SetWindowText(windowName);
        // Of the style only WS_VISIBLE is looked at. With WS_CHILD alone, 0x40000000 & 0x10000000
        // is 0 and the activated window is hidden again.
        if ((style & WS_VISIBLE) == 0)
            wnd->ShowWindow(SW_HIDE);
    }
    return S_OK;
}

// Callers must not touch members afterwards: the creation reference is dropped here, and the
// object is deleted on return if nobody else holds one.
void COleControlSite::Impl::Teardown() {
    // Keeps this object alive until the end, whatever the releases below do.
    ComPtr<IDispatch> keep = ComPtr<IDispatch>::Share(this);
    // Cleared first, so that an OnInPlaceDeactivate caused by Close below does not enter Teardown
    // again.
    activated_ = false;
    // After a failed Start there is no owner and no map entry. Otherwise the entry goes before the
    // handle, so FromWindow cannot return a deleted site.
    if (owner != nullptr) {
        if (controlWindow != nullptr)
            Sites().erase(controlWindow);
        delete owner;
        owner = nullptr;
    }
    // Disconnected before Close, so events the control fires while closing no longer reach the
    // parent.
    if (point_) {
        point_->Unadvise(cookie_);
        point_.Reset();
    }
    if (object_) {
        // Moved to a local so that object_ is already empty if Close calls back into the site.
        ComPtr<IOleObject> object = std::move(object_);
        object->Close(OLECLOSE_NOSAVE);
        // Makes the control let go of its pointer to this site, which would otherwise keep both
        // alive.
        object->SetClientSite(nullptr);
    }
    dispatch.Reset();
    control.Reset();
    controlWindow = nullptr;
    // The reference CreateControl made.
    if (!released_) {
        // Ensures that a repeated Teardown cannot drop the creation reference twice. With no
        // outside users the count goes from 2 to 1 here, and to 0 when keep ends.
        released_ = true;
        Release();
    }
}

COleControlSite* COleControlSite::Create(REFCLSID clsid, LPCSTR windowName, DWORD style, const RECT& rect,
                                         CWnd* parent, UINT id, HRESULT* hr) {
    if (parent == nullptr || parent->GetSafeHwnd() == nullptr) {
        *hr = E_INVALIDARG;
        return nullptr;
    }
    // Starts with one reference, which belongs to the hosting itself and is given up only in
    // Teardown.
    auto* impl = new Impl(parent->GetSafeHwnd(), id, rect);
    *hr = impl->Start(clsid, windowName, style);
    if (FAILED(*hr)) {
        impl->Teardown();
        return nullptr;
    }
    // Registered only now, so FromWindow returns nullptr for this window while Start is still
    // running.
    auto* site = new COleControlSite(impl);
    impl->owner = site;
    Sites()[impl->controlWindow] = site;
    return site;
}

COleControlSite* COleControlSite::FromWindow(HWND hwnd) {
    // Uses find, since indexing would insert a null entry for each unknown window.
    auto it = Sites().find(hwnd);
    return it != Sites().end() ? it->second : nullptr;
}

HWND COleControlSite::GetControlWindow() const {
    return impl_->controlWindow;
}
IUnknown* COleControlSite::GetControlUnknown() const {
    return impl_->control.Get();
}
IDispatch* COleControlSite::GetDispatch() const {
    return impl_->dispatch.Get();
}
UINT COleControlSite::GetID() const {
    return impl_->Id();
}
