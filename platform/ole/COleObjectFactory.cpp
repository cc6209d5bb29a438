/*
 * Creates and registers the COM classes of a module. Each factory enters itself in a shared list
 * on construction and leaves it on destruction. QueryClassObject records the current module state
 * and hands out the factory's ClassObject, whose CreateInstance switches to that state, calls
 * OnCreateObject and asks the new object for the wanted interface. UpdateRegistryAll goes through
 * the listed factories of the current module and lets each write or remove its own keys.
 */
#include "ole/COleObjectFactory.h"

#include <atomic>

#include "afx/ModuleState.h"
#include "base/Loader.h"
#include "ole/ComObject.h"
#include "ole/ModuleOle.h"
#include "ole/OleRegistration.h"
#include "user/CCmdTarget.h"

IMPLEMENT_DYNAMIC(COleObjectFactory, CObject)

// The IClassFactory of one factory. It lives as long as the factory (a
// static object of the module); its reference count only tracks users.
class COleObjectFactory::ClassObject final : public IClassFactory {
public:
    explicit ClassObject(COleObjectFactory* owner) : owner_(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Reaching zero deletes nothing; the factory's destructor frees the object. The counter is
    // atomic because callers on different threads can share it.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The object must be built under its own module's state; the current state stands in when
        // QueryClassObject has recorded none.
        AFX_MAINTAIN_STATE state(owner_->m_pModuleState != nullptr ? owner_->m_pModuleState
                                                                   : AfxGetModuleState());
        CCmdTarget* target = owner_->OnCreateObject();
        if (target == nullptr)
            return E_OUTOFMEMORY;
        // A dynamic cast is needed because ComObject is a separate base, unrelated to CCmdTarget.
        // An object without it has no reference count and is deleted directly.
        auto* object = dynamic_cast<vt::ole::ComObject*>(target);
        if (object == nullptr) {
            delete target;
            return E_NOINTERFACE;
        }
        // A control starts with one reference: success makes it 2 and the release below leaves 1
        // for the caller, while a refusal goes from 1 to 0.
        HRESULT hr = object->InternalQueryInterface(riid, ppvObject);
        // Drops the creation reference: the object dies here when the
        // interface was refused.
        object->InternalRelease();
        return hr;
    }
    HRESULT LockServer(BOOL fLock) override {
        AFX_MAINTAIN_STATE state(owner_->m_pModuleState != nullptr ? owner_->m_pModuleState
                                                                   : AfxGetModuleState());
        if (fLock)
            AfxOleLockApp();
        else
            AfxOleUnlockApp();
        return S_OK;
    }

private:
    COleObjectFactory* owner_;
    std::atomic<ULONG> refs_{0};
};

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                                     LPCSTR lpszProgID)
    : m_clsid(clsid),
      m_pRuntimeClass(pRuntimeClass),
      m_bMultiInstance(bMultiInstance),
      m_lpszProgID(lpszProgID),
      m_pModuleState(nullptr),
      classObject_(new ClassObject(this)) {
    // Comes last, so the factory is listed only with its members set.
    vt::ole::AddFactory(this);
}

COleObjectFactory::~COleObjectFactory() {
    // Taken off the list first, so no lookup can find a factory whose class object is already
    // deleted.
    vt::ole::RemoveFactory(this);
    delete classObject_;
}

HINSTANCE COleObjectFactory::GetModuleHandle() {
    // Resolved lazily: while the module's static objects are built, the
    // loader may not have recorded the module yet.
    if (module_ == nullptr)
        module_ = vt::ModuleHandleFromAddress(this);
    return module_;
}

HRESULT COleObjectFactory::QueryClassObject(REFIID riid, LPVOID* ppv) {
    // The first call decides: it must run with the module's own state current, and later calls
    // keep what was recorded.
    if (m_pModuleState == nullptr)
        m_pModuleState = AfxGetModuleState();
    return classObject_->QueryInterface(riid, ppv);
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
    if (m_pRuntimeClass == nullptr)
        return nullptr;
    CObject* object = m_pRuntimeClass->CreateObject();
    // Gives null both for a failed creation and for a class not derived from CCmdTarget; in the
    // second case the object is deleted here, as the caller never sees it.
    auto* target = dynamic_cast<CCmdTarget*>(object);
    if (target == nullptr)
        delete object;
    return target;
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister)
        return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    // Registering needs a ProgID, which also serves as the type names; removal above is attempted
    // without one.
    if (m_lpszProgID == nullptr)
        return FALSE;
    return AfxOleRegisterServerClass(m_clsid, m_lpszProgID, m_lpszProgID, m_lpszProgID, OAT_DISPATCH_OBJECT);
}

BOOL PASCAL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    HINSTANCE module = AfxGetModuleState()->m_hCurrentInstanceHandle;
    vt::ole::StartApp(module);
    COleObjectFactory* factories[256];
    int n = vt::ole::FactoriesOf(module, factories, 256);
    BOOL ok = TRUE;
    // The call is virtual, so a control's factory writes its own keys here. If the second of three
    // fails, the third still runs and the result is FALSE; a module without factories yields TRUE.
    for (int i = 0; i < n; ++i)
        if (!factories[i]->UpdateRegistry(bRegister))
            ok = FALSE;
    return ok;
}
