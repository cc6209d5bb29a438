/*
 * Adds a run-time class record, chained straight to CObject, to the list template.
 */
#include "afx/ObList.h"

IMPLEMENT_DYNAMIC(CObList, CObject)

CObList::CObList(INT_PTR nBlockSize) : ListBase(nBlockSize) {}
CObList::~CObList() = default;
