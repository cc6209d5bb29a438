// COleControl: identity, dispatch, connection points, embedding,
// persistence and the control's window.
#include "ole/COleControl.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "afx/OleDispatchException.h"
#include "ole/ComApi.h"
#include "ole/OleInternal.h"
#include "ole/OleRegistration.h"
#include "ole/VarArgs.h"
#include "ole/Variant.h"
#include "resource/ResourceApi.h"
#include "user/CPaintDC.h"

using vt::ole::ComPtr;

namespace {

// Posted to the control's own window to delete an object whose last
// reference went while a call into it was running.
const UINT kDeferredDeleteMessage = WM_USER + 0x3F1;

// Takes the caller's reference and stores the pointer. The address goes out through a void pointer
// unchanged, so callers must convert to the exact interface first; a pointer to another base would
// give the client the wrong method table.
template <class I>
HRESULT Hand(I* itf, void** ppv) {
    itf->AddRef();
    *ppv = itf;
    return S_OK;
}

}  // namespace

// Keeps the control alive and its module state current for one call.
class ControlEntry {
public:
    // The module state is switched before EnterCall runs. On the way out LeaveCall runs in the
    // destructor body, before state_ is destroyed, so a control deleted by that last release still
    // goes under its own module state.
    explicit ControlEntry(COleControl* c) : control_(c), state_(c->m_pModuleState) { control_->EnterCall(); }
    ~ControlEntry() { control_->LeaveCall(); }
    ControlEntry(const ControlEntry&) = delete;
    ControlEntry& operator=(const ControlEntry&) = delete;

private:
    COleControl* control_;
    AFX_MAINTAIN_STATE state_;
};

// The interfaces of a control, each forwarding its identity to the control.
class COleControl::Parts {
public:
    // This runs inside the control's constructor, before the derived parts exist, so the members
    // may only store the pointer and not call through it.
    explicit Parts(COleControl* c)
        : dispatch(c), object(c), inPlace(c), persist(c), classInfo(c), container(c), point(c) {}

// The parts have no count or identity of their own. Whichever interface a client holds,
// QueryInterface for IUnknown leads to the same pointer, as COM requires for comparing objects,
// and a reference on a part keeps the whole control alive.
#define VT_DELEGATE_UNKNOWN                                    \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { \
        return ctrl->InternalQueryInterface(riid, ppv);        \
    }                                                          \
    ULONG AddRef() override {                                  \
        return ctrl->InternalAddRef();                         \
    }                                                          \
    ULONG Release() override {                                 \
        return ctrl->InternalRelease();                        \
    }

    // Names are resolved through the type library when there is one and otherwise through the
    // dispatch map. Invoke goes to the dispatch map in both cases, so the two have to agree on the
    // member ids.
    struct Dispatch final : IDispatch {
        explicit Dispatch(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT GetTypeInfoCount(UINT* pctinfo) override {
            if (pctinfo == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            *pctinfo = ctrl->GetTypeInfoCount();
            return S_OK;
        }
        HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
            if (ppTInfo == nullptr)
                return E_POINTER;
            *ppTInfo = nullptr;
            ControlEntry entry(ctrl);
            // Index 0 is the sole valid one, and it also needs a primary interface to look up in
            // the library.
            if (iTInfo != 0 || ctrl->GetTypeInfoCount() == 0 || ctrl->m_piidPrimary == nullptr)
                return DISP_E_BADINDEX;
            ComPtr<ITypeLib> lib;
            HRESULT hr = ctrl->LoadTypeLibCached(lcid, lib.Receive());
            if (FAILED(hr))
                return hr;
            return lib->GetTypeInfoOfGuid(*ctrl->m_piidPrimary, ppTInfo);
        }
        HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                              DISPID* rgDispId) override {
            if (riid != IID_NULL)
                return DISP_E_UNKNOWNINTERFACE;
            if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0)
                return E_INVALIDARG;
            ControlEntry entry(ctrl);
            ComPtr<ITypeInfo> info;
            // The nested GetTypeInfo opens a second ControlEntry. That is harmless, because
            // entries are counted.
            if (SUCCEEDED(GetTypeInfo(0, lcid, info.Receive())))
                return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
            // Without a type library the dispatch map answers for members.
            for (UINT i = 0; i < cNames; ++i)
                rgDispId[i] = DISPID_UNKNOWN;
            // The map knows member names but no parameter names. With cNames = 3 the result is
            // {id, unknown, unknown} and DISP_E_UNKNOWNNAME, even when the member itself was
            // found.
            std::string name = vt::ole::detail::BstrToAnsi(rgszNames[0]);
            rgDispId[0] = vt::ole::FindDispatchName(ctrl->GetDispatchMap(), name.c_str());
            return rgDispId[0] != DISPID_UNKNOWN && cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
        HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
            if (riid != IID_NULL)
                return DISP_E_UNKNOWNINTERFACE;
            // The member called may make the container drop its last reference; the entry
            // postpones the deletion until the call has returned.
            ControlEntry entry(ctrl);
            return vt::ole::InvokeDispatchMap(ctrl, ctrl->GetDispatchMap(), dispIdMember, wFlags, pDispParams,
                                              pVarResult, pExcepInfo, puArgErr);
        }
        // Not counted: the control owns this part, and a reference back to it would keep the
        // control alive for good.
        COleControl* ctrl;
    } dispatch;

    struct Object final : IOleObject {
        explicit Object(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT SetClientSite(IOleClientSite* pClientSite) override {
            ControlEntry entry(ctrl);
            ctrl->SetClientSite(pClientSite);
            return S_OK;
        }
        HRESULT GetClientSite(IOleClientSite** ppClientSite) override {
            if (ppClientSite == nullptr)
                return E_POINTER;
            *ppClientSite = ctrl->m_pClientSite;
            if (*ppClientSite != nullptr)
                (*ppClientSite)->AddRef();
            return S_OK;
        }
        HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
        // Closing ends the in-place window. The client site stays set, and the save option is not
        // consulted.
        HRESULT Close(DWORD) override {
            ControlEntry entry(ctrl);
            ctrl->InPlaceDeactivate();
            return S_OK;
        }
        HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
        HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
            if (ppmk != nullptr)
                *ppmk = nullptr;
            return E_NOTIMPL;
        }
        HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
        HRESULT GetClipboardData(DWORD, IDataObject** ppDataObject) override {
            if (ppDataObject != nullptr)
                *ppDataObject = nullptr;
            return E_NOTIMPL;
        }
        HRESULT DoVerb(LONG iVerb, tagMSG* lpmsg, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                       LPCRECT lprcPosRect) override {
            ControlEntry entry(ctrl);
            // A site passed along with the verb is adopted only when none is set; an existing one
            // is kept.
            if (pActiveSite != nullptr && ctrl->m_pClientSite == nullptr)
                ctrl->SetClientSite(pActiveSite);
            switch (iVerb) {
                // There is a single active state, so these verbs all lead to the same activation.
                case OLEIVERB_PRIMARY:
                case OLEIVERB_SHOW:
                case OLEIVERB_INPLACEACTIVATE:
                case OLEIVERB_UIACTIVATE:
                case OLEIVERB_OPEN:
                    return ctrl->InPlaceActivate(hwndParent, lprcPosRect);
                case OLEIVERB_HIDE:
                    // Hiding keeps the window and the active state, unlike Close.
                    if (ctrl->m_hWnd != nullptr)
                        ctrl->ShowWindow(SW_HIDE);
                    return S_OK;
                case OLEIVERB_DISCARDUNDOSTATE:
                    return S_OK;
                case OLEIVERB_PROPERTIES: {
                    // found and ok answer different questions: whether the control lists the verb,
                    // and how its handler fared. A handler that returned FALSE is final;
                    // OnProperties is asked only when there was no entry.
                    BOOL found = FALSE;
                    BOOL ok =
                        ctrl->DoVerbEntry(AFX_IDS_VERB_PROPERTIES, lpmsg, hwndParent, lprcPosRect, &found);
                    if (!found)
                        ok = ctrl->OnProperties(lpmsg, hwndParent, lprcPosRect);
                    return ok ? S_OK : E_FAIL;
                }
                default:
                    // Negative numbers are reserved for verbs that OLE predefines, so an unhandled
                    // one is merely not implemented. A positive one, such as 3, would have to be
                    // the control's own and is invalid.
                    return iVerb < 0 ? E_NOTIMPL : OLEOBJ_E_INVALIDVERB;
            }
        }
        HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override {
            if (ppEnumOleVerb != nullptr)
                *ppEnumOleVerb = nullptr;
            // This status tells the container to take the verbs from the registry.
            return OLE_S_USEREG;
        }
        HRESULT Update() override { return S_OK; }
        HRESULT IsUpToDate() override { return S_OK; }
        HRESULT GetUserClassID(CLSID* pClsid) override {
            if (pClsid == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            return ctrl->GetClassID(pClsid);
        }
        HRESULT GetUserType(DWORD, LPOLESTR* pszUserType) override {
            if (pszUserType == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            char text[256];
            // The count excludes the terminator. Zero means there is no such string, and the
            // caller is then referred to the registry.
            int n = LoadStringA(AfxGetResourceHandle(), ctrl->GetUserTypeNameID(), text, sizeof text);
            if (n <= 0) {
                *pszUserType = nullptr;
                return OLE_S_USEREG;
            }
            std::u16string wide = vt::ole::AnsiToUtf16(std::string_view(text, static_cast<std::size_t>(n)));
            // The caller frees the name with CoTaskMemFree, so it has to come from the matching
            // allocator. A name of 4 UTF-16 units takes 5 OLECHARs with its terminator.
            auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
            if (out == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
            *pszUserType = out;
            return S_OK;
        }
        HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override {
            if (psizel == nullptr)
                return E_INVALIDARG;
            if (dwDrawAspect != DVASPECT_CONTENT)
                return E_FAIL;
            // This changes the stored extent, the one that ExchangeExtent saves. The window is not
            // touched; SetObjectRects moves and sizes it.
            ctrl->m_extent = *psizel;
            return S_OK;
        }
        HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override {
            if (psizel == nullptr)
                return E_INVALIDARG;
            if (dwDrawAspect != DVASPECT_CONTENT)
                return E_FAIL;
            *psizel = ctrl->m_extent;
            return S_OK;
        }
        HRESULT Advise(IAdviseSink*, DWORD* pdwConnection) override {
            if (pdwConnection != nullptr)
                *pdwConnection = 0;
            return OLE_E_ADVISENOTSUPPORTED;
        }
        HRESULT Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
        HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override {
            if (ppenumAdvise != nullptr)
                *ppenumAdvise = nullptr;
            return OLE_E_ADVISENOTSUPPORTED;
        }
        HRESULT GetMiscStatus(DWORD, DWORD* pdwStatus) override {
            if (pdwStatus == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            *pdwStatus = ctrl->GetMiscStatus();
            return S_OK;
        }
        HRESULT SetColorScheme(tagLOGPALETTE*) override { return E_NOTIMPL; }
        COleControl* ctrl;
    } object;

    struct InPlace final : IOleInPlaceObject {
        explicit InPlace(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT GetWindow(HWND* phwnd) override {
            if (phwnd == nullptr)
                return E_POINTER;
            *phwnd = ctrl->m_hWnd;
            return ctrl->m_hWnd != nullptr ? S_OK : E_FAIL;
        }
        HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        HRESULT InPlaceDeactivate() override {
            ControlEntry entry(ctrl);
            ctrl->InPlaceDeactivate();
            return S_OK;
        }
        HRESULT UIDeactivate() override { return S_OK; }
        HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT) override {
            if (lprcPosRect == nullptr)
                return E_INVALIDARG;
            ControlEntry entry(ctrl);
            // There is nothing to move before activation; the position is then given to
            // InPlaceActivate.
            if (ctrl->m_hWnd == nullptr)
                return OLE_E_NOT_INPLACEACTIVE;
            // MoveWindow takes a size and not a corner: {10, 20, 110, 70} becomes 100 by 50 at
            // (10, 20). The clip rectangle is ignored.
            ctrl->MoveWindow(lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                             lprcPosRect->bottom - lprcPosRect->top);
            return S_OK;
        }
        HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
        COleControl* ctrl;
    } inPlace;

    struct Persist final : IPersistStreamInit {
        explicit Persist(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT GetClassID(CLSID* pClassID) override {
            if (pClassID == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            return ctrl->GetClassID(pClassID);
        }
        HRESULT IsDirty() override { return ctrl->m_bModified ? S_OK : S_FALSE; }
        HRESULT Load(IStream* pStm) override {
            ControlEntry entry(ctrl);
            vt::ole::PropExchangeLoad px;
            // The stream is read before the exchange starts, so a failed read leaves the control's
            // properties as they were.
            HRESULT hr = px.Read(pStm);
            if (FAILED(hr))
                return hr;
            ctrl->DoPropExchange(&px);
            // Cleared after the exchange, so that setting properties while loading does not leave
            // the control marked as modified.
            ctrl->m_bModified = FALSE;
            return S_OK;
        }
        HRESULT Save(IStream* pStm, BOOL fClearDirty) override {
            ControlEntry entry(ctrl);
            vt::ole::PropExchangeSave px;
            ctrl->DoPropExchange(&px);
            HRESULT hr = px.Finish(pStm);
            // The flag goes only when the data reached the stream and the caller asked for it; a
            // failed save leaves the control dirty.
            if (SUCCEEDED(hr) && fClearDirty)
                ctrl->m_bModified = FALSE;
            return hr;
        }
        HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override {
            if (pcbSize == nullptr)
                return E_POINTER;
            ControlEntry entry(ctrl);
            // The size is found by running a full save exchange that is not written to a stream,
            // so it reflects the current property values.
            vt::ole::PropExchangeSave px;
            ctrl->DoPropExchange(&px);
            pcbSize->QuadPart = px.Size();
            return S_OK;
        }
        HRESULT InitNew() override {
            ControlEntry entry(ctrl);
            // A new control gets its initial values here, where a stored one would go through
            // Load.
            ctrl->OnResetState();
            return S_OK;
        }
        COleControl* ctrl;
    } persist;

    struct ClassInfo final : IProvideClassInfo {
        explicit ClassInfo(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT GetClassInfo(ITypeInfo** ppTI) override {
            if (ppTI == nullptr)
                return E_POINTER;
            *ppTI = nullptr;
            ControlEntry entry(ctrl);
            CLSID clsid;
            if (FAILED(ctrl->GetClassID(&clsid)))
                return E_FAIL;
            ComPtr<ITypeLib> lib;
            HRESULT hr = ctrl->LoadTypeLibCached(0, lib.Receive());
            // Looks up the class by its CLSID, whereas IDispatch::GetTypeInfo above looks up the
            // primary interface.
            return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(clsid, ppTI);
        }
        COleControl* ctrl;
    } classInfo;

    // The connection point of the event interface.
    struct Point final : IConnectionPoint {
        explicit Point(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT GetConnectionInterface(IID* pIID) override {
            if (pIID == nullptr)
                return E_POINTER;
            if (ctrl->m_piidEvents == nullptr)
                return E_UNEXPECTED;
            *pIID = *ctrl->m_piidEvents;
            return S_OK;
        }
        HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
            if (ppCPC == nullptr)
                return E_POINTER;
            // Container and point reach each other through parts_, and the reference handed out
            // counts on the control.
            return Hand(&ctrl->parts_->container, reinterpret_cast<void**>(ppCPC));
        }
        HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
            if (pUnkSink == nullptr || pdwCookie == nullptr)
                return E_POINTER;
            *pdwCookie = 0;
            // The reference obtained from QueryInterface is the one the list keeps; Unadvise gives
            // it back.
            IDispatch* sink = nullptr;
            void* p = nullptr;
            // The sink answers the event interface, or at least IDispatch.
            if ((ctrl->m_piidEvents != nullptr &&
                 SUCCEEDED(pUnkSink->QueryInterface(*ctrl->m_piidEvents, &p))) ||
                SUCCEEDED(pUnkSink->QueryInterface(IID_IDispatch, &p)))
                sink = static_cast<IDispatch*>(p);
            if (sink == nullptr)
                return CONNECT_E_CANNOTCONNECT;
            // The first cookie is 1, so the 0 stored above can stand for a failed connection.
            sinks.push_back({++lastCookie, sink});
            *pdwCookie = lastCookie;
            return S_OK;
        }
        HRESULT Unadvise(DWORD dwCookie) override {
            for (auto it = sinks.begin(); it != sinks.end(); ++it)
                if (it->cookie == dwCookie) {
                    // The pointer is saved first because erasing the entry invalidates the
                    // iterator.
                    IDispatch* sink = it->sink;
                    sinks.erase(it);
                    // The release may run the sink's destructor, which may call
                    // back here; the list is consistent by now.
                    sink->Release();
                    return S_OK;
                }
            return CONNECT_E_NOCONNECTION;
        }
        HRESULT EnumConnections(IEnumConnections** ppEnum) override;

        // Lets FireEvent find out whether a sink from its snapshot has been disconnected by an
        // earlier handler.
        bool Connected(DWORD cookie) const {
            for (const Sink& s : sinks)
                if (s.cookie == cookie)
                    return true;
            return false;
        }
        void DisconnectAll() {
            // Starts from the front again each time, because the release inside Unadvise may
            // change the list and would invalidate an iterator.
            while (!sinks.empty())
                Unadvise(sinks.front().cookie);
        }

        // Copying a Sink copies the bare pointer without a reference, so whoever copies the list
        // must add references of its own.
        struct Sink {
            DWORD cookie;
            IDispatch* sink;
        };
        COleControl* ctrl;
        std::vector<Sink> sinks;
        // Counts upwards and is not reset on disconnection, so a sink connected during an event
        // does not take over the cookie of one that has just left.
        DWORD lastCookie = 0;
    };

    struct Container final : IConnectionPointContainer {
        explicit Container(COleControl* c) : ctrl(c) {}
        VT_DELEGATE_UNKNOWN
        HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
        HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
            if (ppCP == nullptr)
                return E_POINTER;
            *ppCP = nullptr;
            // There is one connection point, for the event interface; a control that has not set
            // one offers none.
            if (ctrl->m_piidEvents == nullptr || riid != *ctrl->m_piidEvents)
                return CONNECT_E_NOCONNECTION;
            return Hand(&ctrl->parts_->point, reinterpret_cast<void**>(ppCP));
        }
        COleControl* ctrl;
    } container;

    Point point;
#undef VT_DELEGATE_UNKNOWN
};

namespace {

// Snapshot enumerators over a list of items; each holds its own references.
class ConnectionEnum final : public vt::ole::CountedObject<IEnumConnections> {
public:
    explicit ConnectionEnum(std::vector<CONNECTDATA> items) : items_(std::move(items)) {
        // The items arrive with borrowed pointers. The added references keep the sinks valid even
        // if they disconnect while the enumerator is in use.
        for (CONNECTDATA& c : items_)
            c.pUnk->AddRef();
    }
    ~ConnectionEnum() {
        for (CONNECTDATA& c : items_)
            c.pUnk->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumConnections)
            return Hand(static_cast<IEnumConnections*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(ULONG c, CONNECTDATA* rgcd, ULONG* pcFetched) override {
        if (rgcd == nullptr)
            return E_POINTER;
        ULONG n = 0;
        // With 3 items and the position at 2, a request for 2 returns one item and S_FALSE. Each
        // returned item carries a reference that the caller must release.
        for (; n < c && pos_ < items_.size(); ++n, ++pos_) {
            rgcd[n] = items_[pos_];
            rgcd[n].pUnk->AddRef();
        }
        if (pcFetched != nullptr)
            *pcFetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG c) override {
        pos_ = std::min(items_.size(), pos_ + c);
        return pos_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** ppEnum) override {
        if (ppEnum == nullptr)
            return E_POINTER;
        // The copy takes its own references in the constructor and then the current position,
        // after which the two advance independently.
        auto* copy = new ConnectionEnum(items_);
        copy->pos_ = pos_;
        *ppEnum = copy;
        return S_OK;
    }

private:
    std::vector<CONNECTDATA> items_;
    std::size_t pos_ = 0;
};

// Enumerates at most one connection point, so a flag replaces the position. A null point makes an
// empty enumeration.
class PointEnum final : public vt::ole::CountedObject<IEnumConnectionPoints> {
public:
    explicit PointEnum(IConnectionPoint* point) : point_(point) {
        // The point forwards its count to the control, so a living enumerator keeps the control
        // alive too.
        if (point_ != nullptr)
            point_->AddRef();
    }
    ~PointEnum() {
        if (point_ != nullptr)
            point_->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints)
            return Hand(static_cast<IEnumConnectionPoints*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(ULONG c, IConnectionPoint** ppCP, ULONG* pcFetched) override {
        if (ppCP == nullptr)
            return E_POINTER;
        ULONG n = 0;
        // A request for 5 gets the one point, n = 1 and S_FALSE. A second call gets nothing until
        // Reset.
        if (c > 0 && !done_ && point_ != nullptr) {
            ppCP[0] = point_;
            point_->AddRef();
            done_ = true;
            n = 1;
        }
        if (pcFetched != nullptr)
            *pcFetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG c) override {
        if (c > 0)
            done_ = true;
        return point_ != nullptr && c <= 1 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        done_ = false;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** ppEnum) override {
        if (ppEnum == nullptr)
            return E_POINTER;
        auto* copy = new PointEnum(point_);
        copy->done_ = done_;
        *ppEnum = copy;
        return S_OK;
    }

private:
    IConnectionPoint* point_;
    bool done_ = false;
};

}  // namespace

HRESULT COleControl::Parts::Point::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum == nullptr)
        return E_POINTER;
    // The list is copied with bare pointers; ConnectionEnum adds the references before a sink can
    // go away.
    std::vector<CONNECTDATA> items;
    for (const Sink& s : sinks)
        items.push_back({s.sink, s.cookie});
    *ppEnum = new ConnectionEnum(std::move(items));
    return S_OK;
}

HRESULT COleControl::Parts::Container::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = new PointEnum(ctrl->m_piidEvents != nullptr ? &ctrl->parts_->point : nullptr);
    return S_OK;
}

// ---- COleControl ----

IMPLEMENT_DYNAMIC(COleControl, CWnd)

BEGIN_MESSAGE_MAP(COleControl, CWnd)
ON_WM_PAINT()
ON_MESSAGE(kDeferredDeleteMessage, OnDeferredDelete)
END_MESSAGE_MAP()

const AFX_DISPMAP* COleControl::GetThisDispatchMap() {
    // The base control has no automation members or events of its own, so these four map functions
    // return null.
    return nullptr;
}
const AFX_DISPMAP* COleControl::GetDispatchMap() const {
    return nullptr;
}
const AFX_EVENTMAP* COleControl::GetThisEventMap() {
    return nullptr;
}
const AFX_EVENTMAP* COleControl::GetEventMap() const {
    return nullptr;
}

// The module current at construction becomes the control's module for life. Its lock is taken
// under that state, so it is counted for the right module and the destructor can undo it in the
// same way.
COleControl::COleControl() : m_pModuleState(AfxGetModuleState()), parts_(new Parts(this)) {
    AFX_MAINTAIN_STATE state(m_pModuleState);
    AfxOleLockApp();
}

COleControl::~COleControl() {
    // Set before anything is released: the calls below can lead back to PostNcDestroy or
    // DeleteNow, and both return at once when they see it.
    destroying_ = true;
    // Releasing sinks, site and window can call back into the control, so parts_ is deleted after
    // all three.
    parts_->point.DisconnectAll();
    if (m_pClientSite != nullptr)
        std::exchange(m_pClientSite, nullptr)->Release();
    if (m_hWnd != nullptr)
        DestroyWindow();
    delete parts_;
    AFX_MAINTAIN_STATE state(m_pModuleState);
    AfxOleUnlockApp();
}

HRESULT COleControl::InternalQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // IUnknown, IDispatch and the primary interface share one pointer. The primary interface is
    // therefore served by IDispatch, and its members are reached through Invoke.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (m_piidPrimary != nullptr && riid == *m_piidPrimary))
        return Hand(static_cast<IDispatch*>(&parts_->dispatch), ppv);
    if (riid == IID_IOleObject)
        return Hand(static_cast<IOleObject*>(&parts_->object), ppv);
    // IOleWindow is the base of IOleInPlaceObject, so one pointer answers for both. The same holds
    // for IPersist and IPersistStreamInit below.
    if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
        return Hand(static_cast<IOleInPlaceObject*>(&parts_->inPlace), ppv);
    if (riid == IID_IPersistStreamInit || riid == IID_IPersist)
        return Hand(static_cast<IPersistStreamInit*>(&parts_->persist), ppv);
    if (riid == IID_IProvideClassInfo)
        return Hand(static_cast<IProvideClassInfo*>(&parts_->classInfo), ppv);
    if (riid == IID_IConnectionPointContainer)
        return Hand(static_cast<IConnectionPointContainer*>(&parts_->container), ppv);
    return E_NOINTERFACE;
}

ULONG COleControl::InternalAddRef() {
    return ++refs_;
}

ULONG COleControl::InternalRelease() {
    // A surplus release stops here; decrementing the unsigned count at 0 would wrap it to a huge
    // value.
    if (refs_ == 0)
        return 0;
    // The result is kept in a local because the object may be gone after DeleteNow.
    ULONG n = --refs_;
    // Every call into the control holds a reference (ControlEntry), so the
    // count reaches zero only outside them.
    if (n == 0)
        DeleteNow();
    return n;
}

// Must be paired with LeaveCall. With one outside reference, two nested calls bring the count to 3
// and back to 1, so a release made during a call does not reach zero.
void COleControl::EnterCall() {
    ++callDepth_;
    ++refs_;
}

void COleControl::LeaveCall() {
    // The depth is lowered first, since no member may be touched after the release.
    --callDepth_;
    InternalRelease();  // may delete this
}

void COleControl::DeleteNow() {
    // The destructor is already running, and a second delete would destroy the object twice.
    if (destroying_)
        return;
    // The code that released the last reference may still be inside a
    // member of this object (the caller of FireEvent, a message handler):
    // while the window exists, deletion waits for the message loop.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        // A reference may come back and go again before the message arrives; the flag keeps a
        // second message from being posted.
        if (!deletePosted_) {
            deletePosted_ = true;
            // The window disappears at once, although it lives on until the message is handled.
            ShowWindow(SW_HIDE);
            PostMessage(kDeferredDeleteMessage, 0, 0);
        }
        return;
    }
    // The derived destructors run before ours: make the control's module
    // current for all of them, so that what they release (objects holding
    // module locks, resources) is counted against the control's own module
    // and not the caller's.
    AFX_MAINTAIN_STATE state(m_pModuleState);
    delete this;
}

LRESULT COleControl::OnDeferredDelete(WPARAM, LPARAM) {
    // Reset first: if a reference has come back, the object lives on and its next last release
    // must be able to post again.
    deletePosted_ = false;
    // Destroying the window ends in PostNcDestroy, which deletes the object
    // when no reference came back meanwhile.
    if (refs_ == 0)
        DestroyWindow();
    // After DestroyWindow the object may no longer exist, so nothing here may use a member.
    return 0;
}

void COleControl::PostNcDestroy() {
    m_bInPlaceActive = FALSE;
    // When the window is destroyed from the destructor, neither the notice to the site nor another
    // deletion may follow.
    if (destroying_)
        return;
    // Holds the object while the site is told, since the site may drop the last reference in that
    // very call. After a deferred delete the count goes from 0 to 1 here and back to 0 in
    // LeaveCall, which triggers the deletion.
    EnterCall();
    // Tell the site that the window is gone; it may drop its reference.
    if (m_pClientSite != nullptr) {
        ComPtr<IOleInPlaceSite> site;
        if (SUCCEEDED(m_pClientSite->QueryInterface(IID_IOleInPlaceSite, site.ReceiveVoid())))
            site->OnInPlaceDeactivate();
    }
    LeaveCall();  // deletes this when that was the last reference
}

LPUNKNOWN COleControl::GetControllingUnknown() {
    // The same pointer that QueryInterface gives for IUnknown, but without a reference: the caller
    // borrows it.
    return &parts_->dispatch;
}

LPDISPATCH COleControl::GetIDispatch(BOOL bAddRef) {
    // With FALSE the caller borrows the pointer and must not release it.
    if (bAddRef)
        InternalAddRef();
    return &parts_->dispatch;
}

// The pointers are stored and not the identifiers they point to, so both must stay valid as long
// as the control lives.
void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
    m_piidPrimary = piidPrimary;
    m_piidEvents = piidEvents;
}

void COleControl::SetModifiedFlag(BOOL bModified) {
    m_bModified = bModified;
}
BOOL COleControl::IsModified() {
    return m_bModified;
}

void COleControl::GetControlSize(int* pcx, int* pcy) {
    // Without a window the size is reported as 0 by 0. Either output pointer may be null.
    RECT r{0, 0, 0, 0};
    if (m_hWnd != nullptr)
        GetClientRect(&r);
    if (pcx != nullptr)
        *pcx = r.right - r.left;
    if (pcy != nullptr)
        *pcy = r.bottom - r.top;
}

void COleControl::ThrowError(SCODE sc, UINT nDescriptionID, UINT nHelpID) {
    char text[512];
    int n = LoadStringA(AfxGetResourceHandle(), nDescriptionID, text, sizeof text);
    // A string that cannot be loaded is passed on as null, so the overload below chooses a text
    // from the error code. A help id of -1 means that there is none and becomes 0.
    ThrowError(sc, n > 0 ? text : nullptr, nHelpID == static_cast<UINT>(-1) ? 0 : nHelpID);
}

void COleControl::ThrowError(SCODE sc, LPCSTR pszDescription, UINT nHelpID) {
    // The text falls back in two steps, first to the known text of the error code and then to an
    // empty string.
    if (pszDescription == nullptr)
        pszDescription = OleErrorText(sc) != nullptr ? OleErrorText(sc) : "";
    auto* e = new COleDispatchException(pszDescription, nHelpID, 0);
    e->m_scError = sc;
    // Thrown by pointer, as MFC exceptions are; the code that catches it takes over the object.
    throw e;
}

void COleControl::GetNotSupported() {
    ThrowError(CTL_E_GETNOTSUPPORTED);
}
void COleControl::SetNotSupported() {
    ThrowError(CTL_E_SETNOTSUPPORTED);
}

BOOL COleControl::GetAmbientProperty(DISPID dwDispid, VARTYPE vtProp, void* pvProp) {
    // pvProp must point to the type that goes with vtProp: a CString for VT_BSTR, a BOOL for
    // VT_BOOL, a LONG for VT_I4. Other types are refused. On failure the target stays untouched,
    // so a caller can put its default there beforehand.
    if (m_pClientSite == nullptr || pvProp == nullptr ||
        (vtProp != VT_BSTR && vtProp != VT_BOOL && vtProp != VT_I4))
        return FALSE;
    vt::ole::ComPtr<IDispatch> ambient;
    if (FAILED(m_pClientSite->QueryInterface(IID_IDispatch, ambient.ReceiveVoid())) || !ambient)
        return FALSE;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr =
        ambient->Invoke(dwDispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    VARIANT converted;
    VariantInit(&converted);
    // The site may answer in another type than the one asked for: a VT_I2 of 5 requested as VT_I4
    // arrives in lVal as 5.
    BOOL bResult = SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&converted, &value, 0, vtProp));
    if (bResult) {
        switch (vtProp) {
            case VT_BSTR:
                *static_cast<CString*>(pvProp) = CString(static_cast<LPCWSTR>(converted.bstrVal));
                break;
            // A true VARIANT_BOOL is -1; the comparison turns it into the BOOL value 1.
            case VT_BOOL:
                *static_cast<BOOL*>(pvProp) = converted.boolVal != VARIANT_FALSE;
                break;
            default:
                *static_cast<LONG*>(pvProp) = converted.lVal;
                break;
        }
    }
    // Both variants are cleared on success and on failure. For a string this frees the BSTR, which
    // the CString has already copied.
    VariantClear(&converted);
    VariantClear(&value);
    return bResult;
}

void COleControl::FireEvent(DISPID dispid, BYTE* pbParams, ...) {
    // A handler may release the control; the entry keeps it alive until all sinks have been called
    // and released.
    ControlEntry entry(this);
    va_list ap;
    va_start(ap, pbParams);
    // pbParams describes the types of the variable arguments. It has to match what the caller
    // passes, because the arguments themselves carry no type.
    std::vector<VARIANT> args = vt::ole::ReadArguments(reinterpret_cast<const char*>(pbParams), ap);
    va_end(ap);
    const std::size_t n = args.size();
    DISPPARAMS dp = {n != 0 ? args.data() : nullptr, nullptr, static_cast<UINT>(n), 0};
    // Snapshot of the sinks, each held for the firing; a sink disconnected
    // meanwhile is skipped.
    std::vector<Parts::Point::Sink> sinks = parts_->point.sinks;
    // All sinks are held before the first call, since one handler may disconnect any of the
    // others.
    for (const Parts::Point::Sink& s : sinks)
        s.sink->AddRef();
    for (const Parts::Point::Sink& s : sinks) {
        if (!parts_->point.Connected(s.cookie))
            continue;
        EXCEPINFO info;
        // Zeroed so that strings the sink does not fill in are null, which SysFreeString accepts.
        std::memset(&info, 0, sizeof info);
        UINT argErr = 0;
        // The result is ignored: a sink that fails does not keep the event from the ones after it.
        s.sink->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &info, &argErr);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
    // This covers the skipped sinks too, because each of them was given a reference above.
    for (const Parts::Point::Sink& s : sinks)
        s.sink->Release();
    vt::ole::ClearArguments(args);
}

BOOL COleControl::ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert) {
    // The version read goes into a local and is not kept in the control.
    DWORD loaded = 0;
    return pPX->ExchangeVersion(loaded, dwVersionDefault, bConvert);
}

BOOL COleControl::ExchangeExtent(CPropExchange* pPX) {
    LONG cx = m_extent.cx;
    LONG cy = m_extent.cy;
    // A value absent from the stored data falls back to 2540. If _ExtentX fails, the && skips
    // _ExtentY, and cy keeps the current height.
    BOOL ok = PX_Long(pPX, "_ExtentX", cx, 2540) && PX_Long(pPX, "_ExtentY", cy, 2540);
    // When saving, the members are the source and must not be written.
    if (pPX->IsLoading()) {
        m_extent.cx = cx;
        m_extent.cy = cy;
    }
    return ok;
}

BOOL COleControl::ExchangeStockProps(CPropExchange* pPX) {
    // No stock properties are implemented; the mask records that.
    LONG mask = 0;
    return PX_Long(pPX, "_StockProps", mask, 0);
}

BOOL COleControl::OnProperties(tagMSG*, HWND, LPCRECT) {
    // There is no property frame on this platform: the verb is accepted
    // and the pages are not shown.
    return TRUE;
}

BOOL COleControl::DoVerbEntry(UINT idsVerbName, tagMSG* lpMsg, HWND hWndParent, LPCRECT lpRect,
                              BOOL* pbFound) {
    *pbFound = FALSE;
    // The walk starts at the most derived class, and the first match ends it, so a derived
    // control's entry replaces one of its base for the same verb.
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e != nullptr && e->nKind != AfxEntryEnd; ++e) {
            if (e->nKind != VT_ENTRY_OLEVERB || e->nMessage != idsVerbName)
                continue;
            // The verb's arguments do not fit a message's parameters, so they travel as a pointer
            // in the LPARAM. The handler leaves its answer in bResult, which starts as FALSE.
            AFX_OLEVERB_CALL call{lpMsg, hWndParent, lpRect, FALSE};
            LRESULT unused = 0;
            e->pfn(this, 0, 0, reinterpret_cast<LPARAM>(&call), &unused);
            *pbFound = TRUE;
            return call.bResult;
        }
    }
    // Here pbFound is still FALSE, which tells a missing entry apart from a handler that returned
    // FALSE.
    return FALSE;
}

UINT COleControl::GetTypeInfoCount() {
    // With no type information, GetTypeInfo answers DISP_E_BADINDEX and names are looked up in the
    // dispatch map.
    return 0;
}
CTypeLibCache* COleControl::GetTypeLibCache() {
    // Without a cache, LoadTypeLibCached asks GetTypeLib on each call.
    return nullptr;
}
HRESULT COleControl::GetTypeLib(LCID, LPTYPELIB* ppTypeLib) {
    if (ppTypeLib != nullptr)
        *ppTypeLib = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
}

// ppTypeLib must not be null, because it is dereferenced without a check when there is a cache.
HRESULT COleControl::LoadTypeLibCached(LCID lcid, LPTYPELIB* ppTypeLib) {
    CTypeLibCache* cache = GetTypeLibCache();
    if (cache != nullptr) {
        *ppTypeLib = cache->Lookup(lcid);
        if (*ppTypeLib != nullptr)
            return S_OK;
    }
    HRESULT hr = GetTypeLib(lcid, ppTypeLib);
    // Failed loads are not cached, so the next call tries again.
    if (SUCCEEDED(hr) && cache != nullptr)
        cache->Cache(lcid, *ppTypeLib);
    return hr;
}

// The same function serves loading, saving, measuring and resetting; pPX decides the direction. A
// property exchanged here takes part in all four.
void COleControl::DoPropExchange(CPropExchange* pPX) {
    ExchangeExtent(pPX);
    ExchangeStockProps(pPX);
}

void COleControl::OnResetState() {
    vt::ole::PropExchangeReset px;
    DoPropExchange(&px);
}

void COleControl::OnDraw(CDC*, const CRect&, const CRect&) {}
DWORD COleControl::GetControlFlags() {
    return 0;
}
UINT COleControl::GetUserTypeNameID() {
    return 0;
}
DWORD COleControl::GetMiscStatus() {
    return 0;
}
void COleControl::AboutBox() {}

LPCLSID COleControl::GetPropPageIDs(ULONG& cPropPages) {
    cPropPages = 0;
    return nullptr;
}

void COleControl::OnPaint() {
    // Constructing the CPaintDC marks the area as painted. It is needed even when OnDraw draws
    // nothing, or WM_PAINT would keep coming.
    CPaintDC dc(this);
    CRect bounds;
    GetClientRect(&bounds);
    // The part that needs repainting, which can be smaller than bounds; OnDraw may limit its work
    // to it.
    CRect invalid(dc.m_ps.rcPaint);
    OnDraw(&dc, bounds, invalid);
}

void COleControl::SetClientSite(LPOLECLIENTSITE site) {
    // The new site is held before the old one is released. If both are the same object, it would
    // otherwise lose its last reference in between.
    if (site != nullptr)
        site->AddRef();
    // The member is null during the release, so a callback from the old site does not find a
    // pointer on its way out.
    if (m_pClientSite != nullptr)
        std::exchange(m_pClientSite, nullptr)->Release();
    m_pClientSite = site;
}

HRESULT COleControl::InPlaceActivate(HWND hwndParent, LPCRECT rect) {
    // A second activation succeeds without moving the window, even if it brings another rectangle.
    if (m_bInPlaceActive && m_hWnd != nullptr)
        return S_OK;
    ComPtr<IOleInPlaceSite> site;
    if (m_pClientSite != nullptr)
        m_pClientSite->QueryInterface(IID_IOleInPlaceSite, site.ReceiveVoid());
    RECT pos = rect != nullptr ? *rect : RECT{0, 0, 0, 0};
    if (site) {
        // A refusal arrives as S_FALSE, which SUCCEEDED would accept, so the result is compared
        // with S_OK itself.
        if (site->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        site->OnInPlaceActivate();
        HWND siteWindow = nullptr;
        // A parent given by the caller takes precedence; the site's window is the fallback.
        if (hwndParent == nullptr && SUCCEEDED(site->GetWindow(&siteWindow)))
            hwndParent = siteWindow;
        RECT clip{0, 0, 0, 0};
        OLEINPLACEFRAMEINFO info{sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
        IOleInPlaceFrame* frame = nullptr;
        IOleInPlaceUIWindow* doc = nullptr;
        RECT sitePos{0, 0, 0, 0};
        // In the same way the site's rectangle is used only when the caller gave none.
        if (SUCCEEDED(site->GetWindowContext(&frame, &doc, &sitePos, &clip, &info)) && rect == nullptr)
            pos = sitePos;
    }
    if (hwndParent == nullptr)
        return E_INVALIDARG;
    // A default rectangle (CFrameWnd::rectDefault) keeps CW_USEDEFAULT for
    // position and size, as window creation documents it.
    const bool byDefault = pos.left == CW_USEDEFAULT;
    // An ordinary rectangle of {10, 20, 110, 70} gives a window of 100 by 50. With the default
    // marker in left, subtracting the edges would make no sense, so the marker itself is passed
    // on.
    const int x = byDefault ? CW_USEDEFAULT : pos.left;
    const int y = byDefault ? 0 : pos.top;
    const int cx = byDefault ? CW_USEDEFAULT : pos.right - pos.left;
    const int cy = byDefault ? CW_USEDEFAULT : pos.bottom - pos.top;
    if (!CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, cx, cy, hwndParent,
                  nullptr)) {
        // The site has already been told of the activation, so a failed window creation has to be
        // balanced with the opposite notice.
        if (site)
            site->OnInPlaceDeactivate();
        return E_FAIL;
    }
    m_bInPlaceActive = TRUE;
    return S_OK;
}

void COleControl::InPlaceDeactivate() {
    // Callers must hold the control, as ControlEntry does: DestroyWindow leads to PostNcDestroy,
    // where the site may drop its reference, and a member is still written afterwards.
    if (m_hWnd != nullptr)
        DestroyWindow();
    m_bInPlaceActive = FALSE;
}
