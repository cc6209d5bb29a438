/*
 * Forwards drawing calls to the handle-based functions using m_hDC, converting wrappers to handles
 * on the way in and back on the way out. Attach and Detach set both handle members together and
 * keep the calling thread's map in step, so that FromHandle finds the same object again. Creation
 * and deletion go through that pair. Colours, origin, clip and selections live in the DC behind
 * the handle, not in the wrapper.
 */
#include "gdi/CDC.h"

#include "gdi/CBitmap.h"
#include "gdi/CBrush.h"
#include "gdi/CFont.h"
#include "gdi/CRgn.h"
#include "gdi/DcAccess.h"
#include "gdi/WrapperMap.h"

using DcMap = vt::gdi::WrapperMap<CDC>;

IMPLEMENT_DYNCREATE(CDC, CObject)

CDC::~CDC() {
    // Detach runs first, so the map no longer names this object when the handle goes.
    if (m_hDC != nullptr)
        ::DeleteDC(Detach());
}

CDC* PASCAL CDC::FromHandle(HDC dc) {
    if (dc == nullptr)
        return nullptr;
    if (CDC* p = DcMap::ForThread().Permanent(dc))
        return p;
    // The members are set directly, not through Attach, so the temporary wrapper is not recorded
    // as a permanent one.
    return DcMap::ForThread().Temporary<CDC>(dc, [dc](CDC& w) { w.m_hDC = w.m_hAttribDC = dc; });
}

BOOL CDC::Attach(HDC dc) {
    // A failed creation arrives here as null and leaves the wrapper as it was.
    if (dc == nullptr)
        return FALSE;
    m_hDC = m_hAttribDC = dc;
    DcMap::ForThread().AddPermanent(dc, this);
    return TRUE;
}

HDC CDC::Detach() {
    HDC dc = m_hDC;
    if (dc != nullptr)
        DcMap::ForThread().RemovePermanent(dc, this);
    m_hDC = m_hAttribDC = nullptr;
    return dc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
    return Attach(::CreateCompatibleDC(dc != nullptr ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC() {
    if (m_hDC == nullptr)
        return FALSE;
    // Detach empties the wrapper before the call, so the destructor will not delete the handle a
    // second time.
    return ::DeleteDC(Detach());
}

int CDC::GetDeviceCaps(int index) const {
    return ::GetDeviceCaps(m_hDC, index);
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    if (bitmap == nullptr)
        return nullptr;
    // The result is null when the DC refuses the bitmap, as a window DC does, or when another DC
    // holds it.
    return CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap->m_hObject)));
}

CBrush* CDC::SelectObject(CBrush* brush) {
    if (brush == nullptr)
        return nullptr;
    return CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush->m_hObject)));
}

CFont* CDC::SelectObject(CFont* font) {
    if (font == nullptr)
        return nullptr;
    return CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font->m_hObject)));
}

CGdiObject* CDC::SelectStockObject(int index) {
    HGDIOBJ stock = ::GetStockObject(index);
    // The base wrapper is returned because the previous object may be a brush or a font, depending
    // on `index`.
    return stock != nullptr ? CGdiObject::FromHandle(::SelectObject(m_hDC, stock)) : nullptr;
}

int CDC::SelectClipRgn(CRgn* region) {
    return ::SelectClipRgn(m_hDC, region != nullptr ? static_cast<HRGN>(region->m_hObject) : nullptr);
}

int CDC::GetClipBox(LPRECT rect) const {
    return ::GetClipBox(m_hDC, rect);
}

POINT CDC::SetWindowOrg(int x, int y) {
    // Stays 0, 0 if the DC is not valid.
    POINT previous{};
    ::SetWindowOrgEx(m_hDC, x, y, &previous);
    return previous;
}

POINT CDC::SetWindowOrg(POINT point) {
    return SetWindowOrg(point.x, point.y);
}

POINT CDC::GetWindowOrg() const {
    POINT origin{};
    ::GetWindowOrgEx(m_hDC, &origin);
    return origin;
}

// An opaque text call with no characters paints just the rectangle, so no brush has to be made.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
    ::SetBkColor(m_hDC, color);
    ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    // Position 10, 20 with extent 30, 5 becomes left 10, top 20, right 40, bottom 25.
    RECT rect = vt::gdi::RectFromExtent(x, y, cx, cy);
    FillSolidRect(&rect, color);
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
    ::FillRect(m_hDC, rect, brush != nullptr ? static_cast<HBRUSH>(brush->m_hObject) : nullptr);
}

int CDC::SetBkMode(int mode) {
    return ::SetBkMode(m_hDC, mode);
}
int CDC::GetBkMode() const {
    return ::GetBkMode(m_hDC);
}
COLORREF CDC::SetBkColor(COLORREF color) {
    return ::SetBkColor(m_hDC, color);
}
COLORREF CDC::GetBkColor() const {
    return ::GetBkColor(m_hDC);
}
COLORREF CDC::SetTextColor(COLORREF color) {
    return ::SetTextColor(m_hDC, color);
}
COLORREF CDC::GetTextColor() const {
    return ::GetTextColor(m_hDC);
}

int CDC::DrawText(LPCSTR text, int count, LPRECT rect, UINT format) {
    return ::DrawTextA(m_hDC, text, count, rect, format);
}

BOOL CDC::TextOut(int x, int y, LPCSTR text, int count) {
    return ::TextOutA(m_hDC, x, y, text, count);
}

SIZE CDC::GetTextExtent(LPCSTR text, int count) const {
    SIZE size{};
    ::GetTextExtentPoint32A(m_hDC, text, count, &size);
    return size;
}

// A null `src` suits BLACKNESS and WHITENESS, which read no source.
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, width, height, src != nullptr ? src->m_hDC : nullptr, xSrc, ySrc, rop);
}

COLORREF CDC::GetPixel(int x, int y) const {
    return ::GetPixel(m_hDC, x, y);
}
COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
    return ::SetPixel(m_hDC, x, y, color);
}
