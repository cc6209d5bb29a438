// Class-library wrapper of a font handle.
#pragma once

#include "gdi/CGdiObject.h"

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)

public:
    static CFont* PASCAL FromHandle(HFONT font);

    BOOL CreateFontIndirect(const LOGFONTA* font);
    // Height in tenths of a point at 96 dots per inch (80 is "8 point").
    BOOL CreatePointFont(int pointSizeTenths, LPCSTR faceName);
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};
