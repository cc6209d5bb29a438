// POSITION: the opaque iterator of the class library's lists and maps.
#pragma once

#include "base/WinTypes.h"

struct VtCollectionPosition;
typedef VtCollectionPosition* POSITION;

// What a map's GetStartPosition returns when it holds entries; GetNextAssoc
// resolves it to the first entry.
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<INT_PTR>(-1)))
