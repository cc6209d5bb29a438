/*
 * Makes bitmaps through the handle-based drawing functions and turns raw bitmap handles back into
 * wrappers.
 */
#include "gdi/CBitmap.h"

#include "gdi/CDC.h"
#include "gdi/WrapperMap.h"

IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)

CBitmap* PASCAL CBitmap::FromHandle(HBITMAP bitmap) {
    if (bitmap == nullptr)
        return nullptr;
    auto& map = vt::gdi::WrapperMap<CGdiObject>::ForThread();
    // The map serves all kinds of drawing object, so a permanent wrapper of another class is
    // passed over here.
    if (auto* p = dynamic_cast<CBitmap*>(map.Permanent(bitmap)))
        return p;
    return map.Temporary<CBitmap>(bitmap, [bitmap](CBitmap& w) { w.m_hObject = bitmap; });
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc != nullptr ? dc->m_hDC : nullptr, width, height));
}
