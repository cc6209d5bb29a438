/*
 * Draws a two-colour bar with centred text from a position, range and label that it keeps itself.
 * SetPos, OnPaint and the percentage share FilledWidth, so the repaint test and the picture round
 * alike. SetPos remembers the last width in m_nFilledWidth and redraws at once when it changes,
 * while OnSize marks that width unknown. OnSetText keeps a copy of the window text, which OnPaint
 * draws and OnGetText returns.
 */
#include "LabeledProgressCtrl.h"

#include <cstring>

#include "OffscreenDC.h"

namespace {

// fraction x width cut toward zero, kept inside int; an empty range has no
// filled part.
int FilledWidth(int nPosition, int nLower, int nUpper, int nWidth) {
    if (nUpper == nLower)
        return 0;
    // Working in double keeps the scaling from overflowing int: position 25 in 0..100 over 150
    // pixels gives 37.5, returned as 37.
    double width = static_cast<double>(nPosition - nLower) / static_cast<double>(nUpper - nLower) * nWidth;
    // Converting a double that int cannot hold is undefined, so a position far outside a narrow
    // range is limited first.
    if (width > 2147483647.0)
        return 2147483647;
    if (width < -2147483647.0)
        return -2147483647;
    return static_cast<int>(width);
}

}  // namespace

BEGIN_MESSAGE_MAP(CLabeledProgressCtrl, CProgressCtrl)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_SIZE()
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_MESSAGE(WM_GETTEXT, OnGetText)
END_MESSAGE_MAP()

CLabeledProgressCtrl::CLabeledProgressCtrl()
    : m_nPosition(0),
      m_nUpper(100),
      m_nLower(0),
      m_bShowLabel(TRUE),
      m_nFilledWidth(-1),
      m_crBar(GetSysColor(COLOR_HIGHLIGHT)),
      m_crEmpty(GetSysColor(COLOR_WINDOW)),
      m_crLabelOnEmpty(GetSysColor(COLOR_HIGHLIGHT)),
      m_crLabelOnBar(GetSysColor(COLOR_WINDOW)) {}

CLabeledProgressCtrl::~CLabeledProgressCtrl() {}

void CLabeledProgressCtrl::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
}

int CLabeledProgressCtrl::SetPos(int nPos) {
    if (GetSafeHwnd() == NULL)
        return -1;
    int nPrevious = m_nPosition;
    m_nPosition = nPos;
    CRect rcClient;
    GetClientRect(&rcClient);
    int nFilled = FilledWidth(m_nPosition, m_nLower, m_nUpper, rcClient.Width());
    // With 50 pixels for 0..100, positions 10 and 11 both give 5, so moving between them draws
    // nothing.
    if (nFilled != m_nFilledWidth) {
        m_nFilledWidth = nFilled;
        RedrawWindow(NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    return nPrevious;
}

BOOL CLabeledProgressCtrl::OnEraseBkgnd(CDC*) {
    // TRUE tells Windows that no erasing is left to do; the two fills in OnPaint cover the whole
    // client area instead.
    return TRUE;
}

void CLabeledProgressCtrl::OnPaint() {
    CPaintDC dcPaint(this);
    // 1. An empty range draws nothing; the paint request still completes.
    if (m_nLower >= m_nUpper)
        return;
    {
        // 3. Compose off-screen.
        COffscreenDC dc(&dcPaint);
        // 4. Split the client area at the bar's edge.
        CRect rcClient;
        GetClientRect(&rcClient);
        // Computed afresh, because m_nFilledWidth may be -1 or date from before a SetRange.
        int x = rcClient.left + FilledWidth(m_nPosition, m_nLower, m_nUpper, rcClient.Width());
        // A position outside the range would put the edge outside the client area; it is held at
        // the border so that neither part gets a negative width.
        if (x > rcClient.right)
            x = rcClient.right;
        if (x < rcClient.left)
            x = rcClient.left;
        CRect rcFilled = rcClient;
        rcFilled.right = x;
        CRect rcEmpty = rcClient;
        rcEmpty.left = x;
        // 5. The two parts.
        dc.FillSolidRect(&rcFilled, m_crBar);
        dc.FillSolidRect(&rcEmpty, m_crEmpty);
        // 6. The text, in each part's own colour.
        if (m_bShowLabel) {
            CString strText = m_strLabel;
            // Without a label, position 50 in 0..200 shows as "25%".
            if (strText.IsEmpty())
                strText.Format("%d%%", FilledWidth(m_nPosition, m_nLower, m_nUpper, 100));
            dc.SetBkMode(TRANSPARENT);
            CRgn rgn;
            rgn.CreateRectRgnIndirect(&rcFilled);
            dc.SelectClipRgn(&rgn);
            dc.SetTextColor(m_crLabelOnBar);
            CRect rcText = rcClient;
            dc.DrawText(strText, &rcText, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            // SelectClipRgn works with a copy, so the region can be deleted and the same object
            // reused for the other part.
            rgn.DeleteObject();
            rgn.CreateRectRgnIndirect(&rcEmpty);
            dc.SelectClipRgn(&rgn);
            dc.SetTextColor(m_crLabelOnEmpty);
            rcText = rcClient;
            dc.DrawText(strText, &rcText, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            dc.SelectClipRgn(NULL);
            rgn.DeleteObject();
        }
        // 7. The picture goes to the window as dc ends.
    }
}

void CLabeledProgressCtrl::OnSize(UINT nType, int cx, int cy) {
    CProgressCtrl::OnSize(nType, cx, cy);
    // The old width says nothing about the new size; with -1, the next SetPos to a position within
    // the range repaints.
    m_nFilledWidth = -1;
}

LRESULT CLabeledProgressCtrl::OnSetText(WPARAM, LPARAM lParam) {
    LRESULT lResult = Default();
    LPCSTR pszText = reinterpret_cast<LPCSTR>(lParam);
    if (pszText == NULL)
        pszText = "";
    if (std::strcmp(pszText, m_strLabel) != 0) {
        m_strLabel = pszText;
        Invalidate(TRUE);
    }
    return lResult;
}

LRESULT CLabeledProgressCtrl::OnGetText(WPARAM wParam, LPARAM lParam) {
    LPSTR pszBuffer = reinterpret_cast<LPSTR>(lParam);
    int nMax = static_cast<int>(wParam);
    if (pszBuffer == NULL || nMax <= 0)
        return 0;
    int nCopy = m_strLabel.GetLength();
    // One place is kept for the terminator: a 7-character label and a buffer of 5 give 4
    // characters, and 4 is returned.
    if (nCopy > nMax - 1)
        nCopy = nMax - 1;
    std::memcpy(pszBuffer, static_cast<LPCSTR>(m_strLabel), static_cast<size_t>(nCopy));
    pszBuffer[nCopy] = '\0';
    return nCopy;
}
