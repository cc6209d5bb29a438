// CMapStringToPtr: a hash map from an ANSI string to void*. Keys are compared
// byte for byte, case-sensitively, up to their first NUL (a NULL key is the
// empty string). The map never deletes the pointers it holds; a derived class
// that owns them deletes them in its destructor. The interface, walk order
// and rules are those of vt::afx::MapBase.
#pragma once

#include "afx/MapBase.h"

class CMapStringToPtr : public vt::afx::StringToPtrBase {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    explicit CMapStringToPtr(INT_PTR nBlockSize = 10);
    ~CMapStringToPtr() override;
};
