// CProgressCtrl: a window of the progress-bar class "msctls_progress32".
// The class's own window procedure keeps range and position (PBM_SETRANGE32,
// PBM_SETPOS, PBM_GETPOS, PBM_GETRANGE) but draws nothing: derived classes
// paint themselves.
#pragma once

#include "user/CWnd.h"

#define PROGRESS_CLASSA "msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)

public:
    CProgressCtrl();
    ~CProgressCtrl() override;

    // The window's own Create stays callable beside the progress bar's.
    using CWnd::Create;
    virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    void SetRange(short nLower, short nUpper);
    void SetRange32(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper);
    int SetPos(int nPos);
    int GetPos();
};
