// CObject: the root of the class library's classes. It carries the run-time
// class information that IsKindOf asks, and nothing else; objects are not
// copyable (derived classes copy explicitly, as CByteArray::Copy does).
#pragma once

#include <cstddef>
#include <new>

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

    // Allocation of class-library objects: running out of memory throws
    // CMemoryException* (not std::bad_alloc), so that `new CSomething` fails
    // the way class-library callers catch.
    static void* operator new(size_t nSize);
    static void* operator new[](size_t nSize);
    static void* operator new(size_t nSize, const std::nothrow_t&) noexcept;
    static void* operator new(size_t nSize, std::align_val_t alignment);
    static void operator delete(void* p, std::align_val_t alignment) noexcept;
    static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    static CRuntimeClass classCObject;

protected:
    CObject() = default;
};
