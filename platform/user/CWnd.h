// CWnd: the class-library object of a window. A CWnd made with Create or
// CreateEx is attached to its window before the window's first message, so
// its message map sees WM_NCCREATE and WM_CREATE. Messages go
// WindowProc -> OnWndMsg (the message maps) -> DefWindowProc (the window
// class's procedure), and a handler reaches the default handling of the
// message it is handling with Default().
//
// A CWnd and its window belong to the thread that created the window. When
// the window is destroyed (by DestroyWindow, by its parent's destruction),
// the object is detached after WM_NCDESTROY and PostNcDestroy runs, which may
// delete the object. Destroying the object destroys its window.
#pragma once

#include "user/CCmdTarget.h"
#include "user/CRect.h"

class CDC;
class CString;
class CRgn;
class CCreateContext;
class CFile;
struct _GUID;
struct IUnknown;
struct tagVARIANT;
class COleControlSite;

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)

public:
    HWND m_hWnd = nullptr;

    // Stand-ins for HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST
    // in SetWindowPos.
    static const CWnd wndTop;
    static const CWnd wndBottom;
    static const CWnd wndTopMost;
    static const CWnd wndNoTopMost;

    CWnd();
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The CWnd of a window: the attached object, or a wrapper that lives as
    // long as the window. NULL for an invalid handle.
    static CWnd* PASCAL FromHandle(HWND hWnd);
    // Only an attached object (no wrapper is made).
    static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWndNew);
    HWND Detach();

    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, CCreateContext* pContext = nullptr);
    virtual BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x,
                          int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                          LPVOID lpParam = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();
    // Called before the window is made; a NULL class name becomes the
    // platform's plain window class.
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Called after the window's last message; does nothing here.
    virtual void PostNcDestroy();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default handling of the message being handled on this thread.
    LRESULT Default();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                      void(CALLBACK* lpfnTimer)(HWND, UINT, UINT_PTR, DWORD));
    BOOL KillTimer(UINT_PTR nIDEvent);

    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int nID);
    CWnd* GetDlgItem(int nID) const;
    CWnd* GetParent() const;
    CWnd* GetWindow(UINT nCmd) const;
    static CWnd* PASCAL GetDesktopWindow();
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    DWORD GetStyle() const;
    DWORD GetExStyle() const;

    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
    void ValidateRect(LPCRECT lpRect);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, CRgn* prgnUpdate = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);

    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;
    void ClientToScreen(LPPOINT lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const;
    void ScreenToClient(LPRECT lpRect) const;
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    void CenterWindow(CWnd* pAlternateOwner = nullptr);

    // A device context over the client area, released with ReleaseDC.
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);

    void SetWindowText(LPCSTR lpszString);
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int nID, LPCSTR lpszString);

    // Handlers with the default handling; derived classes that list them in
    // their message maps call them to get it.
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    afx_msg void OnNcDestroy();
    afx_msg void OnClose();
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnMove(int x, int y);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);

    // Control containment, implemented by platform/ole (OccWnd.cpp).
    // CreateControl creates the control object of clsid (or of a ProgID),
    // sites it in pParentWnd, activates it in place as a child window with
    // id nID and connects pParentWnd's event-sink map; this object then
    // wraps the control's window. FALSE, with nothing left behind, when the
    // class is not registered or any step fails. pPersist, bStorage and
    // bstrLicKey are accepted and not used.
    BOOL CreateControl(const _GUID& clsid, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE,
                       char16_t* bstrLicKey = nullptr);
    BOOL CreateControl(LPCSTR pszClass, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE,
                       char16_t* bstrLicKey = nullptr);
    // Calls member dwDispID of the wrapped control (wFlags DISPATCH_*) with
    // arguments read per the VTS string pbParamInfo (VTS_I4 LONG, VTS_BOOL
    // BOOL, VTS_BSTR LPCOLESTR, VTS_PBSTR BSTR*, VTS_PI4 LONG*), storing the
    // result of type vtRet in *pvRet (VT_BOOL BOOL, VT_I4 LONG, VT_BSTR
    // CString, VT_VARIANT VARIANT; VT_EMPTY: none). Failures throw
    // COleDispatchException with m_scError set.
    void InvokeHelper(LONG dwDispID, WORD wFlags, WORD vtRet, void* pvRet, const BYTE* pbParamInfo, ...);
    // The wrapped control's IUnknown (no reference added), NULL when none.
    IUnknown* GetControlUnknown();
    // Asked when a control hosted in this window reads ambient property
    // dispid from its site (COleControl::GetAmbientProperty). An override
    // that knows the property stores its value in *pvar (VariantInit'ed by
    // the caller, freed by the control) and returns TRUE; this one knows
    // none.
    virtual BOOL OnAmbientProperty(COleControlSite* pSite, LONG dispid, tagVARIANT* pvar);

protected:
    // The window procedure this object passes unhandled messages to.
    WNDPROC m_pfnSuper = nullptr;

private:
    explicit CWnd(HWND special);

    DECLARE_MESSAGE_MAP()
};

// The plain window class a CWnd gets when it names none.
#define VT_WNDCLASS_DEFAULT "VtWnd"

// Registers (once) and names a window class with the default window
// procedure and the given style, cursor, background brush and icon. The same
// arguments give the same name; the name stays valid for the process.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);
