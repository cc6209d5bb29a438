// Raised when an operation is not available, for example a function that a
// dynamically loaded module does not export.
#pragma once

#include "afx/Exception.h"

class CNotSupportedException : public CException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    CNotSupportedException();
};

// Throws a new heap CNotSupportedException.
[[noreturn]] void AfxThrowNotSupportedException();
