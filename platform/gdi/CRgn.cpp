/*
 * Makes rectangular regions and finds the wrapper of a region handle.
 */
#include "gdi/CRgn.h"

#include "gdi/WrapperMap.h"

IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

CRgn* PASCAL CRgn::FromHandle(HRGN region) {
    if (region == nullptr)
        return nullptr;
    auto& map = vt::gdi::WrapperMap<CGdiObject>::ForThread();
    if (auto* p = dynamic_cast<CRgn*>(map.Permanent(region)))
        return p;
    return map.Temporary<CRgn>(region, [region](CRgn& w) { w.m_hObject = region; });
}

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
    // Swapped edges are put in order by the call: 10, 0, 4, 5 gives the region 4, 0, 10, 5.
    return Attach(::CreateRectRgn(left, top, right, bottom));
}

BOOL CRgn::CreateRectRgnIndirect(LPCRECT rect) {
    return Attach(::CreateRectRgnIndirect(rect));
}
