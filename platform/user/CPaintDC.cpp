#include "user/CPaintDC.h"

#include "user/CWnd.h"

IMPLEMENT_DYNAMIC(CPaintDC, CDC)

CPaintDC::CPaintDC(CWnd* wnd) {
    m_hWnd = wnd != nullptr ? wnd->GetSafeHwnd() : nullptr;
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
    if (m_hDC != nullptr) {
        ::EndPaint(m_hWnd, &m_ps);
        // EndPaint released the handle; the base destructor must not delete it.
        Detach();
    }
}
