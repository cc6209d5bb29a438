// COffscreenDC: the surface of one paint step. Drawing goes into a memory
// bitmap the size of the target's clip box (window origin at the box's
// top-left corner, so callers draw in the target's coordinates); the
// destructor copies the picture to the target in one BitBlt, so the window
// never shows a half-drawn state. On a printing target it draws straight
// onto the target.
#pragma once

#include <afxwin.h>

class COffscreenDC : public CDC {
public:
    explicit COffscreenDC(CDC* pDC);
    ~COffscreenDC() override;

private:
    CDC* m_pDC;
    CBitmap m_bitmap;
    CBitmap* m_pOldBitmap;
    CRect m_rect;
    BOOL m_bMemDC;
};
