/*
 * Adds run-time class information to the string-to-string map built on MapBase.
 */
#include "afx/MapStringToString.h"

IMPLEMENT_DYNAMIC(CMapStringToString, CObject)

CMapStringToString::CMapStringToString(INT_PTR nBlockSize) : MapBase(nBlockSize) {}
CMapStringToString::~CMapStringToString() = default;
