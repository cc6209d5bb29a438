// CMapStringToString: a hash map from an ANSI string to an ANSI string. Keys
// are compared byte for byte, case-sensitively, up to their first NUL (a NULL
// key or value is the empty string). The interface, walk order and rules are
// those of vt::afx::MapBase.
#pragma once

#include "afx/MapBase.h"

class CMapStringToString : public vt::afx::StringToStringBase {
    DECLARE_DYNAMIC(CMapStringToString)
public:
    explicit CMapStringToString(INT_PTR nBlockSize = 10);
    ~CMapStringToString() override;
};
