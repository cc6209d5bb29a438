// CPtrList: a doubly linked list of void*; the interface and its rules are
// those of vt::afx::ListBase.
#pragma once

#include "afx/ListBase.h"

class CPtrList : public vt::afx::ListBase<void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(INT_PTR nBlockSize = 10);
    ~CPtrList() override;
};
