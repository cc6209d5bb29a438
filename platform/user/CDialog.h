// CDialog: a dialog made from a dialog template (a DLGTEMPLATE with its
// DLGITEMTEMPLATE items, as the resource compiler lays them out), shown
// modally by DoModal.
//
// DoModal loads template nIDTemplate of AfxGetResourceHandle() (or uses the
// one given to InitModalIndirect), creates the dialog window of class
// "#32770" and its controls, sends WM_INITDIALOG (OnInitDialog), and runs a
// nested message loop on the calling thread until EndDialog; then it
// destroys the window and returns the result. IDOK and IDCANCEL commands call
// OnOK and OnCancel, which end the dialog with IDOK and IDCANCEL. A WM_QUIT
// arriving during the loop ends it with -1 and is posted again for the outer
// loop. Dialog units become pixels with fixed base units 6 x 13 (an 8-point
// font), as MapDialogRect reports.
#pragma once

#include "user/CWnd.h"

#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE;
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATE;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEA;

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    explicit CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Uses an in-memory template for the next DoModal instead of a resource.
    BOOL InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr);
    // IDOK, IDCANCEL or what EndDialog was given; -1 when the template cannot
    // be found or the window cannot be made (the last error says why).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDHelp = 0;

protected:
    LPCSTR m_lpszTemplateName = nullptr;
    LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;

    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};
