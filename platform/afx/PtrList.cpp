/*
 * Adds a run-time class record, chained straight to CObject, to the list template.
 */
#include "afx/PtrList.h"

IMPLEMENT_DYNAMIC(CPtrList, CObject)

CPtrList::CPtrList(INT_PTR nBlockSize) : ListBase(nBlockSize) {}
CPtrList::~CPtrList() = default;
