/*
 * Keeps the range and position of a progress bar in its window's classData, not in the
 * CProgressCtrl object. The methods of CProgressCtrl only send PBM messages; ProgressClassProc
 * reads or changes the stored values and passes other messages to DefWindowProcA. The object
 * therefore needs a created window before its range or position can be used.
 */
#include "user/CProgressCtrl.h"

#include "user/WinUserInternal.h"

IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

namespace vt::user {

namespace {
enum Slot { kLower, kUpper, kPos, kInitialised };
}  // namespace

LRESULT CALLBACK ProgressClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return 0;
    LONG_PTR* data = w->classData;
    // The first message of any kind sets the range to 0..100. The flag keeps later messages from
    // resetting a range the caller has chosen.
    if (!data[kInitialised]) {
        data[kLower] = 0;
        data[kUpper] = 100;
        data[kInitialised] = 1;
    }
    switch (message) {
        case PBM_SETRANGE: {
            // The old range is packed into 16 bits per bound: 0 and 100 come back as 100 * 65536 +
            // 0 = 6553600.
            const LRESULT old = MAKELONG(data[kLower], data[kUpper]);
            data[kLower] = LOWORD(lParam);
            data[kUpper] = HIWORD(lParam);
            return old;
        }
        case PBM_SETRANGE32: {
            const LRESULT old = MAKELONG(data[kLower], data[kUpper]);
            // The cast to int restores the sign of a bound widened to WPARAM, so -5 is stored as
            // -5.
            data[kLower] = static_cast<int>(wParam);
            data[kUpper] = static_cast<int>(lParam);
            return old;
        }
        case PBM_GETRANGE:
            return wParam ? data[kLower] : data[kUpper];
        case PBM_SETPOS: {
            const LRESULT old = data[kPos];
            // The position is stored as given, without reference to the range, and the previous
            // one is returned.
            data[kPos] = static_cast<int>(wParam);
            return old;
        }
        case PBM_GETPOS:
            return data[kPos];
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace vt::user

CProgressCtrl::CProgressCtrl() = default;

CProgressCtrl::~CProgressCtrl() = default;

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(PROGRESS_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}

void CProgressCtrl::SetRange(short nLower, short nUpper) {
    SendMessage(PBM_SETRANGE, 0, MAKELONG(nLower, nUpper));
}

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    SendMessage(PBM_SETRANGE32, nLower, nUpper);
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) {
    nLower = static_cast<int>(SendMessage(PBM_GETRANGE, TRUE, 0));
    nUpper = static_cast<int>(SendMessage(PBM_GETRANGE, FALSE, 0));
}

int CProgressCtrl::SetPos(int nPos) {
    return static_cast<int>(SendMessage(PBM_SETPOS, nPos, 0));
}

int CProgressCtrl::GetPos() {
    return static_cast<int>(SendMessage(PBM_GETPOS, 0, 0));
}
