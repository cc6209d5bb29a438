// Class-library wrapper of a device context.
//
// A CDC made by CreateCompatibleDC owns its memory DC and deletes it on
// destruction; one attached to a handle obtained elsewhere (a paint DC) must be
// detached before it is destroyed, as CPaintDC does. Objects returned by the
// SelectObject members are the wrappers of the previously selected handles
// (see CGdiObject::FromHandle). A CDC belongs to the thread that uses it.
#pragma once

#include <concepts>

#include "afx/Object.h"
#include "gdi/WinGdi.h"

class CString;
class CGdiObject;
class CBitmap;
class CBrush;
class CFont;
class CRgn;

class CDC : public CObject {
    DECLARE_DYNCREATE(CDC)

public:
    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;
    // There is no printer; every DC draws into memory.
    BOOL m_bPrinting = FALSE;

    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    ~CDC() override;

    static CDC* PASCAL FromHandle(HDC dc);

    BOOL Attach(HDC dc);
    HDC Detach();
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // A memory DC compatible with `dc` (NULL: with the screen).
    virtual BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    BOOL IsPrinting() const { return m_bPrinting; }
    int GetDeviceCaps(int index) const;

    CBitmap* SelectObject(CBitmap* bitmap);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CGdiObject* SelectStockObject(int index);
    // NULL removes the clip region.
    int SelectClipRgn(CRgn* region);
    int GetClipBox(LPRECT rect) const;

    POINT SetWindowOrg(int x, int y);
    POINT SetWindowOrg(POINT point);
    POINT GetWindowOrg() const;

    // Sets the background colour to `color` and fills, as the class library does.
    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FillRect(LPCRECT rect, CBrush* brush);

    int SetBkMode(int mode);
    int GetBkMode() const;
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const;

    int DrawText(LPCSTR text, int count, LPRECT rect, UINT format);
    // Template only so that CString may stay incomplete here; it takes a CString.
    template <std::same_as<CString> S>
    int DrawText(const S& text, LPRECT rect, UINT format) {
        return DrawText(static_cast<LPCSTR>(text), text.GetLength(), rect, format);
    }
    BOOL TextOut(int x, int y, LPCSTR text, int count);
    SIZE GetTextExtent(LPCSTR text, int count) const;

    BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop);
    COLORREF GetPixel(int x, int y) const;
    COLORREF SetPixel(int x, int y, COLORREF color);
};
