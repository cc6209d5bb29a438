/*
 * Makes solid and system colour brushes, each taken over through Attach, and finds the wrapper of
 * a brush handle.
 */
#include "gdi/CBrush.h"

#include "gdi/WrapperMap.h"

IMPLEMENT_DYNAMIC(CBrush, CGdiObject)

CBrush::CBrush(COLORREF color) {
    // A failed creation leaves the handle null, which GetSafeHandle shows.
    CreateSolidBrush(color);
}

CBrush* PASCAL CBrush::FromHandle(HBRUSH brush) {
    if (brush == nullptr)
        return nullptr;
    auto& map = vt::gdi::WrapperMap<CGdiObject>::ForThread();
    if (auto* p = dynamic_cast<CBrush*>(map.Permanent(brush)))
        return p;
    return map.Temporary<CBrush>(brush, [brush](CBrush& w) { w.m_hObject = brush; });
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    return Attach(::CreateSolidBrush(color));
}

BOOL CBrush::CreateSysColorBrush(int index) {
    return Attach(::GetSysColorBrush(index));
}
