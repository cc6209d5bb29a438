// The device context of one paint step of a window: BeginPaint on
// construction, EndPaint on destruction. Only on the window's own thread.
#pragma once

#include "gdi/CDC.h"
#include "user/WinUser.h"

class CWnd;

class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)

public:
    // m_hDC stays NULL when the window cannot be painted (an invalid window).
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};
