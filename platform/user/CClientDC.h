// The device context of a window's client area outside a paint step:
// GetDC on construction, ReleaseDC on destruction. Only on the window's own
// thread.
#pragma once

#include "gdi/CDC.h"

class CWnd;

class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)

public:
    // m_hDC stays NULL for an invalid window.
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};
