// COleObjectFactory: the class object of one creatable class of a module.
// A module defines one static factory per class (IMPLEMENT_OLECREATE_EX), so
// every factory exists from the module's load to its unload. Factories are
// found by the module that holds them: AfxDllGetClassObject and
// UpdateRegistryAll only see the factories of the module whose state is
// current (AFX_MANAGE_STATE in the module's exports).
//
// Threads: factories are created and destroyed by the loader; their
// IClassFactory is used on the caller's thread, and the object it creates
// belongs to that thread.
#pragma once

#include "afx/Object.h"
#include "afx/RuntimeClass.h"
#include "ole/Interfaces.h"

struct AFX_MODULE_STATE;
class CCmdTarget;

class COleObjectFactory : public CObject {
    DECLARE_DYNAMIC(COleObjectFactory)
public:
    // lpszProgID may be NULL. bMultiInstance is kept for the familiar
    // signature; in-process servers ignore it.
    COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }
    LPCSTR GetProgID() const { return m_lpszProgID; }

    // The class object's interface; the reference belongs to the caller.
    HRESULT QueryClassObject(REFIID riid, LPVOID* ppv);

    // Creates the object (m_pRuntimeClass->CreateObject()); NULL on failure.
    virtual CCmdTarget* OnCreateObject();
    // Writes (bRegister TRUE) or removes the class's registry keys. The base
    // version registers an automation server class under m_lpszProgID;
    // controls override it with AfxOleRegisterControlClass.
    virtual BOOL UpdateRegistry(BOOL bRegister);

    // Every factory of the current module: UpdateRegistry(bRegister) on
    // each, FALSE when one of them fails (the others still run).
    static BOOL PASCAL UpdateRegistryAll(BOOL bRegister = TRUE);

    // The module that holds this factory.
    HINSTANCE GetModuleHandle();

    CLSID m_clsid;
    CRuntimeClass* m_pRuntimeClass;
    BOOL m_bMultiInstance;
    LPCSTR m_lpszProgID;

    // The module state under which objects are created; recorded when the
    // module hands out the class object.
    AFX_MODULE_STATE* m_pModuleState;

private:
    class ClassObject;
    friend class ClassObject;
    ClassObject* classObject_;
    HINSTANCE module_ = nullptr;
};

// In a control's class body: its factory class and GetClassID.
#define DECLARE_OLECREATE_EX(class_name)                                                       \
public:                                                                                        \
    class class_name##Factory : public COleObjectFactory {                                     \
    public:                                                                                    \
        class_name##Factory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, \
                            LPCSTR lpszProgID)                                                 \
            : COleObjectFactory(clsid, pRuntimeClass, bMultiInstance, lpszProgID) {}           \
        BOOL UpdateRegistry(BOOL bRegister) override;                                          \
    };                                                                                         \
    static class_name##Factory factory;                                                        \
    static const GUID guid;                                                                    \
                                                                                               \
protected:                                                                                     \
    HRESULT GetClassID(LPCLSID pclsid) override;

// At namespace scope: the factory object (built when the module loads) and
// the class ID. The module writes class_name::class_name##Factory::
// UpdateRegistry itself.
#define IMPLEMENT_OLECREATE_EX(class_name, external_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)        \
    const GUID class_name::guid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                            \
    class_name::class_name##Factory class_name::factory(class_name::guid, RUNTIME_CLASS(class_name), FALSE, \
                                                        external_name);                                     \
    HRESULT class_name::GetClassID(LPCLSID pclsid) {                                                        \
        *pclsid = guid;                                                                                     \
        return S_OK;                                                                                        \
    }

// A plain automation class factory (no control registration).
#define DECLARE_OLECREATE(class_name) \
public:                               \
    static COleObjectFactory factory; \
    static const GUID guid;

#define IMPLEMENT_OLECREATE(class_name, external_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    const GUID class_name::guid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                  \
    COleObjectFactory class_name::factory(class_name::guid, RUNTIME_CLASS(class_name), FALSE, external_name);
