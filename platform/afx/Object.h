// CObject: the root of the class library's classes. It carries the run-time
// class information that IsKindOf asks, and nothing else; objects are not
// copyable (derived classes copy explicitly, as CByteArray::Copy does).
#pragma once

#include "afx/RuntimeClass.h"

class CArchive;
class CDumpContext;

class CObject {
public:
    // Virtual operations, in this order: GetRuntimeClass, the destructor,
    // Serialize, AssertValid, Dump. Classes of the modules add theirs after.
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject();
    // The class library's persistence hook; nothing in the platform calls it.
    virtual void Serialize(CArchive& ar);
    // Diagnostics hooks; both do nothing here.
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

    // TRUE when the object's class is pClass or derives from it.
    BOOL IsKindOf(const CRuntimeClass* pClass) const;

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    static CRuntimeClass classCObject;

protected:
    CObject() = default;
};
