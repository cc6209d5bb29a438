// CObList: a doubly linked list of CObject*; the interface and its rules are
// those of vt::afx::ListBase. The list never deletes the objects it holds.
#pragma once

#include "afx/ListBase.h"

class CObList : public vt::afx::ListBase<CObject*> {
    DECLARE_DYNAMIC(CObList)
public:
    explicit CObList(INT_PTR nBlockSize = 10);
    ~CObList() override;
};
