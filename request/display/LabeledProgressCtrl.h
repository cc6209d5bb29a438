// CLabeledProgressCtrl: the request control's face, a horizontal bar with
// one centred line of text. The text is the window text when there is one,
// otherwise the percentage. The window is of the system's progress-bar
// class but draws everything itself; the class's own range and position are
// never used. Painting never flickers: the background is never erased on
// its own and every paint step is composed off-screen and copied at once. A
// position change repaints only when the filled part changes by a pixel, a
// text change only when the text differs.
//
// Threads: the thread that created the window.
#pragma once

#include <afxcmn.h>

class CLabeledProgressCtrl : public CProgressCtrl {
public:
    CLabeledProgressCtrl();
    ~CLabeledProgressCtrl() override;

    // Stores the range; repaints nothing.
    void SetRange(int nLower, int nUpper);
    // The previous position, or -1 without a window (then nothing changes).
    int SetPos(int nPos);

protected:
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnPaint();
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnGetText(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

    int m_nPosition;
    int m_nUpper;
    int m_nLower;
    CString m_strLabel;
    BOOL m_bShowLabel;
    // Width of the filled part at the last position change; -1 unknown.
    int m_nFilledWidth;
    COLORREF m_crBar;
    COLORREF m_crEmpty;
    COLORREF m_crLabelOnEmpty;
    COLORREF m_crLabelOnBar;
};
