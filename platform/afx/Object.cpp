/*
 * Roots the run-time class chain and gives class-library objects their allocation, in which a null
 * block from the nothrow global new becomes a memory exception. The plain nothrow form hands the
 * null to its caller instead.
 */
#include "afx/Object.h"

#include <new>

#include "afx/MemoryException.h"

namespace {

void* AllocateOrThrow(size_t size) {
    void* p = ::operator new(size, std::nothrow);
    if (p == nullptr) {
        AfxThrowMemoryException();
    }
    return p;
}

}  // namespace

// The null base pointer ends the walk in IsDerivedFrom.
CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr,
                                       nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

CObject::~CObject() = default;

void* CObject::operator new(size_t nSize) {
    return AllocateOrThrow(nSize);
}
void* CObject::operator new[](size_t nSize) {
    return AllocateOrThrow(nSize);
}
void* CObject::operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return ::operator new(nSize, std::nothrow);
}
// The language calls this when a constructor throws after the nothrow new; without it the block
// would leak.
void CObject::operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
void* CObject::operator new(size_t nSize, std::align_val_t alignment) {
    void* p = ::operator new(nSize, alignment, std::nothrow);
    if (p == nullptr) {
        AfxThrowMemoryException();
    }
    return p;
}
void CObject::operator delete(void* p, std::align_val_t alignment) noexcept {
    ::operator delete(p, alignment);
}
void CObject::operator delete(void* p) noexcept {
    ::operator delete(p);
}
void CObject::operator delete[](void* p) noexcept {
    ::operator delete(p);
}

void CObject::Serialize(CArchive&) {}

void CObject::AssertValid() const {}

void CObject::Dump(CDumpContext&) const {}

// GetRuntimeClass is virtual, so the walk starts at the record of the object's own class.
BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}
