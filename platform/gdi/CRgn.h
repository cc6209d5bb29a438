// Class-library wrapper of a rectangular region handle.
#pragma once

#include "gdi/CGdiObject.h"

// Selecting it as a clip copies its rectangle, so the wrapper may be destroyed while the DC still
// clips.
class CRgn : public CGdiObject {
    DECLARE_DYNAMIC(CRgn)

public:
    static CRgn* PASCAL FromHandle(HRGN region);

    BOOL CreateRectRgn(int left, int top, int right, int bottom);
    BOOL CreateRectRgnIndirect(LPCRECT rect);
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
};
