// CDataExchange: the context of a dialog or property page's DoDataExchange:
// the direction of the exchange and the window it works on.
#pragma once

#include "base/WinTypes.h"

class CWnd;

// The data-exchange context of a page's DoDataExchange.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};
