/*
 * Allocates on the heap without throwing and raises the exception by pointer, or the memory
 * exception when allocation fails.
 */
#include "afx/NotSupportedException.h"

#include <new>

#include "afx/MemoryException.h"

IMPLEMENT_DYNAMIC(CNotSupportedException, CException)

CNotSupportedException::CNotSupportedException() = default;

void AfxThrowNotSupportedException() {
    CNotSupportedException* exception = new (std::nothrow) CNotSupportedException;
    if (exception == nullptr) {
        AfxThrowMemoryException();
    }
    throw exception;
}
