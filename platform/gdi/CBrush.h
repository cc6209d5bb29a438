// Class-library wrapper of a solid brush handle.
#pragma once

#include "gdi/CGdiObject.h"

// A solid brush still selected into a DC cannot be deleted, so select another one before this
// wrapper goes away.
class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)

public:
    CBrush() = default;
    explicit CBrush(COLORREF color);
    static CBrush* PASCAL FromHandle(HBRUSH brush);

    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateSysColorBrush(int index);
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};
