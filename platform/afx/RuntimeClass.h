// Run-time class information: one static record per class that uses the
// DECLARE_DYNAMIC family of macros, linked to the record of its base class,
// so that CObject::IsKindOf can walk the chain without C++ RTTI.
#pragma once

#include "base/WinTypes.h"

class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                         // 0xFFFF: the class is not serialisable
    CObject*(PASCAL* m_pfnCreateObject)();  // null unless DECLARE_DYNCREATE
    CRuntimeClass* m_pBaseClass;            // null only for CObject
    CRuntimeClass* m_pNextClass;            // not used; kept for the familiar layout

    // Creates an object of the class with its default constructor; returns
    // NULL when the class is not creatable or the construction raised a
    // class-library exception (which is deleted).
    CObject* CreateObject();

    // TRUE when this class is pBaseClass or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

// The record of a class that declared DECLARE_DYNAMIC or DECLARE_DYNCREATE.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In the class body: the class's record and the GetRuntimeClass override.
#define DECLARE_DYNAMIC(class_name)         \
public:                                     \
    static CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

// As DECLARE_DYNAMIC, plus a factory so CRuntimeClass::CreateObject works.
#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* PASCAL CreateObject();

#define VT_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, factory) \
    CRuntimeClass class_name::class##class_name = {                             \
        #class_name, static_cast<int>(sizeof(class_name)), schema,              \
        factory,     RUNTIME_CLASS(base_class_name),       nullptr};            \
    CRuntimeClass* class_name::GetRuntimeClass() const {                        \
        return RUNTIME_CLASS(class_name);                                       \
    }

// At namespace scope in one .cpp file of the class.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    VT_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* PASCAL class_name::CreateObject() {         \
        return new class_name;                           \
    }                                                    \
    VT_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)
