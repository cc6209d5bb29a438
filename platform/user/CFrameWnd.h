// CFrameWnd: only what child windows need of it here, its default rectangle.
#pragma once

#include "user/CWnd.h"

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)

public:
    // CW_USEDEFAULT in every field: a window created with it gets the
    // position 0,0 and the default size 300 x 200 (see CreateWindowExA).
    static const CRect rectDefault;

    CFrameWnd();
    ~CFrameWnd() override;
};
