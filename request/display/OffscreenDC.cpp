/*
 * Picks memory bitmap or direct drawing once, at construction, and undoes that same choice in the
 * destructor, so the target must outlive this object.
 */
#include "OffscreenDC.h"

COffscreenDC::COffscreenDC(CDC* pDC) : m_pDC(pDC), m_pOldBitmap(NULL), m_bMemDC(!pDC->IsPrinting()) {
    if (m_bMemDC) {
        pDC->GetClipBox(&m_rect);
        CreateCompatibleDC(pDC);
        m_bitmap.CreateCompatibleBitmap(pDC, m_rect.Width(), m_rect.Height());
        m_pOldBitmap = SelectObject(&m_bitmap);
        SetWindowOrg(m_rect.left, m_rect.top);
    } else {
        m_bPrinting = pDC->IsPrinting();
        m_hDC = pDC->GetSafeHdc();
        m_hAttribDC = pDC->m_hAttribDC;
    }
}

COffscreenDC::~COffscreenDC() {
    if (m_bMemDC) {
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a device context.
        SelectObject(m_pOldBitmap);
        m_bitmap.DeleteObject();
        DeleteDC();
    } else {
        m_bitmap.DeleteObject();
        // These handles belong to the target; clearing them keeps the base destructor from
        // deleting its device context.
        m_hDC = NULL;
        m_hAttribDC = NULL;
    }
}
