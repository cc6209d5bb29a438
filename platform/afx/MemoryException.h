// Out of memory in class-library code. AfxThrowMemoryException throws one
// static object (allocating an exception when memory is gone would fail), so
// catchers must use Delete(), which leaves it alone.
#pragma once

#include "afx/Exception.h"

class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException();
    explicit CMemoryException(BOOL bAutoDelete);
};

[[noreturn]] void AfxThrowMemoryException();
