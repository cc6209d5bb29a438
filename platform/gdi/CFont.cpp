/*
 * Makes fonts from a full description or from a point size and face name, and finds the wrapper of
 * a font handle.
 */
#include "gdi/CFont.h"

#include <cstring>

#include "gdi/WrapperMap.h"

IMPLEMENT_DYNAMIC(CFont, CGdiObject)

CFont* PASCAL CFont::FromHandle(HFONT font) {
    if (font == nullptr)
        return nullptr;
    auto& map = vt::gdi::WrapperMap<CGdiObject>::ForThread();
    if (auto* p = dynamic_cast<CFont*>(map.Permanent(font)))
        return p;
    return map.Temporary<CFont>(font, [font](CFont& w) { w.m_hObject = font; });
}

BOOL CFont::CreateFontIndirect(const LOGFONTA* font) {
    return Attach(::CreateFontIndirectA(font));
}

// The size 80 gives (7680 + 360) / 720 = 11, stored as -11. The zeroed structure keeps a
// terminator after a face name that is cut short.
BOOL CFont::CreatePointFont(int pointSizeTenths, LPCSTR faceName) {
    LOGFONTA lf{};
    // Tenths of a point at 96 dots per inch, rounded, as a character height.
    lf.lfHeight = -((pointSizeTenths * 96 + 360) / 720);
    lf.lfWeight = FW_NORMAL;
    if (faceName != nullptr)
        std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}
