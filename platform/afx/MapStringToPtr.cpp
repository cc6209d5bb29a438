/*
 * Adds run-time class information to the string-to-pointer map built on MapBase.
 */
#include "afx/MapStringToPtr.h"

IMPLEMENT_DYNAMIC(CMapStringToPtr, CObject)

CMapStringToPtr::CMapStringToPtr(INT_PTR nBlockSize) : MapBase(nBlockSize) {}
CMapStringToPtr::~CMapStringToPtr() = default;
