// CPullwire: the class-library wrapper of the hosted request control. Each
// operation is one call through the child's dispatch interface; the child is
// created by the request control's class identifier, so this module has no
// link to VTPULLWIRE.OCX.
//
// Threads: the starter control's thread only. Dispatch failures throw
// COleDispatchException, as InvokeHelper does.
#pragma once

#include <afxwin.h>

class CPullwire : public CWnd {
    DECLARE_DYNCREATE(CPullwire)

public:
    // Creates the child control (CreateControl by class identifier).
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                CWnd* pParentWnd, UINT nID, CCreateContext* pContext = NULL) override;

    BOOL GetUseWinsock();
    void SetUseWinsock(BOOL bNewValue);
    CString GetWinInetVersion();
    // Ends the requests of lContext without a Done event.
    BOOL CancelRequest(LONG lContext);
    // Sets the child's progress display: its bar and its text line. Never
    // throws: FALSE when the child cannot be reached.
    BOOL SetProgress(LONG lPos, LONG lPosMax, LPCSTR pszText);
    BOOL SendRequest(LONG lContext, BSTR* pbstrUrl, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError,
                     LONG* plError);
};
