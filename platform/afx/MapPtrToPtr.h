// CMapPtrToPtr: a hash map from void* to void*; keys compare by address. The
// interface, walk order and rules are those of vt::afx::MapBase.
#pragma once

#include "afx/MapBase.h"

class CMapPtrToPtr : public vt::afx::PtrToPtrBase {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    explicit CMapPtrToPtr(INT_PTR nBlockSize = 10);
    ~CMapPtrToPtr() override;
};
