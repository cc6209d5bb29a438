/*
 * Ties a window's device context to an object's lifetime, keeping the window handle for the
 * release.
 */
#include "user/CClientDC.h"

#include "user/CWnd.h"
#include "user/WinUser.h"

IMPLEMENT_DYNAMIC(CClientDC, CDC)

CClientDC::CClientDC(CWnd* wnd) {
    m_hWnd = wnd != nullptr ? wnd->GetSafeHwnd() : nullptr;
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC() {
    if (m_hDC != nullptr)
        ::ReleaseDC(m_hWnd, Detach());
}
