/*
 * Adds run-time class information to the pointer-keyed map; MapBase does the work.
 */
#include "afx/MapPtrToPtr.h"

IMPLEMENT_DYNAMIC(CMapPtrToPtr, CObject)

CMapPtrToPtr::CMapPtrToPtr(INT_PTR nBlockSize) : MapBase(nBlockSize) {}
CMapPtrToPtr::~CMapPtrToPtr() = default;
