#include "afx/MemoryException.h"

IMPLEMENT_DYNAMIC(CMemoryException, CException)

CMemoryException::CMemoryException() = default;

CMemoryException::CMemoryException(BOOL bAutoDelete) : CException(bAutoDelete) {}

void AfxThrowMemoryException() {
    // Shared by every thread; it carries no state, so sharing is harmless.
    static CMemoryException outOfMemory(FALSE);
    throw &outOfMemory;
}
